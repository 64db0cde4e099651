#!/bin/bash
# A tree configured by hand without the page: configuring stops with the message that says how to
# build the page or ask for the placeholder, and writes no build files, so nothing is compiled
# before the build would fail.
#   page_configure_check.sh /path/to/source
set -u
SOURCE=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

cmake -S "$SOURCE" -B "$WORK/build" -G Ninja -DZOR_PAGE_DIR="$WORK/no-page" >"$WORK/out" 2>&1
rc=$?
[ $rc -ne 0 ] || fail "configuring without the page succeeded"
# CMake folds the message's lines; joined again it reads as written.
message=$(tr -s ' \n' ' ' <"$WORK/out")
for part in "$WORK/no-page/index.html is missing, so the window would have no page." \
  "'cd ui && npm ci && npm run build'" "-DZOR_PAGE_PLACEHOLDER=ON"; do
  [[ "$message" == *"$part"* ]] || { cat "$WORK/out"; fail "no '$part' in the message"; }
done
[ ! -e "$WORK/build/build.ninja" ] || fail "build files were written"
echo "PASS"
