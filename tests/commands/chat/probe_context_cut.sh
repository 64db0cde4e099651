# What a model of unknown window is sent of a long chat, through command-probe against the fake
# provider: every message while the provider takes it (the first question too); then, with a
# provider that refuses requests over a size for their length (in the words of OpenAI, Anthropic
# and llama.cpp), one turn sent again once cut to fit the refusal, its round status saying so,
# and the page told once (session:context_cut) with the window the refusal named.
source "$(dirname "$0")/../settings/probe/lib.sh"
start_fake_provider
edit_settings ".provider = \"local_llm\" | .model = \"unknown-model-1\" | .base_url = \"$base_url\" | .requires_auth = false"
run create_conversation '{}'
expect_eq "create_conversation exit" 0 "$code"
conv=$(out | jq -r .id)

answer=$(printf 'あ%.0s' $(seq 2500))
turn() {  # question text, events file
  run --events "$2" --wait-turn start_turn "{\"convId\":\"$conv\",\"text\":\"$1\"}"
  [ "$code" -eq 0 ] || fail "turn \"$1\": $(err)"
}
# The last request's messages, as sent.
last_messages() { requests | jq -c '[.[] | select(.path | endswith("/chat/completions"))] | last | .body | fromjson | .messages'; }

for i in 1 2 3 4 5 6 7 8; do
  set_script "{\"replies\":[{\"events\":[{\"text\":\"答え $i $answer\"},{\"finish_reason\":\"stop\"}]}]}"
  turn "質問 $i" "$scratch/events"
done
sent=$(last_messages)
expect_eq "turn 8: messages sent" 17 "$(echo "$sent" | jq length)"
expect_eq "turn 8: the first question" "質問 1" "$(echo "$sent" | jq -r '.[1].content')"
[ -z "$(jq -r 'select(.event == "session:context_cut") | .event' "$scratch/events")" ] ||
  fail "a cut was told where nothing was left out"

for style in openai anthropic llama.cpp; do
  # Over the whole chat, under what the newest exchanges take.
  limit=15000
  set_script "{\"refuse_over\":{\"tokens\":$limit,\"style\":\"$style\"},\"replies\":[{\"events\":[{\"text\":\"はい\"},{\"finish_reason\":\"stop\"}]}]}"
  turn "質問 $style" "$scratch/events.$style"
  chats=$(requests | jq -c '[.[] | select(.path | endswith("/chat/completions"))]')
  expect_eq "$style: requests" 2 "$(echo "$chats" | jq length)"
  first=$(echo "$chats" | jq -j '.[0].body' | wc -c)
  second=$(echo "$chats" | jq -j '.[1].body' | wc -c)
  [ "$((first / 4))" -gt "$limit" ] || fail "$style: the first request was not over the limit"
  [ "$((second / 4))" -le "$limit" ] || fail "$style: the second request is over the limit"
  cut=$(echo "$chats" | jq -c '.[1].body | fromjson | .messages')
  [ "$(echo "$cut" | jq -r '.[1].content')" != "質問 1" ] || fail "$style: nothing was cut"
  expect_eq "$style: the history sent starts at a question" "user" "$(echo "$cut" | jq -r '.[1].role')"
  expect_eq "$style: the user's message" "質問 $style" "$(echo "$cut" | jq -r '.[-2].content')"
  left_out=$(( $(echo "$chats" | jq -r '.[0].body | fromjson | .messages | length') - $(echo "$cut" | jq length) ))
  echo "$cut" | jq -r '.[-1].content' |
    grep -q "プロバイダが依頼を長すぎるとして拒否したため、古いメッセージ $left_out 件を外して送り直している" ||
    fail "$style: the round status does not say so: $(echo "$cut" | jq -r '.[-1].content')"
  expect_eq "$style: the page is told once" \
    "{\"conv_id\":\"$conv\",\"left_out\":$left_out,\"after_refusal\":true,\"window\":$limit}" \
    "$(jq -c 'select(.event == "session:context_cut") | .payload' "$scratch/events.$style")"
done
echo ok
