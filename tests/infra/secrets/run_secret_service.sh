#!/usr/bin/env bash
# Runs the Secret Service tests: first with no session bus at all, then on a private bus with no
# Secret Service, then inside a private bus (dbus-run-session) with a gnome-keyring unlocked by a
# throw-away password, in a temp home so the user's own keyring is never touched. Exits 77 (skipped) only when D-Bus is not installed.
set -uo pipefail
tests=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if ! command -v dbus-run-session >/dev/null || ! command -v dbus-daemon >/dev/null; then
  echo "skipped: D-Bus is not installed (dbus-run-session), so there is no Secret Service"
  exit 77
fi
for tool in gnome-keyring-daemon secret-tool gdbus; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs it)" >&2; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"

# An unlock prompt must never reach a real display, where it would wait for a person.
env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-bus" \
  "$tests" --gtest_filter='SecretServiceWithoutBus.*' || exit 1
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" \
  dbus-run-session --config-file="$here/../../support/no_secret_service_bus.conf" -- \
  "$tests" --gtest_filter='SecretServiceAbsent.*' || exit 1

cat >"$scratch/inner.sh" <<'INNER'
set -u
eval "$(printf 'throw-away' | gnome-keyring-daemon --unlock --components=secrets)"
gnome-keyring-daemon --start --components=secrets >/dev/null
"$1" --gtest_filter='SecretService.*' || exit 1
exec "$1" --gtest_filter='SecretServiceLocked.*'
INNER
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" \
  XDG_DATA_HOME="$scratch/home/data" XDG_CONFIG_HOME="$scratch/home/config" \
  XDG_CACHE_HOME="$scratch/home/cache" \
  dbus-run-session -- bash "$scratch/inner.sh" "$tests" 2>"$scratch/bus.log"
status=$?
[ "$status" -eq 0 ] || cat "$scratch/bus.log" >&2
exit "$status"
