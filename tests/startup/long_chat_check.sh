#!/bin/bash
# The program with a long conversation, as a user meets it: a store holding one conversation of
# 10,000 messages and 1,000 tool events; the program is started, the conversation clicked in the
# list, its rows awaited, the view scrolled by 60 mouse-wheel steps, and the window closed. Every
# round must end with code 0 and a sound store. The program's JavaScript heap broke under this
# load; one round did not always show it, so the rounds repeat (ZOR_LONG_CHAT_ROUNDS, 3).
# Run inside Xvfb and a private session bus:
#   with_xvfb.sh dbus-run-session -- long_chat_check.sh /path/to/tarn-agent /path/to/fake_provider
set -u
PROGRAM=$1
FAKE_PROVIDER=$2
ROUNDS=${ZOR_LONG_CHAT_ROUNDS:-3}
HERE=$(cd "$(dirname "$0")" && pwd)
SUPPORT=$(cd "$HERE/../support" && pwd)
# shellcheck source=tests/startup/program_check_env.sh
source "$HERE/program_check_env.sh"

# Whether the program still runs: one that ended stays a zombie until waited for.
running() { [ "$(ps -o stat= -p "$PROGRAM_PID" 2>/dev/null | cut -c1)" != Z ] && kill -0 "$PROGRAM_PID" 2>/dev/null; }
# Polls for a condition while the program runs (in place of the shared one), within the check's
# one time limit (DEADLINE, from CHECK_TIME_LIMIT_S): a step that never comes fails saying which.
wait_for() {
  while ! eval "$1" >/dev/null 2>&1; do
    running || return 1
    ((SECONDS < DEADLINE)) || fail "out of time waiting for: $1"
    sleep 0.2
  done
}
# The end of a program that went away by itself.
ended() {
  wait "$PROGRAM_PID"
  local rc=$?
  fail "$1: the program ended with $rc$( [ $rc -gt 128 ] && echo " (signal $((rc - 128)))")"
}
# The chat's rows, right of the conversation list (the window's own coordinates).
chat_digest() { /usr/bin/python3 "$SUPPORT/window_digest.py" "$WINDOW" 320 120 600 400; }
# The chat's picture once it has held still for a second; fails when the program ends, the
# window goes away or the time is up.
still_digest() {
  local last now
  last=$(chat_digest) || return 1
  while :; do
    sleep 1
    running && ((SECONDS < DEADLINE)) || return 1
    now=$(chat_digest) || return 1
    [ "$now" = "$last" ] && break
    last=$now
  done
  echo "$now"
}

cat > "$WORK/script.json" <<'JSON'
{"replies": [], "models": ["fake-small"]}
JSON
"$FAKE_PROVIDER" --script "$WORK/script.json" > "$WORK/provider.port" 2> "$WORK/provider.out" &
PIDS+=($!)
for _ in $(seq 1 600); do [ -s "$WORK/provider.port" ] && break; sleep 0.1; done
[ -s "$WORK/provider.port" ] || fail "the fake provider did not start"
PORT=$(head -1 "$WORK/provider.port")
cat > "$DATA/vault/settings.json" <<JSON
{"setup_completed": true, "provider": "local_llm", "base_url": "http://127.0.0.1:$PORT/v1",
 "requires_auth": false, "model": "fake-small"}
JSON

requests() {
  curl -sf "http://127.0.0.1:$PORT/__requests" | /usr/bin/python3 -c 'import json, sys; print(len(json.load(sys.stdin)))'
}
STARTS=0
start_program() {
  local asked
  asked=$(requests) || fail "the fake provider does not answer"
  (cd "$WORK/cwd" && exec "$PROGRAM" >>"$WORK/program.out" 2>&1) &
  PROGRAM_PID=$!
  PIDS+=($PROGRAM_PID)
  STARTS=$((STARTS + 1))
  wait_for visible || ended "no window (start $STARTS)"
  WINDOW=$(visible | head -1)
  # The page asks the endpoint for its models once it runs.
  wait_for '[ "$(requests)" -gt "$asked" ]' || ended "the page's start (start $STARTS)"
}
quit_program() {
  /usr/bin/python3 "$HERE/close_window.py" "$WINDOW" || fail "close_window"
  wait "$PROGRAM_PID"
  rc=$?
  [ $rc -eq 0 ] || fail "$1: exit $rc$( [ $rc -gt 128 ] && echo " (signal $((rc - 128)))")"
  grep -q -e 'runtime error' -e 'AddressSanitizer' "$WORK/program.out" && fail "sanitizer report"
  [ "$(sqlite3 "$DB" 'PRAGMA integrity_check')" = ok ] || fail "store integrity"
}

echo "== the store, made by a first start"
start_program
quit_program "the first start"

echo "== one conversation of 10,000 messages and 1,000 tool events"
sqlite3 "$DB" < "$HERE/long_chat.sql" || fail "the conversation was not written"
[ "$(sqlite3 "$DB" "SELECT count(*) FROM messages WHERE conversation_id = 'long-chat'")" = 10000 ] ||
  fail "the conversation holds $(sqlite3 "$DB" "SELECT count(*) FROM messages")"
# A vault that is not empty is not exported again at the start: the conversation's folder stands
# for its mirror, which no step here reads.
mkdir -p "$DATA/vault/conversations/long-chat"

for round in $(seq 1 "$ROUNDS"); do
  echo "== round $round: open the conversation, scroll 60 steps, quit"
  start_program
  xdotool windowfocus --sync "$WINDOW" 2>/dev/null
  # The start screen as drawn: a picture taken while the page still draws its first frames
  # would differ from the start screen itself, and the chat would seem open with nothing shown.
  before=$(still_digest) || {
    running || ended "round $round, drawing the start screen"
    fail "no still picture of the start screen (round $round)"
  }
  # The first row of the conversation list. The page may not have drawn the list when the
  # window first asks for models, so the click is repeated until the chat shows something else.
  while [ "$(chat_digest)" = "$before" ]; do
    running || ended "round $round, opening the chat"
    ((SECONDS < DEADLINE)) || fail "round $round: the chat never opened"
    xdotool mousemove --window "$WINDOW" 120 150 click 1
    for _ in $(seq 1 10); do
      [ "$(chat_digest)" != "$before" ] && break
      sleep 0.2
    done
  done
  # The rows are drawn once the picture holds still for a second: the newest at the bottom.
  shown=$(still_digest) || {
    running || ended "round $round, drawing the chat"
    fail "round $round: the chat never held still"
  }
  xdotool mousemove --window "$WINDOW" 600 400
  for _ in $(seq 1 60); do
    running || break
    xdotool click 4
    sleep 0.05
  done
  running || ended "round $round, scrolling"
  wait_for '[ "$(chat_digest)" != "$shown" ]' || ended "round $round, after scrolling"
  quit_program "round $round"
done
echo "PASS"
