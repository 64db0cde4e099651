#!/bin/bash
# The program from outside on a locked login keyring, its unlock prompts counted on the bus.
# With a provider that needs no key the start raises no prompt, and a scheduled prompt task sends
# its request and streams its answer, its run recorded as started with its conversation. With one
# that needs the key the start raises the prompt once, nobody answers it (the prompter's window
# stays up on the screen), and a scheduled task's run fails at once saying the keyring is locked.
# Closing the window ends the program either way. Run inside Xvfb and a private session bus:
#   with_xvfb.sh dbus-run-session -- keyring_check.sh /path/to/tarn-agent /path/to/fake_provider
set -u
PROGRAM=$1
FAKE_PROVIDER=$2
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/startup/program_check_env.sh
source "$HERE/program_check_env.sh"

run_row() {
  sqlite3 "$DB" "SELECT status, conversation_id IS NOT NULL, output FROM task_runs
                 WHERE task_id = '$1'" 2>/dev/null
}
answers() { sqlite3 "$DB" "SELECT text FROM messages WHERE author = 'assistant'" 2>/dev/null; }

echo "== a locked keyring holding the key"
eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
gnome-keyring-daemon --start --components=secrets >/dev/null
printf key | secret-tool store --label t service tarn-agent account opencode || fail "secret-tool store"
gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
  --method org.freedesktop.Secret.Service.Lock "['/org/freedesktop/secrets/collection/login']" \
  >/dev/null || fail "the keyring was not locked"
dbus-monitor --session >"$WORK/monitor.log" 2>&1 &
PIDS+=($!)
# The unlock prompts shown so far: the Prompt calls the monitor saw before a marker sent now.
# The marker is new on every call (prompts runs in a subshell, so a counter would not move) and
# sent again on every poll: one sent before the monitor listens is never seen.
prompts() {
  local mark="prompt-mark-$BASHPID-$RANDOM"
  wait_for "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
              --method org.freedesktop.DBus.NameHasOwner '$mark' &&
            grep -q '$mark' '$WORK/monitor.log'" || fail "the bus monitor saw no marker"
  grep -c 'interface=org.freedesktop.Secret.Prompt; member=Prompt' "$WORK/monitor.log"
}
wait_for "[ \"\$(prompts)\" = 0 ]" || fail "the bus monitor did not start"

cat > "$WORK/script.json" <<'JSON'
{"replies": [{"events": [{"text": "鍵なしの"}, {"text": "答え"}, {"finish_reason": "stop"}]}],
 "models": ["fake-small"]}
JSON
start_fake_provider
settings() {
  cat > "$DATA/vault/settings.json" <<JSON
{"setup_completed": true, "provider": "local_llm", "base_url": "http://127.0.0.1:$PORT/v1",
 "requires_auth": $1, "model": "fake-small", "work_roots": ["$WORK/cwd"]}
JSON
}
# A prompt task due long ago, so the scheduler's first pass fires it.
add_task() {
  sqlite3 "$DB" "INSERT INTO tasks(id, title, kind, payload, schedule, run_at, created_at,
                                   updated_at, cwd) VALUES
    ('$1', 'prompt', 'prompt', 'scheduled hello', 'once',
     '2020-01-01T00:00:00Z', '2020-01-01T00:00:00Z', '2020-01-01T00:00:00Z', NULL)" ||
    fail "task not inserted"
}
start() {
  (cd "$WORK/cwd" && exec "$PROGRAM" >"$WORK/$1.out" 2>&1) &
  PROGRAM_PID=$!
  PIDS+=($PROGRAM_PID)
  wait_for visible || fail "no window"
}
close_and_wait() {
  /usr/bin/python3 "$HERE/close_window.py" "$(visible | head -1)" || fail "close_window"
  wait_for '! kill -0 "$PROGRAM_PID"' || fail "still running after the window was closed"
  wait "$PROGRAM_PID"
  local rc=$?
  [ $rc -eq 0 ] || fail "exit $rc"
}

# Without a display the program builds its store and ends: the tasks go into that store.
settings false
(cd "$WORK/cwd" && env -u DISPLAY "$PROGRAM" >"$WORK/headless.out" 2>&1)
[ -s "$DB" ] || fail "no store was made"

echo "== no key needed: no prompt, and the scheduled run streams"
add_task 01J0000000000000000000000A
start keyless
wait_for '[ "$(answers)" = "鍵なしの答え" ]' ||
  fail "no answer stored; runs: $(run_row 01J0000000000000000000000A); provider saw: $(curl -s "http://127.0.0.1:$PORT/__requests")"
[ "$(run_row 01J0000000000000000000000A)" = "started|1|" ] ||
  fail "task run: $(run_row 01J0000000000000000000000A)"
curl -s "http://127.0.0.1:$PORT/__requests" | grep -q '/chat/completions' ||
  fail "the provider got no chat request"
[ "$(prompts)" = 0 ] || fail "prompts raised: $(prompts)"
close_and_wait

echo "== the key needed: one prompt at the start, left up; the scheduled run fails at once"
settings true
add_task 01J0000000000000000000000B
start keyed
wait_for '[ "$(prompts)" = 1 ]' || fail "prompts at the start: $(prompts)"
locked="error|0|APIキーを読めません: キーリングがロックされています（Couldn't access platform secure storage: the collection is locked）"
wait_for '[ "$(run_row 01J0000000000000000000000B)" = "$locked" ]' ||
  fail "task run: $(run_row 01J0000000000000000000000B)"
[ "$(prompts)" = 1 ] || fail "prompts raised: $(prompts)"
close_and_wait
echo "PASS"
