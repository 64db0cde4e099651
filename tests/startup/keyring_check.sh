#!/bin/bash
# The program from outside on a locked login keyring whose unlock prompt nobody answers (the
# prompter's window stays up on the screen): a scheduled prompt task of a provider that needs no
# key sends its request and streams its answer meanwhile, its run recorded as started with its
# conversation; closing the window still ends the program. Run inside Xvfb and a private session
# bus:
#   with_xvfb.sh dbus-run-session -- keyring_check.sh /path/to/tarn-agent /path/to/fake_provider
set -u
PROGRAM=$1
FAKE_PROVIDER=$2
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/startup/program_check_env.sh
source "$HERE/program_check_env.sh"

# One time limit for the whole check (CHECK_TIME_LIMIT_S, set by CTest below its time-out).
DEADLINE=$((SECONDS + ${CHECK_TIME_LIMIT_S:-200}))
wait_for() {
  while ((SECONDS < DEADLINE)); do eval "$1" >/dev/null 2>&1 && return 0; sleep 0.2; done
  eval "$1" >/dev/null 2>&1
}
visible() { xdotool search --onlyvisible --name '^tarn-agent$'; }
run_row() { sqlite3 "$DB" "SELECT status, conversation_id IS NOT NULL FROM task_runs" 2>/dev/null; }
answers() { sqlite3 "$DB" "SELECT text FROM messages WHERE author = 'assistant'" 2>/dev/null; }

echo "== a locked keyring holding the key"
eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
gnome-keyring-daemon --start --components=secrets >/dev/null
printf key | secret-tool store --label t service tarn-agent account opencode || fail "secret-tool store"
gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
  --method org.freedesktop.Secret.Service.Lock "['/org/freedesktop/secrets/collection/login']" \
  >/dev/null || fail "the keyring was not locked"

cat > "$WORK/script.json" <<'JSON'
{"replies": [{"events": [{"text": "鍵なしの"}, {"text": "答え"}, {"finish_reason": "stop"}]}],
 "models": ["fake-small"]}
JSON
"$FAKE_PROVIDER" --script "$WORK/script.json" > "$WORK/provider.port" 2> "$WORK/provider.out" &
PIDS+=($!)
wait_for '[ -s "$WORK/provider.port" ]' || fail "the fake provider did not start"
PORT=$(head -1 "$WORK/provider.port")
cat > "$DATA/vault/settings.json" <<JSON
{"setup_completed": true, "provider": "local_llm", "base_url": "http://127.0.0.1:$PORT/v1",
 "requires_auth": false, "model": "fake-small", "work_roots": ["$WORK/cwd"]}
JSON

# Without a display the program builds its store and ends: the task goes into that store, due
# long ago, so the scheduler's first pass fires it.
(cd "$WORK/cwd" && env -u DISPLAY "$PROGRAM" >"$WORK/headless.out" 2>&1)
[ -s "$DB" ] || fail "no store was made"
sqlite3 "$DB" "INSERT INTO tasks(id, title, kind, payload, schedule, run_at, created_at,
                                 updated_at, cwd) VALUES
  ('01J0000000000000000000000P', 'prompt', 'prompt', 'scheduled hello', 'once',
   '2020-01-01T00:00:00Z', '2020-01-01T00:00:00Z', '2020-01-01T00:00:00Z', NULL)" ||
  fail "task not inserted"

echo "== the scheduled run streams while the unlock prompt is up"
(cd "$WORK/cwd" && exec "$PROGRAM" >"$WORK/program.out" 2>&1) &
PROGRAM_PID=$!
PIDS+=($PROGRAM_PID)
wait_for visible || fail "no window"
wait_for '[ "$(answers)" = "鍵なしの答え" ]' ||
  fail "no answer stored; runs: $(run_row); provider saw: $(curl -s "http://127.0.0.1:$PORT/__requests")"
[ "$(run_row)" = "started|1" ] || fail "task run: $(run_row)"
curl -s "http://127.0.0.1:$PORT/__requests" | grep -q '/chat/completions' ||
  fail "the provider got no chat request"

echo "== closing the window ends the program"
/usr/bin/python3 "$HERE/close_window.py" "$(visible | head -1)" || fail "close_window"
wait_for '! kill -0 "$PROGRAM_PID"' || fail "still running after the window was closed"
wait "$PROGRAM_PID"
rc=$?
[ $rc -eq 0 ] || fail "exit $rc"
echo "PASS"
