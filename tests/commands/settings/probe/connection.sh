# test_connection as the settings screen calls it, against the fake provider.
source "$(dirname "$0")/lib.sh"
start_fake_provider
form() {  # provider, requiresAuth
  printf '{"provider":"%s","baseUrl":"%s","requiresAuth":%s,"model":"m"}' "$1" "$base_url" "$2"
}

set_script '{"models":["c","b-free","Zeta","big-pickle","a"]}'
run test_connection "$(form opencode_zen true)"
expect_eq "no key: exit" 1 "$code"
expect_eq "no key: text" "APIキーが未登録です" "$(err)"
expect_eq "no key: requests" "[]" "$(requests | jq -c .)"

run --secret opencode=sk-probe test_connection "$(form opencode_zen false)"
expect_eq "zen order" '["b-free","big-pickle","Zeta","a","c"]' "$(out)"
expect_eq "no auth: Authorization sent" "false" \
  "$(requests | jq '.[0].headers | has("authorization")')"

run test_connection "$(form opencode_go false)"
expect_eq "go order" '["c","b-free","Zeta","big-pickle","a"]' "$(out)"

set_script '{"models":["x-FREE","Big-Pickle","a-free"]}'
run test_connection "$(form opencode_zen false)"
expect_eq "case differs: not free" '["a-free","Big-Pickle","x-FREE"]' "$(out)"

set_script '{"models":[]}'
run test_connection "$(form openai false)"
expect_eq "empty: exit" 1 "$code"
expect_eq "empty: text" "接続できましたがモデル一覧が空です" "$(err)"

set_script '{"models":{"status":401,"body":"denied"}}'
run test_connection "$(form openai false)"
expect_eq "401: exit" 1 "$code"
case "$(err)" in "http 401: "*) ;; *) fail "401: got [$(err)]" ;; esac
