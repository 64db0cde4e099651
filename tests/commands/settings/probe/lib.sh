# Shared pieces of the command-probe checks: a data folder of one's own, the fake provider, and
# the settings changed through the commands the page uses. Sourced by the checks, which are run
# as `bash CHECK PROBE FAKE_PROVIDER [MORE...]`.
set -u
probe=$1
fake_provider=$2
scratch=$(mktemp -d) || exit 2
fake_pid=
cleanup() {
  if [ -n "$fake_pid" ]; then kill "$fake_pid" 2>/dev/null; wait "$fake_pid" 2>/dev/null; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}
expect_eq() {  # what, expected, got
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

# Runs the probe on the check's data folder; standard output to $scratch/out, standard error to
# $scratch/err, the exit code in $code.
run() {
  "$probe" --data "$scratch/data" "$@" >"$scratch/out" 2>"$scratch/err"
  code=$?
}
out() { cat "$scratch/out"; }
err() { cat "$scratch/err"; }

# Starts the fake provider; its address is $base_url (…/v1) and its own root $fake_root.
start_fake_provider() {
  exec 3< <(exec "$fake_provider")
  fake_pid=$!
  read -r port <&3 || fail "the fake provider printed no port"
  fake_root="http://127.0.0.1:$port"
  base_url="$fake_root/v1"
}
set_script() {  # script JSON; also clears the recorded requests
  curl -sf -X POST --data-binary "$1" "$fake_root/__script" >/dev/null || fail "script refused: $1"
}
requests() { curl -sf "$fake_root/__requests"; }

# Changes the saved settings with a jq filter, as the settings screen does: get_settings, edit,
# save_settings.
edit_settings() {
  run get_settings '{}'
  expect_eq "get_settings exit" 0 "$code"
  local next
  next=$(out | jq -c "$1") || fail "jq filter: $1"
  run save_settings "{\"settings\":$next}"
  [ "$code" -eq 0 ] || fail "save_settings: $(err)"
}
