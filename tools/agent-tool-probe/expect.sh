#!/bin/sh
# expect.sh CODE [-o STDOUT_REGEX] [-e STDERR_REGEX] [-E] -- COMMAND...
# Runs COMMAND and passes when it exits with CODE, its standard output has a line matching
# STDOUT_REGEX, its standard error has a line matching STDERR_REGEX, and (-E) its standard error
# is empty. Used by the probe's own CTest checks.
set -u
code=$1
shift
out_re=
err_re=
err_empty=0
while [ $# -gt 0 ]; do
  case $1 in
    -o) out_re=$2; shift 2 ;;
    -e) err_re=$2; shift 2 ;;
    -E) err_empty=1; shift ;;
    --) shift; break ;;
    *) echo "expect.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
scratch=$(mktemp -d) || exit 2
trap 'rm -rf "$scratch"' EXIT
"$@" >"$scratch/out" 2>"$scratch/err"
got=$?
fail=0
if [ "$got" -ne "$code" ]; then
  echo "exit code $got, expected $code"
  fail=1
fi
if [ -n "$out_re" ] && ! grep -Eq -- "$out_re" "$scratch/out"; then
  echo "standard output does not match: $out_re"
  fail=1
fi
if [ -n "$err_re" ] && ! grep -Eq -- "$err_re" "$scratch/err"; then
  echo "standard error does not match: $err_re"
  fail=1
fi
if [ "$err_empty" -eq 1 ] && [ -s "$scratch/err" ]; then
  echo "standard error is not empty"
  fail=1
fi
if [ "$fail" -ne 0 ]; then
  echo "--- standard output"; cat "$scratch/out"
  echo "--- standard error"; cat "$scratch/err"
fi
exit "$fail"
