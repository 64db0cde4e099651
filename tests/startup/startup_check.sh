#!/bin/bash
# The program from outside: --clear-keyring on a real keyring, the window and a second start,
# the tray's quit and restart through a fake StatusNotifierWatcher, quit while a turn, its exec,
# a scheduled run and an MCP server are going (none of their processes left), the start after
# it closing an interrupted run, a dead instance's socket, the .env guard, a broken data
# folder, a start without a display, and one without a runtime folder at a long HOME.
# Run inside Xvfb and a private session bus:
#   with_xvfb.sh dbus-run-session -- startup_check.sh /path/to/tarn-agent
set -u
PROGRAM=$1
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  for p in $(lock_holders); do kill "$p" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$WORK"/*.out; do echo "--- $f"; tail -15 "$f"; done
  exit 1
}

export LOCALAPPDATA=$WORK/data XDG_RUNTIME_DIR=$WORK/run XDG_DATA_HOME=$WORK/xdg-data \
  XDG_CACHE_HOME=$WORK/xdg-cache NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_COLOR=1 \
  ASAN_OPTIONS=detect_leaks=0 ALSA_CONFIG_PATH=$WORK/alsa.conf
mkdir -p "$LOCALAPPDATA" "$XDG_RUNTIME_DIR" "$WORK/cwd/a/b" "$WORK/other"
chmod 700 "$XDG_RUNTIME_DIR"
echo 'pcm.!default { type null }' > "$ALSA_CONFIG_PATH"
DATA=$LOCALAPPDATA/ai.tarnagent.desktop
LOG=$DATA/logs/zor.log
STEM=ai.tarnagent.desktop-$(printf '%s' "$DATA" | sha256sum | cut -c1-16)
LOCK=$XDG_RUNTIME_DIR/$STEM.lock
SOCK=$XDG_RUNTIME_DIR/$STEM.sock
ITEMS=$WORK/items

# Polls for a condition until it holds. The whole check has one time limit (CHECK_TIME_LIMIT_S,
# which CTest sets below the entry's time-out) rather than one per step: a busy machine makes a
# step slower, not failed.
DEADLINE=$((SECONDS + ${CHECK_TIME_LIMIT_S:-200}))
wait_for() {
  while ((SECONDS < DEADLINE)); do eval "$1" >/dev/null 2>&1 && return 0; sleep 0.2; done
  eval "$1" >/dev/null 2>&1
}
lock_holders() {
  for p in $(pgrep -f -- "$PROGRAM"); do
    for fd in /proc/"$p"/fd/*; do
      [ "$(readlink "$fd" 2>/dev/null)" = "$LOCK" ] && echo "$p"
    done
  done | sort -u
}
visible() { xdotool search --onlyvisible --name '^tarn-agent$'; }

# A keyring with the program's secret in it.
eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
gnome-keyring-daemon --start --components=secrets >/dev/null
printf key | secret-tool store --label t service tarn-agent account opencode ||
  fail "secret-tool store"
printf other | secret-tool store --label t service tarn-agent account global-secret/X

echo "== --clear-keyring"
(cd "$WORK/cwd" && "$PROGRAM" a --clear-keyring >"$WORK/clear.out" 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "--clear-keyring exit $rc"
[ -s "$WORK/clear.out" ] && fail "--clear-keyring printed: $(cat "$WORK/clear.out")"
[ -e "$LOG" ] && fail "--clear-keyring wrote the log"
[ -z "$(secret-tool search --all service tarn-agent 2>&1)" ] || fail "secrets left"
printf key | secret-tool store --label t service tarn-agent account opencode
# Without a reachable Secret Service nothing is deleted, and it says so.
(cd "$WORK/cwd" && DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus" \
  "$PROGRAM" --clear-keyring >"$WORK/clear.out" 2>&1)
rc=$?
[ $rc -eq 1 ] || fail "--clear-keyring without a bus: exit $rc"
grep -q '^tarn-agent: シークレット opencode を削除できませんでした: ' "$WORK/clear.out" ||
  fail "--clear-keyring without a bus printed: $(cat "$WORK/clear.out")"

echo "== a dead instance's socket, the .env guard, the window"
/usr/bin/python3 -c "import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])" \
  "$SOCK"
[ -S "$SOCK" ] || fail "no stale socket made"
printf 'LD_PRELOAD=/nowhere/evil.so\nTARN_LOG=info\n' > "$WORK/cwd/.env"
/usr/bin/python3 "$HERE/fake_watcher.py" serve "$ITEMS" 2>"$WORK/watcher.out" &
PIDS+=($!)
(cd "$WORK/cwd/a/b" && exec "$PROGRAM" --Clear-keyring --clear-keyring=1 >"$WORK/first.out" 2>&1) &
FIRST=$!
PIDS+=($FIRST)
wait_for visible || fail "no window; $(tail -5 "$WORK/first.out")"
wait_for '[ -s "$ITEMS" ]' || fail "the tray did not register with the watcher"
[ -n "$(secret-tool search --all service tarn-agent 2>/dev/null)" ] ||
  fail "a near-miss flag cleared the keyring"
# An untrusted .env: the WARN names every name it sets, and no child gets a value.
grep -q 'held back from the programs it starts.*names="LD_PRELOAD,TARN_LOG"' "$LOG" ||
  fail "no WARN naming the held-back .env"
# The shipped files are in place: the help database the help commands read, the skills.
[ "$(sqlite3 "$DATA/help.db" 'select count(*) > 0 from sqlite_master')" = 1 ] ||
  fail "no help.db"
[ -f "$DATA/vault/skills/create_skill.md" ] || fail "no built-in skills"
grep -q 'evil.so' "$WORK/first.out" && fail "LD_PRELOAD reached a child"

echo "== second start"
xdotool windowunmap "$(visible | head -1)"
wait_for '[ -z "$(visible)" ]' || fail "window still visible after unmap"
# A vault of this system in the second start's folder: a start that built its own state would
# open, migrate and fill it before handing over.
mkdir -p "$WORK/other/vault" && sqlite3 "$WORK/other/vault/zor.db" 'create table mark(x)'
before=$(sha256sum <"$WORK/other/vault/zor.db")
(cd "$WORK/other" && "$PROGRAM" x "y z" >"$WORK/second.out" 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "second start exit $rc: $(tail -3 "$WORK/second.out")"
[ "$(sha256sum <"$WORK/other/vault/zor.db")" = "$before" ] &&
  [ "$(ls "$WORK/other/vault")" = zor.db ] ||
  fail "the second start touched a store before handing over: $(ls "$WORK/other/vault")"
rm -rf "$WORK/other/vault"
wait_for visible || fail "window not shown again"
grep -q "second start handed over args=\"\[\\\\\"$PROGRAM\\\\\",\\\\\"x\\\\\",\\\\\"y z\\\\\"\]\" cwd=\"$WORK/other\"" "$LOG" ||
  fail "the first instance did not get the arguments: $(grep 'second start' "$LOG")"
[ "$(lock_holders)" = "$FIRST" ] || fail "lock holders: $(lock_holders)"

echo "== tray quit"
/usr/bin/python3 "$HERE/fake_watcher.py" click "$ITEMS" 終了 || fail "click quit"
wait $FIRST
rc=$?
[ $rc -eq 0 ] || fail "quit exit $rc"

echo "== tray restart"
: > "$ITEMS"
(cd "$WORK/cwd" && exec "$PROGRAM" >"$WORK/again.out" 2>&1) &
AGAIN=$!
PIDS+=($AGAIN)
wait_for '[ -s "$ITEMS" ]' || fail "the tray did not register again"
/usr/bin/python3 "$HERE/fake_watcher.py" click "$ITEMS" 再起動 || fail "click restart"
wait $AGAIN
rc=$?
[ $rc -eq 0 ] || fail "restart exit $rc"
wait_for '[ "$(wc -l < "$ITEMS")" -ge 2 ]' || fail "the new instance did not register"
NEW=$(lock_holders)
[ -n "$NEW" ] && [ "$(echo "$NEW" | wc -l)" -eq 1 ] && [ "$NEW" != "$AGAIN" ] ||
  fail "lock holders after restart: '$NEW'"
/usr/bin/python3 "$HERE/fake_watcher.py" click "$ITEMS" 終了 || fail "click quit after restart"
wait_for '[ -z "$(lock_holders)" ] && ! kill -0 '"$NEW" || fail "the new instance did not quit"

echo "== tray quit while a turn, its exec, a scheduled tool run and an MCP server are going"
# Two once tasks due long ago, so the scheduler's first pass (at start-up) fires both, newest
# first: the prompt task, whose turn runs the exec tool (a program that does not return) and
# then hangs mid-answer on a loopback endpoint, then the tool task, whose program does not
# return either; an MCP server that never answers is starting meanwhile.
DB=$DATA/vault/zor.db
PROMPT_TASK=01J0000000000000000000000P
TOOL_TASK=01J0000000000000000000000T
OPEN_RUN=01J000000000000000000000KR
for name in exec tool mcp; do
  printf '#!/bin/sh\necho $$ > %s\nexec sleep 120\n' "$WORK/$name.pid" > "$WORK/$name.sh"
  chmod +x "$WORK/$name.sh"
done
/usr/bin/python3 "$HERE/hanging_llm.py" "$WORK/llm.port" "$WORK/llm.requests" \
  "$WORK/exec.sh" "$WORK/cwd" &
PIDS+=($!)
wait_for '[ -s "$WORK/llm.port" ]' || fail "the loopback endpoint did not start"
cat > "$DATA/vault/settings.json" <<EOF
{"provider": "local_llm", "base_url": "http://127.0.0.1:$(cat "$WORK/llm.port")/v1",
 "requires_auth": false, "model": "m", "exec_enabled": true, "tools_configured": true,
 "tools": [{"name": "exec", "skip_approval": true},
           {"name": "hang", "skip_approval": true, "path": "$WORK/tool.sh"}],
 "mcp_servers": [{"id": "quiet", "name": "quiet", "enabled": true, "command": "$WORK/mcp.sh"}],
 "work_roots": ["$WORK/cwd"]}
EOF
sqlite3 "$DB" "INSERT INTO tasks(id, title, kind, payload, schedule, run_at, created_at,
                                 updated_at, cwd) VALUES
  ('$TOOL_TASK', 'tool', 'tool', '{\"name\":\"hang\"}', 'once', '2020-01-01T00:00:00Z',
   '2020-01-01T00:00:00Z', '2020-01-01T00:00:00Z', '$WORK/cwd'),
  ('$PROMPT_TASK', 'prompt', 'prompt', 'scheduled hello', 'once', '2020-01-01T00:00:00Z',
   '2020-01-01T00:00:01Z', '2020-01-01T00:00:01Z', NULL)" || fail "tasks not inserted"
: > "$ITEMS"
(cd "$WORK/cwd" && "$PROGRAM" >"$WORK/busy.out" 2>&1; echo $? > "$WORK/busy.rc") &
PIDS+=($!)
wait_for '[ -s "$ITEMS" ]' || fail "the tray did not register with tasks due"
for name in exec tool mcp; do
  wait_for '[ -s "$WORK/$name.pid" ]' || fail "the $name program did not start"
  PIDS+=("$(cat "$WORK/$name.pid")")  # ours to end should the program fail to
done
/usr/bin/python3 "$HERE/fake_watcher.py" click "$ITEMS" 終了 || fail "click quit while busy"
wait_for '[ -s "$WORK/busy.rc" ]' || fail "no end while a turn runs"
[ "$(cat "$WORK/busy.rc")" = 0 ] || fail "quit while busy exit $(cat "$WORK/busy.rc")"
for name in exec tool mcp; do
  ! kill -0 "$(cat "$WORK/$name.pid")" 2>/dev/null || fail "the $name program outlived the program"
done
grep -q 'program ended' "$LOG" || fail "the end was not logged: $(tail -5 "$LOG")"
[ "$(sqlite3 "$DB" 'PRAGMA integrity_check')" = ok ] || fail "store integrity after quit"
# A run left open, as a kill -9 leaves one: the next start closes it as interrupted, and
# changes no run that was closed.
sqlite3 "$DB" "INSERT INTO task_runs(id, task_id, started_at, status)
               VALUES ('$OPEN_RUN', '$TOOL_TASK', '2020-01-02T00:00:00Z', 'running')" ||
  fail "open run not inserted"
CLOSED_IDS=$(sqlite3 "$DB" "SELECT group_concat(quote(id)) FROM task_runs
                            WHERE finished_at IS NOT NULL AND status <> 'started'")
closed_runs() {
  sqlite3 "$DB" "SELECT id, status, finished_at FROM task_runs WHERE id IN (${CLOSED_IDS:-''})
                 ORDER BY id"
}
CLOSED_BEFORE=$(closed_runs)
: > "$ITEMS"
(cd "$WORK/cwd" && exec "$PROGRAM" >"$WORK/after.out" 2>&1) &
AFTER=$!
PIDS+=($AFTER)
wait_for '[ -s "$ITEMS" ]' || fail "the tray did not register after a busy quit"
wait_for '[ "$(sqlite3 "$DB" "SELECT status, output, finished_at IS NOT NULL FROM task_runs
                             WHERE id = '"'$OPEN_RUN'"'")" = "error|前回の終了時に中断されました|1" ]' ||
  fail "open run after start: $(sqlite3 "$DB" "SELECT * FROM task_runs")"
[ "$(sqlite3 "$DB" "SELECT count(*) FROM task_runs WHERE finished_at IS NULL")" = 0 ] ||
  fail "runs still open: $(sqlite3 "$DB" "SELECT * FROM task_runs")"
[ "$(closed_runs)" = "$CLOSED_BEFORE" ] ||
  fail "a closed run was changed: $(sqlite3 "$DB" "SELECT * FROM task_runs")"
/usr/bin/python3 "$HERE/fake_watcher.py" click "$ITEMS" 終了 || fail "click quit after busy quit"
wait $AFTER
rc=$?
[ $rc -eq 0 ] || fail "quit after busy quit exit $rc"

echo "== a plain file vault"
export LOCALAPPDATA=$WORK/broken
mkdir -p "$LOCALAPPDATA/ai.tarnagent.desktop"
: > "$LOCALAPPDATA/ai.tarnagent.desktop/vault"
(cd "$WORK/other" && "$PROGRAM" >/dev/null 2>"$WORK/broken.err")
rc=$?
[ $rc -eq 101 ] || fail "broken vault exit $rc"
head -1 "$WORK/broken.err" | grep -q '^zor 初期化に失敗: ' ||
  fail "stderr: $(head -3 "$WORK/broken.err")"
(cd "$WORK/other" && env -u DISPLAY -u WAYLAND_DISPLAY "$PROGRAM" >/dev/null 2>"$WORK/broken.err")
rc=$?
[ $rc -eq 101 ] || fail "broken vault without a display exit $rc"
grep -q '^zor 初期化に失敗: ' "$WORK/broken.err" || fail "stderr: $(head -3 "$WORK/broken.err")"

echo "== no display: the state is built, then the display is what fails"
export LOCALAPPDATA=$WORK/headless
(cd "$WORK/other" && env -u DISPLAY -u WAYLAND_DISPLAY "$PROGRAM" >/dev/null 2>"$WORK/headless.err")
rc=$?
[ $rc -eq 101 ] || fail "no display exit $rc"
grep -qx 'the display could not be opened' "$WORK/headless.err" ||
  fail "stderr: $(head -3 "$WORK/headless.err")"
[ -s "$LOCALAPPDATA/ai.tarnagent.desktop/vault/zor.db" ] || fail "no store without a display"
[ -d "$LOCALAPPDATA/ai.tarnagent.desktop/workspace" ] || fail "no initial workspace without a display"

echo "== no runtime folder and a HOME of 100 characters: the lock goes to the user's own folder"
LONG_HOME=$WORK/$(printf 'h%.0s' $(seq $((100 - ${#WORK} - 1))))
mkdir -p "$LONG_HOME"
(cd "$WORK/other" && env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u LOCALAPPDATA \
  -u XDG_DATA_HOME HOME="$LONG_HOME" "$PROGRAM" >/dev/null 2>"$WORK/long-home.err")
rc=$?
[ $rc -eq 101 ] || fail "long HOME exit $rc"
grep -qx 'the display could not be opened' "$WORK/long-home.err" ||
  fail "long HOME stderr: $(head -3 "$WORK/long-home.err")"
[ -d "/tmp/tarn-agent-$(id -u)" ] || fail "no private folder for the lock"

echo "PASS"
