#!/usr/bin/env bash
# Runs one check of tests/tool_probe/checks/ through agent-tool-probe.
#
#   run_check.sh PROBE CHECK_FILE
#
# The check runs in a fresh scratch folder with three parts: $ROOT, the only work root; $OUTSIDE,
# a folder outside every root; and a private folder for the probe's outputs. Arguments and
# answers name them as @ROOT@ and @OUTSIDE@, so expected texts and files hold no temporary
# path. Every expectation that does not hold is reported; the check fails when any did.
set -uo pipefail

PROBE=$(realpath "$1")
CHECK=$(realpath "$2")
[ -x "$PROBE" ] || { echo "no agent-tool-probe at $1" >&2; exit 1; }
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
FIXTURES=$HERE/fixtures
EXPECTED=$HERE/expected

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/tool-probe-check.XXXXXX") || exit 1
trap 'rm -rf "$SCRATCH"' EXIT
ROOT=$SCRATCH/root
OUTSIDE=$SCRATCH/outside
RUN=$SCRATCH/run
mkdir -p "$ROOT" "$OUTSIDE" "$RUN"

failures=0
# The text of the last probe call, with the scratch paths written as placeholders.
out=""
err=""
rc=0

# The line of the check file that made the current call.
check_line() {
  local i
  for ((i = 1; i < ${#BASH_SOURCE[@]}; i++)); do
    if [ "${BASH_SOURCE[$i]}" = "$CHECK" ]; then
      echo "${BASH_LINENO[$((i - 1))]}"
      return
    fi
  done
}

fail() {
  echo "FAILED at $(basename "$CHECK"):$(check_line): $*" >&2
  failures=$((failures + 1))
}

placeholders() { sed -e "s|$ROOT|@ROOT@|g" -e "s|$OUTSIDE|@OUTSIDE@|g" "$1"; }

# Each call gets a data folder of its own, a copy of one the check makes once: creating a store
# (its schema, written and synced step by step) is most of what a probe start costs.
DATA_TEMPLATE=$SCRATCH/data-template
fresh_data() {
  if [ ! -d "$DATA_TEMPLATE" ]; then
    mkdir -p "$SCRATCH/template-root"
    "$PROBE" --root "$SCRATCH/template-root" --data "$DATA_TEMPLATE" list_dir \
      "{\"path\":\"$SCRATCH/template-root\"}" >"$RUN/template.out" 2>&1 ||
      { echo "the probe could not make a data folder: $(cat "$RUN/template.out")" >&2; exit 1; }
  fi
  rm -rf "$RUN/data"
  cp -a "$DATA_TEMPLATE" "$RUN/data"
}

# probe [PROBE OPTIONS...] TOOL ARGUMENTS_JSON: one call with --root $ROOT and a fresh data
# folder (unless the call names one with --data); @ROOT@ and @OUTSIDE@ in any argument stand
# for the scratch paths.
probe() {
  local args=() data=()
  for arg in "$@"; do
    arg=${arg//@ROOT@/$ROOT}
    args+=("${arg//@OUTSIDE@/$OUTSIDE}")
  done
  if [[ " $* " != *" --data "* ]]; then
    fresh_data
    data=(--data "$RUN/data")
  fi
  "$PROBE" --root "$ROOT" "${data[@]}" "${args[@]}" >"$RUN/out" 2>"$RUN/err"
  rc=$?
  placeholders "$RUN/out" >"$RUN/out.text"
  placeholders "$RUN/err" >"$RUN/err.text"
  out=$(<"$RUN/out.text")
  err=$(<"$RUN/err.text")
}

# Compares the last call's standard output, byte for byte, with the file FILE (a name under
# expected/ or a path) or, with -t, with the text TEXT and the line feed the probe adds.
same_output() {
  local want=$RUN/want
  if [ "$1" = -t ]; then printf '%s\n' "$2" >"$want"; else want=$EXPECTED/$1; [ -f "$want" ] || want=$1; fi
  if ! cmp -s "$want" "$RUN/out.text"; then
    fail "the output differs from what was expected:"
    diff -u "$want" "$RUN/out.text" | tail -n +3 >&2
  fi
}

# expect_ok TEXT | expect_ok_file NAME: the call succeeded with exactly this output.
expect_ok() { expect_ok_run && same_output -t "$1"; }
expect_ok_file() { expect_ok_run && same_output "$1"; }
expect_ok_run() {
  [ "$rc" -eq 0 ] && [ -z "$err" ] && return 0
  fail "expected success, got exit code $rc; stdout: $out; stderr: $err"
  return 1
}

# expect_error TEXT: the call failed (exit code 1) with the output "error: TEXT" and
# "failure: TEXT" on standard error.
expect_error() {
  if [ "$rc" -ne 1 ]; then
    fail "expected the failure \"$1\", got exit code $rc; stdout: $out; stderr: $err"
    return
  fi
  same_output -t "error: $1"
  [ "$err" = "failure: $1" ] || fail "stderr is \"$err\", expected \"failure: $1\""
}

# expect_error_prefix PREFIX: like expect_error for a text that starts with PREFIX.
expect_error_prefix() {
  if [ "$rc" -ne 1 ] || [[ "$out" != "error: $1"* ]] || [[ "$err" != "failure: $1"* ]]; then
    fail "expected a failure starting \"$1\", got exit code $rc; stdout: $out; stderr: $err"
  fi
}

# expect_same_file PATH NAME: the file at PATH holds exactly the bytes of expected/NAME.
expect_same_file() {
  if ! cmp "$EXPECTED/$2" "$1" >&2; then fail "$1 differs from expected/$2"; fi
}

# expect_bytes PATH TEXT: the file at PATH holds exactly TEXT.
expect_bytes() {
  if [ ! -f "$1" ] || [ "$(cat "$1"; echo .)" != "$2." ]; then
    fail "$1 does not hold \"$2\""
  fi
}

# expect_absent PATH...: nothing exists at any PATH (not even a dangling link).
expect_absent() {
  for path in "$@"; do
    if [ -e "$path" ] || [ -L "$path" ]; then fail "$path exists"; fi
  done
}

# A check that needs a program fails without it, rather than passing untested.
need_program() {
  for program in "$@"; do
    command -v "$program" >/dev/null || { fail "$program is not installed (scripts/setup installs it)"; exit 1; }
  done
}

# convert SOURCE FORMAT: LibreOffice headless converts SOURCE into $ROOT ("--convert-to FORMAT")
# with a profile of the check's own, so checks running side by side do not collide.
convert() {
  need_program soffice
  if ! soffice "-env:UserInstallation=file://$SCRATCH/office-profile" --headless \
    --convert-to "$2" --outdir "$ROOT" "$1" >"$RUN/convert.log" 2>&1; then
    fail "soffice could not convert $1: $(cat "$RUN/convert.log")"
  fi
}

cd "$SCRATCH" || exit 1
# shellcheck source=/dev/null
source "$CHECK"
if [ "$failures" -ne 0 ]; then
  echo "$(basename "$CHECK" .sh): $failures expectation(s) failed" >&2
  exit 1
fi
echo "$(basename "$CHECK" .sh): ok"
