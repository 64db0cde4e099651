/*
 * Checks the rules for an MCP server's configuration, the route names built for its tools, and the
 * record of a server that has not been started. The configuration cases each take the same
 * accepted configuration, change it through a small function, and compare the error text or expect
 * acceptance. The name cases compare one server and tool pair with the exact route name. Both
 * tables feed parameterised tests, so every row runs and is reported as a test of its own.
 */
#include "infra/mcp/mcp_config.h"

#include <gtest/gtest.h>

#include "infra/mcp/mcp_records.h"

namespace tarn_agent::infra::mcp {
namespace mcp_config_test {

using namespace std::string_literals;

// An accepted configuration with every field that the cases edit already filled, so an error comes
// from the edit alone. The ID and the name differ in case, which lets the expected messages show
// which one is quoted: ID errors give "files"-style IDs, the others give "Files".
McpServerConfig valid() {
  McpServerConfig config;
  config.id = "files";
  config.name = "Files";
  config.command = "npx";
  config.args = {"-y", "server"};
  config.cwd = "/work";
  config.env = {{"A", "1"}};
  config.secret_env = {"TOKEN"};
  return config;
}

struct CheckCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*edit)(McpServerConfig&);
  std::string want;  // empty: accepted
};
// gtest finds this by argument lookup and prints the case name instead of the bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class McpConfigCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(McpConfigCheck, GivesTheFirstFailingCheck) {
  McpServerConfig config = valid();
  GetParam().edit(config);
  auto checked = validate_mcp_config(config);
  if (GetParam().want.empty()) {
    EXPECT_TRUE(checked.has_value()) << checked.error();
  } else {
    // Must stop the test on failure, because error() may not be read from a result that holds a
    // value.
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), GetParam().want);
  }
}

// The case name becomes part of the test name, so it has to be unique and use only letters, digits
// and underscores. The s suffix on the strings with a NUL matters: "np\0x"s has four characters,
// while a plain literal would end at "np" and hide the NUL. IDs are not trimmed before the check,
// so " files" is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, McpConfigCheck,
    testing::Values(
        CheckCase{"valid", [](McpServerConfig&) {}, ""},
        CheckCase{"hyphen_underscore_id", [](McpServerConfig& c) { c.id = "-a_B9-"; }, ""},
        CheckCase{"empty_id", [](McpServerConfig& c) { c.id = ""; }, "MCP server ID is empty"},
        CheckCase{"blank_id_before_all_else",
                  [](McpServerConfig& c) {
                    // U+3000 counts as white space, so this ID is blank rather than badly spelled.
                    // The empty command is a second fault that shows the ID is checked first.
                    c.id = " \u3000";
                    c.command = "";
                  },
                  "MCP server ID is empty"},
        CheckCase{"space_inside_id", [](McpServerConfig& c) { c.id = "my files"; },
                  "MCP server ID 'my files' may only contain letters, numbers, '_' and '-'"},
        CheckCase{"padded_id", [](McpServerConfig& c) { c.id = " files"; },
                  "MCP server ID ' files' may only contain letters, numbers, '_' and '-'"},
        CheckCase{"non_ascii_id", [](McpServerConfig& c) { c.id = "fil\u00e9s"; },
                  "MCP server ID 'fil\u00e9s' may only contain letters, numbers, '_' and '-'"},
        CheckCase{"blank_command_empty_name",
                  [](McpServerConfig& c) {
                    // The name is quoted as it stands, even when empty, and the missing command is
                    // what gets reported.
                    c.name = "";
                    c.command = "  ";
                  },
                  "MCP server '' has no command"},
        CheckCase{"nul_in_command", [](McpServerConfig& c) { c.command = "np\0x"s; },
                  "MCP server 'Files' contains a NUL byte"},
        CheckCase{"nul_in_argument", [](McpServerConfig& c) { c.args.push_back("a\0"s); },
                  "MCP server 'Files' contains a NUL byte"},
        CheckCase{"nul_in_cwd", [](McpServerConfig& c) { c.cwd = "/w\0"s; },
                  "MCP server 'Files' contains a NUL byte"},
        CheckCase{"nul_in_env_value", [](McpServerConfig& c) { c.env["B"] = "x\0y"s; },
                  "MCP server 'Files' env contains a NUL byte"},
        CheckCase{"nul_in_env_name", [](McpServerConfig& c) { c.env["B\0"s] = "x"; },
                  "MCP server 'Files' env contains a NUL byte"},
        CheckCase{"empty_secret_key", [](McpServerConfig& c) { c.secret_env.push_back(""); },
                  "MCP server 'Files' secret_env contains an invalid key"},
        CheckCase{"space_secret_key", [](McpServerConfig& c) { c.secret_env.push_back(" "); },
                  "MCP server 'Files' secret_env contains an invalid key"},
        CheckCase{"nul_secret_key", [](McpServerConfig& c) { c.secret_env.push_back("K\0"s); },
                  "MCP server 'Files' secret_env contains an invalid key"},
        CheckCase{"cwd_before_env",
                  [](McpServerConfig& c) {
                    // Three faults at once: the working directory is reported before env and
                    // secret_env. The env message would contain the word "env", so the expected
                    // text tells them apart.
                    c.cwd = "\0"s;
                    c.env["B"] = "\0"s;
                    c.secret_env = {""};
                  },
                  "MCP server 'Files' contains a NUL byte"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NameCase {
  const char* name;
  std::string server;
  std::string tool;
  std::string want;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class McpToolName : public testing::TestWithParam<NameCase> {};

TEST_P(McpToolName, IsSanitizedAndCut) {
  EXPECT_EQ(mcp_tool_route_name(GetParam().server, GetParam().tool), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, McpToolName,
    testing::Values(
        NameCase{"spaces_and_slashes", "files", "get data/v2", "mcp__files__get_data_v2"},
        NameCase{"hyphens_kept", "-x-", "t", "mcp__-x-__t"},
        NameCase{"outer_underscores_go", "__x__", "__t_", "mcp__x__t"},
        NameCase{"non_ascii_only", "files", "\u691c\u7d22", "mcp__files__"},
        NameCase{"one_underscore_per_character", "files", "a\u00e9b", "mcp__files__a_b"},
        NameCase{"cut_at_64", "files", std::string(80, 'a'),
                 "mcp__files__" + std::string(64 - 12, 'a')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(McpServerStatusRecord, AConfiguredServerReadsStopped) {
  McpServerStatus status = McpServerStatus::stopped("files");
  // Compares the whole record, so the optional fields must be empty and the count zero, not just
  // the state correct.
  EXPECT_EQ(status, (McpServerStatus{"files", McpServerState::kStopped, std::nullopt, std::nullopt,
                                     0, std::nullopt}));
  EXPECT_EQ(mcp_server_state_text(status.state), "stopped");
  EXPECT_EQ(mcp_server_state_text(McpServerState::kError), "error");
}

}  // namespace mcp_config_test
}  // namespace tarn_agent::infra::mcp
