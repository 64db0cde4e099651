#!/usr/bin/env bash
# page-server --secret-service against a private session bus (dbus-run-session) with a
# gnome-keyring unlocked by a throw-away password, in a temp home so the user's own keyring is
# never touched. The keyring starts with the key "opencode"; it must be gone afterwards.
# Exits 77 (skipped) only when D-Bus is not installed.
set -uo pipefail
server=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if ! command -v dbus-run-session >/dev/null || ! command -v dbus-daemon >/dev/null; then
  echo "skipped: D-Bus is not installed (dbus-run-session), so there is no Secret Service"
  exit 77
fi
for tool in gnome-keyring-daemon secret-tool node; do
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
printf 'stored-key' | secret-tool store --label=opencode.tarn-agent service tarn-agent account opencode || exit 1
node "$2/secret_service.mjs" "$1" || exit 1
if secret-tool lookup service tarn-agent account opencode >/dev/null; then
  echo "the key is still in the keyring" >&2
  exit 1
fi
INNER
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" \
  XDG_DATA_HOME="$scratch/home/data" XDG_CONFIG_HOME="$scratch/home/config" \
  XDG_CACHE_HOME="$scratch/home/cache" \
  dbus-run-session -- bash "$scratch/inner.sh" "$server" "$here" 2>"$scratch/bus.log"
status=$?
[ "$status" -eq 0 ] || cat "$scratch/bus.log" >&2
exit "$status"
