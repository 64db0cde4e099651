#!/bin/bash
# scripts/setup, the first step of scripts/run, on a scratch copy of the tree with fake
# dpkg-query, apt-get, sudo, npm and sha512sum on PATH: it asks dpkg-query once for the whole
# package list, installs exactly the packages that are not installed (one dpkg does not know
# included, though dpkg-query then exits non-zero), and runs no npm when every tree is current.
#   setup_step_check.sh /path/to/scripts/setup
set -u
SCRIPT=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

TREE=$WORK/tree
mkdir -p "$TREE/scripts" "$TREE/ui" "$TREE/.cache/sqlite-vec" "$WORK/bin"
cp "$SCRIPT" "$TREE/scripts/setup"
printf '# a comment\nalpha\n\nbeta\ngamma\ndelta\n' >"$TREE/scripts/packages.txt"
echo lock >"$TREE/ui/package-lock.json"
: >"$TREE/.cache/sqlite-vec/vec0.so"
for peer in mcp_peers llm_peers pnpm_peer page_server; do
  mkdir -p "$TREE/tests/$peer"
  echo "$peer" >"$TREE/tests/$peer/package-lock.json"
done

# dpkg-query answers from $DPKG_STATE (lines "name status"); a name not in it is unknown to dpkg:
# a word on stderr and exit 1, after the others are printed, as the real one does.
cat >"$WORK/bin/dpkg-query" <<'FAKE'
#!/bin/bash
echo "dpkg-query $*" >>"$CALLS"
shift 2
rc=0
for name in "$@"; do
  line=$(grep "^$name " "$DPKG_STATE") || { echo "dpkg-query: no packages found matching $name" >&2; rc=1; continue; }
  echo "$line"
done
exit $rc
FAKE
cat >"$WORK/bin/apt-get" <<'FAKE'
#!/bin/bash
echo "apt-get $*" >>"$CALLS"
FAKE
cat >"$WORK/bin/npm" <<'FAKE'
#!/bin/bash
echo "npm $1 in ${PWD##*/}" >>"$CALLS"
mkdir -p node_modules
FAKE
printf '#!/bin/bash\nexec "$@"\n' >"$WORK/bin/sudo"
# The sqlite-vec tarball is taken as matching its pinned digest. The list is read first: the
# writer into the pipe must not fail on a reader gone.
printf '#!/bin/bash\ncat >/dev/null\nexit 0\n' >"$WORK/bin/sha512sum"
chmod +x "$WORK/bin/"*
export PATH="$WORK/bin:$PATH" CALLS=$WORK/calls DPKG_STATE=$WORK/dpkg-state

# Runs the set-up; $1 names the case, $2 the calls wanted (one a line, in order).
setup() {
  : >"$CALLS"
  bash "$TREE/scripts/setup" --tests >"$WORK/out" 2>&1
  local rc=$?
  [ $rc -eq 0 ] || { cat "$WORK/out"; fail "$1: exit $rc"; }
  [ "$(cat "$CALLS")" = "$2" ] || fail "$1: calls
$(cat "$CALLS")
wanted
$2"
}
query="dpkg-query -W -f=\${Package} \${Status}\n alpha beta gamma delta"

echo "== one query for the list; the missing, the removed and the unknown package installed"
printf 'alpha install ok installed\nbeta deinstall ok config-files\ndelta install ok installed\n' \
  >"$DPKG_STATE"
setup "first start" "$query
apt-get update -qq
apt-get install -y -qq --no-install-recommends beta gamma
npm ci in ui
npm ci in mcp_peers
npm ci in llm_peers
npm ci in pnpm_peer
npm ci in page_server"
# The browser test's tree counts as current once its package is there.
mkdir -p "$TREE/tests/page_server/node_modules/playwright-core"

echo "== a second start: one query, nothing installed, no npm"
printf '%s install ok installed\n' alpha beta gamma delta >"$DPKG_STATE"
setup "second start" "$query"

echo "== a changed lock file installs that tree again"
echo lock2 >"$TREE/ui/package-lock.json"
setup "ui lock changed" "$query
npm ci in ui"
echo "PASS"
