#!/bin/bash
# scripts/lint on a scratch tree: a clean tree passes; an include with "..", or one that names a
# higher layer, quoted or in angle brackets, fails, as does a link or a source of another suffix
# under core/src/ or src/. With a build tree, the include fence the build
# runs on each layer refuses the same, with the layer lists that tree recorded; with the page's
# packages installed, ESLint refuses a component that imports the bridge under any suffix, by an
# import declaration or an import(), or that touches the native object itself.
# Usage: lint_check.sh <repository root> [<build tree>]
set -u
ROOT=$1
BUILD=${2:-}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0

# Makes a scratch tree with one core header and one file holding the given include line, then
# runs the lint on it (after the command given third, run in the tree); prints the lint's output.
run_lint() {
  local file=$1 include=$2 make=${3:-}
  rm -rf "$WORK/tree" && mkdir -p "$WORK/tree/scripts" "$WORK/tree/core/src/agent"
  cp "$ROOT/scripts/lint" "$ROOT/scripts/include-fence" "$WORK/tree/scripts/" &&
    cp "$ROOT/.clang-format" "$WORK/tree/"
  printf '#pragma once\n\nint turn_state();\n' >"$WORK/tree/core/src/agent/turn_state.h"
  mkdir -p "$WORK/tree/$(dirname "$file")"
  printf '%s\n\nint f() { return 1; }\n' "$include" >"$WORK/tree/$file"
  [ -z "$make" ] || (cd "$WORK/tree" && eval "$make")
  git -C "$WORK/tree" init -q && git -C "$WORK/tree" add -A
  bash "$WORK/tree/scripts/lint" 2>&1
}

# <expected exit> <file> <include line> <text the output must hold>
check() {
  local want=$1 file=$2 include=$3 text=$4 output rc
  output=$(run_lint "$file" "$include")
  rc=$?
  if [ "$rc" -ne "$want" ] || ! grep -qF -- "$text" <<<"$output"; then
    echo "FAIL: $file with '$include': exit $rc (want $want), output:"
    echo "$output"
    failures=$((failures + 1))
  fi
}

check 0 core/src/tools/tool_error.cpp '#include "util/text.h"' 'lint: ok'
check 0 src/commands/body.cpp '#include "infra/x.h"' 'lint: ok'
check 1 core/src/tools/tool_error.cpp '#include "../agent/turn_state.h"' 'must not contain ".."'
check 1 core/src/help/index.cpp '#include "../agent/turn_state.h"' 'must not contain ".."'
check 1 src/commands/body.cpp '#include "../infra/x.h"' 'must not contain ".."'
check 1 src/commands/body.cpp '#include <../infra/x.h>' 'must not contain ".."'
check 1 core/src/tools/tool_error.cpp '#include "agent/turn_state.h"' 'from a higher layer'
check 0 core/src/help/index.cpp '#include "store/db.h"' 'lint: ok'
# The help database is a layer of its own above the store, not a folder of the search layer: the
# search layer naming it by the sibling name it once had climbs a layer.
check 1 core/src/search/hybrid_merge.cpp '#include "help/help_index.h"' 'from a higher layer'
check 1 core/src/store/db.cpp '#include "help/help_index.h"' 'from a higher layer'
check 1 core/src/help/index.cpp '#include "llm/types.h"' 'from a higher layer'
check 0 src/main.cpp '#include "platform/shell.h"' 'lint: ok'
check 0 src/app/state.cpp '#include "ipc/replies.h"' 'lint: ok'
check 1 src/infra/settings/codec.cpp '#include "ipc/command_arg.h"' 'from a higher layer'
check 1 src/session/adapters/handover.cpp '#include "commands/handover/handover.h"' \
  'from a higher layer'
check 1 src/commands/body.cpp '#include "main/command_table.h"' 'from a higher layer'
# The services, the session host and the program are layers in that order: the session host
# uses the services and the program both, never the other way round.
check 0 src/session/turn.cpp '#include "app/global_settings.h"' 'lint: ok'
check 0 src/program/state.cpp '#include "session/sessions.h"' 'lint: ok'
check 1 src/app/model.cpp '#include "session/sessions.h"' 'from a higher layer'
check 1 src/session/turn.cpp '#include "program/app_state.h"' 'from a higher layer'
check 1 src/app/save.cpp '#include "program/scheduler/scheduler.h"' 'from a higher layer'
# Angle brackets name a layer as quotes do: a header that only higher layers compile is read
# where it is written.
check 1 src/app/fence_probe.h '#include <program/app_state.h>' 'from a higher layer'
check 1 core/src/store/probe.h '#include <agent/turn_state.h>' 'from a higher layer'
check 0 src/commands/body.cpp '#include <program/app_state.h>' 'lint: ok'
check 0 src/app/state.cpp '#include <fmt/format.h>' 'lint: ok'

# <expected exit> <command run in a clean tree> <text the output must hold>: what the tree holds
# besides its includes. A link or a file of another suffix would carry an include past the fence.
check_files() {
  local want=$1 make=$2 text=$3 output rc
  output=$(run_lint core/src/tools/tool_error.cpp '#include "util/text.h"' "$make")
  rc=$?
  if [ "$rc" -ne "$want" ] || ! grep -qF -- "$text" <<<"$output"; then
    echo "FAIL: a tree after '$make': exit $rc (want $want), output:"
    echo "$output"
    failures=$((failures + 1))
  fi
}
check_files 1 'ln -s ../agent core/src/tools/agent' 'core/src/tools/agent is a link'
check_files 1 'ln -s ../agent/turn_state.h core/src/tools/turn_state.h' 'is a link'
check_files 1 'mkdir -p src/app && ln -s ../session src/app/sess' 'src/app/sess is a link'
check_files 1 "printf '#include \"agent/turn_state.h\"\\n' >core/src/tools/part.inc" \
  'core/src/tools/part.inc: a layer'"'"'s files are .h and .cpp'
check_files 1 'mkdir -p src/app && : >src/app/model.hpp' 'src/app/model.hpp: a layer'
check_files 0 'mkdir -p src/app && : >src/app/CMakeLists.txt && : >src/app/README.md' 'lint: ok'

# <layer target> <file> <include line> <text the output must hold>: the build's own fence.
check_build() {
  local target=$1 file=$2 include=$3 text=$4 output
  mkdir -p "$WORK/probe/$(dirname "$file")"
  printf '%s\n' "$include" >"$WORK/probe/$file"
  output=$(bash "$ROOT/scripts/include-fence" --layer "$BUILD/include_fence/$target.layer" \
    "$WORK/probe/$file" 2>&1)
  if [ $? -ne 1 ] || ! grep -qF -- "$text" <<<"$output"; then
    echo "FAIL: the build's fence of $target let '$include' in $file pass: $output"
    failures=$((failures + 1))
  fi
}
if [ -n "$BUILD" ]; then
  check_build tarn_services src/app/fence_probe.h '#include <program/app_state.h>' \
    'from a higher layer'
  check_build tarn_services src/app/x.cpp '#include "../session/partial_answer.h"' \
    'must not contain ".."'
  check_build zor_store core/src/store/x.cpp '#include "../agent/turn_state.h"' \
    'must not contain ".."'
fi

# <component source>: ESLint refuses it (a component reaches the native side only through the
# effects of src/app/).
check_component() {
  if printf '%s\n' "$1" | (cd "$ROOT/ui" && npx --no-install eslint --stdin \
    --stdin-filename src/components/Probe.tsx >/dev/null 2>&1); then
    echo "FAIL: ESLint let a component hold: $1"
    failures=$((failures + 1))
  fi
}
if [ -d "$ROOT/ui/node_modules" ]; then
  for import in ../bridge ../bridge.js ../bridge.ts ../../src/bridge.js; do
    check_component "import { call } from '$import'; export const x = call;"
    check_component "export const load = () => import('$import');"
  done
  check_component 'export const load = () => import(`../bridge`);'
  check_component "const where = '../bridge'; export const load = () => import(where);"
  check_component "export const all = import.meta.glob('../*.ts');"
  check_component 'export const b = window.tarn;'
  check_component "export const b = window['tarn'];"
  check_component 'export const b = (window as unknown as { tarn: unknown }).tarn;'
  check_component 'const { tarn } = window; export const b = tarn;'
  check_component 'export const b = tarn;'
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures lint check(s) failed"
  exit 1
fi
echo "lint checks: ok"
