#!/bin/bash
# The program as a user runs it by hand, from outside, with no StatusNotifier host and no
# sanitizer suppressions: the shared-pointer code JavaScriptCore takes from it carries no vptr
# check, it starts, a message typed into its window reaches tests/fake_provider
# and the answer is stored, and closing the window (there is no tray to bring it back) ends the
# program with code 0. Run inside Xvfb and a private session bus:
#   with_xvfb.sh dbus-run-session -- window_session_check.sh /path/to/tarn-agent /path/to/fake_provider
set -u
PROGRAM=$1
FAKE_PROVIDER=$2
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/startup/program_check_env.sh
source "$HERE/program_check_env.sh"

answers() { sqlite3 "$DB" "SELECT text || '|' || model FROM messages WHERE author = 'assistant'"; }

cat > "$WORK/script.json" <<'JSON'
{"replies": [{"events": [{"text": "窓からの"}, {"text": "答え"}, {"finish_reason": "stop"}]}],
 "models": ["fake-small"]}
JSON
start_fake_provider
cat > "$DATA/vault/settings.json" <<JSON
{"setup_completed": true, "provider": "local_llm", "base_url": "http://127.0.0.1:$PORT/v1",
 "requires_auth": false, "model": "fake-small"}
JSON

echo "== JavaScriptCore's shared-pointer code, as the program exports it"
# JavaScriptCore exports weak copies of libstdc++'s inline shared-pointer code; the program's own
# copies take their place, so JavaScriptCore's objects (their types hidden in the library) go
# through them and a UBSan vptr check there aborts the program.
JSC=$(ldd "$PROGRAM" | awk '/libjavascriptcoregtk/ {print $3}')
[ -n "$JSC" ] || fail "the program does not link JavaScriptCore"
# The program is large: its symbol table is read once.
nm -D --defined-only "$PROGRAM" >"$WORK/program.symbols"
for symbol in $(nm -D --defined-only "$JSC" | awk '$2 == "W" && /_Sp_counted_base/ {print $3}'); do
  grep -q " $symbol\$" "$WORK/program.symbols" || continue
  checks=$(objdump -d --no-show-raw-insn --disassemble="$symbol" "$PROGRAM" |
    grep -c '__ubsan_handle_dynamic_type_cache_miss')
  [ "$checks" = 0 ] || fail "$(echo "$symbol" | c++filt) in the program has $checks vptr checks"
done

echo "== start"
(cd "$WORK/cwd" && exec "$PROGRAM" >"$WORK/program.out" 2>&1) &
PROGRAM_PID=$!
PIDS+=($PROGRAM_PID)
wait_for visible || fail "no window"
WINDOW=$(visible | head -1)
# The page asks the endpoint for its models while it starts.
# The placeholder page has no script, so this also shows the window has the built page.
curl -sf "http://127.0.0.1:$PORT/__wait_requests?count=1" >/dev/null ||
  fail "the page did not start (is the placeholder page packed instead of ui/dist?)"

echo "== a message to the fake provider"
xdotool windowfocus --sync "$WINDOW" || fail "focus"
users() { sqlite3 "$DB" "SELECT count(*) FROM messages WHERE author = 'user'" 2>/dev/null; }
for _ in 1 2 3; do
  # Keys typed before the new chat's composer has the focus go nowhere: clear and type again.
  xdotool key ctrl+a BackSpace
  xdotool type --delay 20 'hello'
  xdotool key Return
  for _ in $(seq 1 75); do [ "$(users)" = 1 ] && break; sleep 0.2; done
  [ "$(users)" = 1 ] && break
done
[ "$(users)" = 1 ] || fail "the typed message was not sent"
wait_for '[ "$(answers)" = "窓からの答え|fake-small" ]' || fail "answers: $(answers)"
[ "$(sqlite3 "$DB" "SELECT text FROM messages WHERE author = 'user'")" = hello ] ||
  fail "user messages: $(sqlite3 "$DB" "SELECT text FROM messages WHERE author = 'user'")"

# The message changed a conversation: the vault's journal names it until a clean end.
[ -f "$DATA/vault/vault-mirror.pending" ] || fail "no vault journal while running"

echo "== closing the window quits (no tray host)"
/usr/bin/python3 "$HERE/close_window.py" "$WINDOW" || fail "close_window"
wait_for '! kill -0 "$PROGRAM_PID"' || fail "still running after the window was closed"
wait "$PROGRAM_PID"
rc=$?
[ $rc -eq 0 ] || fail "exit $rc"
grep -q -e 'runtime error' -e 'AddressSanitizer' "$WORK/program.out" && fail "sanitizer report"
[ "$(sqlite3 "$DB" 'PRAGMA integrity_check')" = ok ] || fail "store integrity"
[ ! -e "$DATA/vault/vault-mirror.pending" ] || fail "the vault journal was left by a clean quit"
echo "PASS"
