#!/bin/sh
# check.sh PROBE CODE STDOUT STDERR [ARGUMENT...] -- INPUT
# Runs PROBE ARGUMENT... with INPUT on standard input and passes when it exits with CODE and
# its standard output and standard error are exactly STDOUT and STDERR, each followed by a line
# feed unless empty ("*" accepts any text). STDOUT or INPUT "@PATH" stands for the bytes of the
# file at PATH. Used by the probe's own CTest checks.
set -u
probe=$1 code=$2 want_out=$3 want_err=$4
shift 4
args=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do args="$args $1"; shift; done
[ $# -gt 0 ] && shift
input=${1-}
scratch=$(mktemp -d) || exit 2
trap 'rm -rf "$scratch"' EXIT
# shellcheck disable=SC2086
case $input in
  @*) cat "${input#@}" ;;
  *) printf '%s' "$input" ;;
esac | "$probe" $args >"$scratch/out" 2>"$scratch/err"
got=$?
fail=0
same() {
  if [ "$1" = "*" ]; then return 0; fi
  if [ -z "$1" ]; then [ ! -s "$2" ]; return; fi
  case $1 in
    @*) { cat "${1#@}"; echo; } | cmp -s - "$2"; return ;;
  esac
  printf '%s\n' "$1" | cmp -s - "$2"
}
[ "$got" -eq "$code" ] || { echo "exit code $got, expected $code"; fail=1; }
same "$want_out" "$scratch/out" || { echo "standard output differs: wanted $want_out"; fail=1; }
same "$want_err" "$scratch/err" || { echo "standard error differs: wanted $want_err"; fail=1; }
if [ "$fail" -ne 0 ]; then
  echo "--- standard output"; cat "$scratch/out"
  echo "--- standard error"; cat "$scratch/err"
fi
exit "$fail"
