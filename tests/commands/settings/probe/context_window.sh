# get_context_window on the saved settings, against the fake provider's /api/show.
source "$(dirname "$0")/lib.sh"
start_fake_provider
edit_settings ".base_url = \"$base_url\" | .context_windows = {\"m\": 0}"

set_script '{"show":{"model_info":{"q.context_length":12345}}}'
run get_context_window '{"model":"m"}'
expect_eq "entry of 0 ignored, probed" "12345" "$(out)"
expect_eq "one probe" '["/api/show"]' "$(requests | jq -c '[.[].path]')"

set_script '{}'
run get_context_window '{"model":"glm-5.2"}'
expect_eq "built-in table" "1048576" "$(out)"
run get_context_window '{"model":"no-such-model"}'
expect_eq "unknown" "null" "$(out)"

edit_settings '.context_windows = {"m": 777}'
set_script '{"show":{"model_info":{"q.context_length":12345}}}'
run get_context_window '{"model":"m"}'
expect_eq "user value" "777" "$(out)"
expect_eq "user value: requests" "[]" "$(requests | jq -c .)"
