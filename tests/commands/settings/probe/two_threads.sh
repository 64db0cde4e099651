# On a machine taken to have two hardware threads, with the set-up hook's background tasks
# (two of them loops that never return) running as the window runs them, async commands still
# reply: list_models and start_turn against the fake provider.
source "$(dirname "$0")/lib.sh"
start_fake_provider

edit_settings ".provider = \"local_llm\" | .model = \"m\" | .base_url = \"$base_url\" | .requires_auth = false"
set_script '{"models":["m","n"]}'
run --hardware-threads 2 --background list_models '{}'
expect_eq "list_models exit ($(err))" 0 "$code"
expect_eq "list_models" '["m","n"]' "$(out)"

run create_conversation '{"projectId":null}'
expect_eq "create_conversation exit ($(err))" 0 "$code"
conv=$(out | jq -r .id)
run --hardware-threads 2 --background start_turn "{\"convId\":\"$conv\",\"text\":\"hello\"}"
expect_eq "start_turn exit ($(err))" 0 "$code"
expect_eq "start_turn" 'null' "$(out)"

run --hardware-threads 0 list_models '{}'
expect_eq "a zero count is a usage error" 2 "$code"
echo PASS
