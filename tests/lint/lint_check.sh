#!/bin/bash
# scripts/lint on a scratch tree: a clean tree passes; an include with "..", or one that names a
# higher core layer, fails. Usage: lint_check.sh <repository root>
set -u
ROOT=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0

# Makes a scratch tree with one core header and one file holding the given include line, then
# runs the lint on it; prints the lint's output.
run_lint() {
  local file=$1 include=$2
  rm -rf "$WORK/tree" && mkdir -p "$WORK/tree/scripts" "$WORK/tree/core/src/agent"
  cp "$ROOT/scripts/lint" "$WORK/tree/scripts/" && cp "$ROOT/.clang-format" "$WORK/tree/"
  printf '#pragma once\n\nint turn_state();\n' >"$WORK/tree/core/src/agent/turn_state.h"
  mkdir -p "$WORK/tree/$(dirname "$file")"
  printf '%s\n\nint f() { return 1; }\n' "$include" >"$WORK/tree/$file"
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

if [ "$failures" -gt 0 ]; then
  echo "$failures lint check(s) failed"
  exit 1
fi
echo "lint checks: ok"
