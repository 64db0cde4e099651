# list_models on the saved settings, against the fake provider: it always gives something.
source "$(dirname "$0")/lib.sh"
start_fake_provider

run list_models '{}'  # the first start: a key is required and none is stored
expect_eq "no client" '["deepseek-v4-flash-free"]' "$(out)"
expect_eq "no client: requests" "[]" "$(requests | jq -c .)"

use() {  # provider, model
  edit_settings ".provider = \"$1\" | .model = \"$2\" | .base_url = \"$base_url\" | .requires_auth = false"
}
set_script '{"models":[]}'
use opencode_zen current
run list_models '{}'
expect_eq "zen, empty" '[]' "$(out)"
use opencode_go current
run list_models '{}'
expect_eq "go, empty" '["current"]' "$(out)"

set_script '{"models":{"status":500,"body":"down"}}'
run list_models '{}'
expect_eq "failing provider" '["current"]' "$(out)"

set_script '{"models":["c","b-free","a"]}'
use opencode_zen current
run list_models '{}'
expect_eq "zen, ordered" '["b-free","a","c"]' "$(out)"
