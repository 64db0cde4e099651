# command-probe --wait-turn stays until the turn that start_turn began has ended: chat:done after
# an answer that comes late (exit 0, the answer stored), chat:error after a failing provider
# (exit 1, the event's payload on standard error).
source "$(dirname "$0")/../settings/probe/lib.sh"
start_fake_provider
edit_settings ".provider = \"local_llm\" | .model = \"m\" | .base_url = \"$base_url\" | .requires_auth = false"
run create_conversation '{}'
expect_eq "create_conversation exit" 0 "$code"
conv=$(out | jq -r .id)

set_script '{"replies":[{"events":[{"text":"late"},{"delay_ms":400},{"text":" answer"},{"finish_reason":"stop"}]}]}'
run --events "$scratch/events" --wait-turn start_turn "{\"convId\":\"$conv\",\"text\":\"q\"}"
expect_eq "done: exit" 0 "$code"
expect_eq "done: reply" "null" "$(out)"
expect_eq "done: last turn event" "chat:done" \
  "$(jq -r 'select(.event == "chat:done" or .event == "chat:error") | .event' "$scratch/events")"
run load_chat "{\"convId\":\"$conv\"}"
out | grep -q 'late answer' || fail "the answer is not stored: $(out)"

set_script '{"replies":[{"status":400,"body":"{\"error\":{\"message\":\"bad request\"}}"}]}'
run --events "$scratch/events" --wait-turn start_turn "{\"convId\":\"$conv\",\"text\":\"q\"}"
expect_eq "error: exit" 1 "$code"
expect_eq "error: turn events" "chat:error" \
  "$(jq -r 'select(.event == "chat:done" or .event == "chat:error") | .event' "$scratch/events")"
err | grep -q 'bad request' || fail "no error payload on standard error: $(err)"
echo ok
