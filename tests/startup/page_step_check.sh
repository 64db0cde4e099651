#!/bin/bash
# scripts/build-page, the page step of scripts/run, on a scratch copy of the tree with a fake
# npm on PATH: it installs ui/'s packages only when they are missing, builds ui/dist when it is
# missing or older than a source, leaves a current page alone, and fails when the build fails or
# makes no page.
#   page_step_check.sh /path/to/scripts/build-page
set -u
SCRIPT=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

mkdir -p "$WORK/tree/scripts" "$WORK/tree/ui/src" "$WORK/bin"
cp "$SCRIPT" "$WORK/tree/scripts/build-page"
UI=$WORK/tree/ui
for f in src/main.tsx index.html package.json package-lock.json vite.config.ts tsconfig.json; do
  echo "$f" >"$UI/$f"
done
# Sources from long ago and a page built after them: no step depends on the clock's resolution.
find "$UI" -type f -exec touch -d '2001-01-01 00:00' {} +
# The fake npm records its arguments; "run build" writes ui/dist unless FAKE_BUILD says otherwise.
cat >"$WORK/bin/npm" <<'NPM'
#!/bin/bash
echo "$*" >>"$NPM_LOG"
case "$1" in
  ci) mkdir -p node_modules ;;
  run)
    [ "${FAKE_BUILD:-ok}" = fails ] && exit 1
    [ "${FAKE_BUILD:-ok}" = empty ] && exit 0
    rm -rf dist && mkdir dist && echo '<div id="root"></div>' >dist/index.html ;;
esac
NPM
chmod +x "$WORK/bin/npm"
export PATH="$WORK/bin:$PATH" NPM_LOG=$WORK/npm.log

# Runs the step; $1 names the case, $2 the exit wanted (0 or fail), $3 the npm calls wanted.
step() {
  : >"$NPM_LOG"
  (cd "$WORK" && bash "$WORK/tree/scripts/build-page") >"$WORK/out" 2>&1
  local rc=$?
  if [ "$2" = 0 ]; then
    [ $rc -eq 0 ] || { cat "$WORK/out"; fail "$1: exit $rc"; }
  else
    [ $rc -ne 0 ] || { cat "$WORK/out"; fail "$1: succeeded"; }
  fi
  local calls
  calls=$(cut -d' ' -f1-2 "$NPM_LOG" | paste -sd, -)
  [ "$calls" = "$3" ] || fail "$1: npm calls '$calls', wanted '$3'"
}
built() { [ -f "$UI/dist/index.html" ]; }
stale() { touch -d '2000-01-01 00:00' "$UI/dist/index.html"; }

echo "== a fresh clone: packages installed, then the page built"
step fresh 0 "ci --no-audit,run --silent"
built || fail "fresh: no ui/dist/index.html"

echo "== a current page is left alone"
step current 0 ""

echo "== a page older than a source, or than the lock file, is built again (packages kept)"
stale
step "stale source" 0 "run --silent"
touch -d '2030-01-01 00:00' "$UI/package-lock.json"
step "newer lock file" 0 "run --silent"
touch -d '2001-01-01 00:00' "$UI/package-lock.json"

echo "== a failed build, or one that makes no page, stops the step"
rm -rf "$UI/dist"
FAKE_BUILD=fails step "build fails" fail "run --silent"
grep -q 'npm run build in ui/ failed' "$WORK/out" || fail "no word of the failed build: $(cat "$WORK/out")"
FAKE_BUILD=empty step "no page made" fail "run --silent"
grep -q 'made no ui/dist/index.html' "$WORK/out" || fail "no word of the missing page: $(cat "$WORK/out")"
echo "PASS"
