# get_mcp_statuses and test_mcp_server as the MCP servers panel calls them; the trial runs a
# real npm server (tests/mcp_peers, installed by scripts/setup) with the system's node.
# Arguments: PROBE FAKE_PROVIDER MCP_PEERS_DIR.
source "$(dirname "$0")/lib.sh"
everything="$3/server-everything/dist/index.js"
marker="probe-trial-$(basename "$scratch")"
server() {  # id, enabled, command
  printf '{"id":"%s","name":"%s","enabled":%s,"command":"%s","args":["%s","stdio","%s"],"cwd":"",' \
    "$1" "$1" "$2" "$3" "$everything" "$marker"
  printf '"skip_approval_all":false,"env":{},"secret_env":[]}'
}

run get_mcp_statuses '{}'
expect_eq "no servers" "[]" "$(out)"

edit_settings ".mcp_servers = [$(server off false node)]"
run get_mcp_statuses '{}'
expect_eq "disabled" \
  '[{"id":"off","state":"stopped","server_name":null,"server_version":null,"tool_count":0,"error":null}]' \
  "$(out)"

run test_mcp_server "{\"config\":$(server trial false node)}"
expect_eq "trial: exit" 0 "$code"
expect_eq "trial: state" "ready" "$(out | jq -r .state)"
expect_eq "trial: name" "string" "$(out | jq -r '.server_name | type')"
expect_eq "trial: version" "string" "$(out | jq -r '.server_version | type')"
[ "$(out | jq .tool_count)" -gt 0 ] || fail "trial: no tools in $(out)"
# The bracket keeps this shell's own command line from matching.
pgrep -f -- "[${marker:0:1}]${marker:1}" >/dev/null && fail "trial: the server is still running"

run test_mcp_server "{\"config\":$(server missing true no-such-program-x)}"
expect_eq "missing: exit" 0 "$code"
expect_eq "missing" \
  '{"id":"missing","state":"error","server_name":null,"server_version":null,"tool_count":0,"error":"command '"'no-such-program-x'"' could not be resolved: cannot find binary path"}' \
  "$(out)"

run test_mcp_server "{\"config\":$(server nul true 'node\u0000x')}"
expect_eq "nul: state" "error" "$(out | jq -r .state)"
expect_eq "nul: text" "MCP server 'nul' contains a NUL byte" "$(out | jq -r .error)"
