#!/usr/bin/env bash
# page-server --secret-service against a private session bus (dbus-run-session), in a temp home
# so the user's own keyring is never touched, three times: a gnome-keyring unlocked by a
# throw-away password holding the key "opencode", which must be gone afterwards; the same keyring
# locked, with a bus monitor counting its unlock prompts (no display: each is dismissed at once);
# and a bus on which nothing provides the Secret Service. Exits 77 (skipped) only when D-Bus is
# not installed.
set -uo pipefail
server=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if ! command -v dbus-run-session >/dev/null || ! command -v dbus-daemon >/dev/null; then
  echo "skipped: D-Bus is not installed (dbus-run-session), so there is no Secret Service"
  exit 77
fi
for tool in gnome-keyring-daemon secret-tool gdbus dbus-monitor node; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs it)" >&2; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"

cat >"$scratch/inner.sh" <<'INNER'
set -u
eval "$(printf 'throw-away' | gnome-keyring-daemon --unlock --components=secrets)"
gnome-keyring-daemon --start --components=secrets >/dev/null
store_key() {
  printf 'stored-key' | secret-tool store --label=opencode.tarn-agent service tarn-agent account opencode
}
store_key || exit 1
node "$2/secret_service.mjs" "$1" unlocked || exit 1
if secret-tool lookup service tarn-agent account opencode >/dev/null; then
  echo "the key is still in the keyring" >&2
  exit 1
fi
store_key || exit 1
gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
  --method org.freedesktop.Secret.Service.Lock "['/org/freedesktop/secrets/collection/login']" \
  >/dev/null || exit 1
dbus-monitor --session >"$PROMPT_LOG" 2>&1 &
monitor=$!
trap 'kill "$monitor" 2>/dev/null' EXIT
node "$2/secret_service.mjs" "$1" locked
INNER
run_inside() {
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" \
    XDG_DATA_HOME="$scratch/home/data" XDG_CONFIG_HOME="$scratch/home/config" \
    XDG_CACHE_HOME="$scratch/home/cache" PROMPT_LOG="$scratch/monitor.log" \
    dbus-run-session "$@" 2>>"$scratch/bus.log"
}
run_inside -- bash "$scratch/inner.sh" "$server" "$here"
status=$?
if [ "$status" -eq 0 ]; then
  run_inside --config-file="$here/../support/no_secret_service_bus.conf" -- \
    node "$here/secret_service.mjs" "$server" absent
  status=$?
fi
[ "$status" -eq 0 ] || cat "$scratch/bus.log" >&2
exit "$status"
