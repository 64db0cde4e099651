/*
 * Checks start_mcp_server from looking up the command to the finished tool list. Two tables drive
 * it with the fake server: StartCase varies what the server does once it runs, LookupCase varies
 * the command, the folder and the mapped paths before it runs. An empty failure text in a case
 * means the server must come up; otherwise the error must match exactly. Further tests cover
 * descriptions, stderr and two real npm servers. A started server is owned by the returned client,
 * and letting go of that client stops it.
 */
#include "infra/mcp/server_start.h"

#include <gtest/gtest.h>

#include "infra/mcp/mcp_client.h"
#include "mcp_test_support.h"
#include "support/process_group.h"

namespace tarn_test_mcp {
namespace server_start_test {

using nlohmann::json;

// One script for the fake and the result of starting it. The test adds its own keys to a copy of
// the script.
struct StartCase {
  std::string name;
  json script;
  // The failure text; empty when the server must come up.
  std::string failure;
  // The default lets cases that fail or list no tools leave this out.
  std::vector<std::string> tool_names{};
};

// Shows a case by its name in gtest's messages instead of as raw bytes.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

json tool(const std::string& name) {
  return {{"name", name}, {"inputSchema", {{"type", "object"}}}};
}

class McpServerStartFake : public testing::TestWithParam<StartCase> {};

// Covers both outcomes with one body, because the last check is the same for both: no process may
// remain. A failed start returns no client, so it has to clean up after itself.
TEST_P(McpServerStartFake, ComesUpOrFailsWithItsTextAndLeavesNoProcess) {
  const StartCase& c = GetParam();
  // Comes before the start so that, as Linux does for a subreaper, orphaned descendants are handed
  // to this process.
  zor_test::become_subreaper();
  zor_test::TempDir dir;
  StderrFile err(dir);
  json script = c.script;
  // With a helper in the process group, stopping just the server would not be enough to pass the
  // last check.
  script["fork_helper"] = true;
  std::filesystem::path pid_file = dir.path() / "pid";
  script["pid_file"] = pid_file.string();
  // A server that never answers times out at once; every other case has a limit far above its
  // work (reading a 64 MiB line takes seconds under the sanitizers, longer on a busy machine), so
  // only the cases about the limit ever meet it.
  using std::chrono::milliseconds;
  // Shortens a limit only in the case that expects exactly this limit's text. For NeverAnswering
  // the initialize gets 300 ms and the listing 10 minutes; for HungListing it is the other way
  // round, so a timeout in the wrong stage cannot pass.
  auto limit_for = [&](std::string_view timed_out) {
    return c.failure == timed_out ? milliseconds(300) : milliseconds(std::chrono::minutes(10));
  };
  mcp::McpStartOptions options{.initialize_limit = limit_for(mcp::kInitializeTimedOut),
                               .list_limit = limit_for(mcp::kToolsListTimedOut),
                               .stderr_fd = err.fd()};
  auto started = mcp::start_mcp_server(no_secrets(), fake_server(dir, "fake", script), RuntimeEnv{},
                                       std::nullopt, options);
  if (c.failure.empty()) {
    ASSERT_TRUE(started.has_value()) << started.error();
    std::vector<std::string> names;
    for (const auto& t : started->tools) names.push_back(t.name);
    EXPECT_EQ(names, c.tool_names);
    EXPECT_EQ(started->server_name, "fake-mcp");
    EXPECT_EQ(started->server_version, "1.2.3");
    // The client must hold the pid of the server program itself, which is the one the fake wrote.
    EXPECT_EQ(started->client->pid(), std::stoi(zor_test::read_file_bytes(pid_file)));
    // Stops the server now; otherwise the client would live to the end of the test and the check
    // below would find the group running.
    started->client.reset();
  } else {
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), c.failure);
  }
  // The server and the helper it forked are gone, whatever the outcome. Under load a server
  // killed at a short time limit may not have run its script yet: then it wrote no pid and
  // forked nothing.
  const std::string pid = zor_test::read_file_bytes(pid_file);
  // Only a failed start may end without a pid. After a successful one an empty file makes
  // std::stoi throw, which fails the test.
  if (!c.failure.empty() && pid.empty()) return;
  EXPECT_TRUE(zor_test::process_group_gone(std::stoi(pid)));
}

// Lines that are no reply, and requests sent by the server itself, may come before the initialize
// reply without spoiling the start. A line of 67108865 bytes is one over the limit. The two
// endless listings reach different limits: with 1 tool a page the 100 pages run out first, with
// 500 the 10000 tools are passed on page 21. In NamesThatMeet the space becomes an underscore and
// collides with "get_data", while the hyphen is kept and needs no suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, McpServerStartFake,
    testing::Values(
        StartCase{
            "NeverAnswering", {{"initialize", "silent"}}, std::string(mcp::kInitializeTimedOut)},
        StartCase{"ExitingAtOnce",
                  {{"exit_at_start", 3}},
                  "MCP initialize failed: MCP server closed its output (exit code 3)"},
        StartCase{"ErrorReply",
                  {{"initialize", {{"error", {{"code", -32000}, {"message", "no thanks"}}}}}},
                  "MCP initialize failed: no thanks"},
        StartCase{"GarbageBeforeTheReply",
                  {{"before_initialize_reply", {"garbage", "{\"jsonrpc\":\"2.0\"}", "\r", "{}"}}},
                  ""},
        StartCase{
            "PingAndRootsListBeforeTheReply",
            {{"before_initialize_reply", {{{"request", "ping"}}, {{"request", "roots/list"}}}}},
            ""},
        StartCase{"ALineOver64MiB",
                  {{"before_initialize_reply", {{{"raw_bytes", (64 << 20) + 1}}}}},
                  "MCP initialize failed: MCP server sent a line over 64 MiB"},
        StartCase{"TwoToolPages",
                  {{"tool_pages", {{tool("a"), tool("b")}, {tool("c")}}}},
                  "",
                  {"mcp__fake__a", "mcp__fake__b", "mcp__fake__c"}},
        StartCase{"HungListing", {{"tools_list", "silent"}}, std::string(mcp::kToolsListTimedOut)},
        StartCase{"EndlessPages",
                  {{"endless_tool_pages", 1}},
                  "MCP tools/list failed: the server sent more than 100 pages of tools"},
        StartCase{"EndlessPagesOfManyTools",
                  {{"endless_tool_pages", 500}},
                  "MCP tools/list failed: the server listed more than 10000 tools"},
        StartCase{"ANamelessTool",
                  {{"tool_pages", {{{{"nameless", true}}}}}},
                  "MCP tools/list failed: a tool has no name"},
        StartCase{"NamesThatMeet",
                  {{"tool_pages", {{tool("get data"), tool("get_data"), tool("get-data")}}}},
                  "",
                  {"mcp__fake__get_data", "mcp__fake__get_data_2", "mcp__fake__get-data"}}),
    [](const testing::TestParamInfo<StartCase>& info) { return info.param.name; });

// A plain TEST beside the parameterized suite of the same name; the two do not clash because gtest
// registers the other one as Cases/McpServerStartFake.
TEST(McpServerStartFake, DescriptionsAndSchemasAreKept) {
  zor_test::TempDir dir;
  json schema = {{"type", "object"}, {"properties", {{"q", {{"type", "string"}}}}}};
  auto started = mcp::start_mcp_server(
      no_secrets(),
      fake_server(dir, "d",
                  {{"tool_pages",
                    {{{{"name", "none"}, {"inputSchema", schema}},
                      {{"name", "empty"}, {"description", ""}, {"inputSchema", schema}},
                      {{"name", "said"}, {"description", "Says."}}}}}}),
      RuntimeEnv{}, std::nullopt);
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_EQ(started->tools.size(), 3u);
  // A missing description is replaced by a default, but one that is present and empty stays empty.
  EXPECT_EQ(started->tools[0].description, "MCP tool");
  EXPECT_EQ(started->tools[0].input_schema, schema);
  // The name without the mcp__ prefix is kept as well, since the server knows the tool only by
  // that.
  EXPECT_EQ(started->tools[0].tool_name, "none");
  EXPECT_EQ(started->tools[1].description, "");
  EXPECT_EQ(started->tools[2].description, "Says.");
}

// 10 MiB is far more than a pipe holds. If stderr went into a pipe that nobody read, the server
// would block while writing and never come up.
TEST(McpServerStartFake, StderrIsTheGivenDescriptorAndNeverRead) {
  zor_test::TempDir dir;
  StderrFile err(dir);
  constexpr size_t kBytes = 10 * 1024 * 1024;
  auto started =
      mcp::start_mcp_server(no_secrets(), fake_server(dir, "noisy", {{"stderr_bytes", kBytes}}),
                            RuntimeEnv{}, std::nullopt, {.stderr_fd = err.fd()});
  ASSERT_TRUE(started.has_value()) << started.error();
  // The exact size shows that the output went straight into the file, neither cut nor mixed with
  // other text.
  EXPECT_EQ(std::filesystem::file_size(err.path()), kBytes);
}

// The texts may contain {FAKE}, {TEXT} and {DIR}, because the paths in the temporary directory are
// not known when the table is built.
struct LookupCase {
  std::string name;
  std::string command;
  std::string cwd;
  // Maps a command name to a path. Placeholders are replaced in the values only, not in the keys.
  std::map<std::string, std::string> runtime_paths;
  std::string failure;  // empty: comes up
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class McpServerStartLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(McpServerStartLookup, FindsTheProgramAndFolderOrSaysWhich) {
  const LookupCase& c = GetParam();
  zor_test::TempDir dir;
  std::filesystem::path text_file = dir.write("plain-text", "just words\n");
  // The execute bit lets the file pass as a program, so that the failure comes from the exec
  // itself and not from the lookup.
  std::filesystem::permissions(text_file, std::filesystem::perms::owner_all);
  // Gives a configuration that works; each case then overrides the command and the folder. The
  // script argument stays, so {FAKE} comes up.
  auto config = fake_server(dir, "look", json::object());
  auto replace = [&](std::string s) {
    for (auto [from, to] : {std::pair<std::string, std::string>{"{FAKE}", FAKE_MCP_SERVER},
                            {"{TEXT}", text_file.string()},
                            {"{DIR}", dir.path().string()}}) {
      // Searches from the start again after each replacement, so an inserted path must not contain
      // its own placeholder or the loop would not end.
      for (size_t at = s.find(from); at != std::string::npos; at = s.find(from))
        s.replace(at, from.size(), to);
    }
    return s;
  };
  config.command = replace(c.command);
  config.cwd = replace(c.cwd);
  RuntimeEnv env;
  for (const auto& [k, v] : c.runtime_paths) env.runtime_paths[k] = replace(v);
  auto started = mcp::start_mcp_server(no_secrets(), config, env, std::nullopt);
  if (c.failure.empty()) {
    EXPECT_TRUE(started.has_value()) << started.error();
  } else {
    ASSERT_FALSE(started.has_value());
    // The expected text goes through the same replacement, since some failures name a path in the
    // temporary directory.
    EXPECT_EQ(started.error(), replace(c.failure));
  }
}

// The cases fix the order of the checks: first the configuration, then the program, then the
// folder, and last the exec. With both an unknown program and a bad folder, only the program is
// reported. Command and folder are trimmed before use and in the messages, and a folder of blanks
// counts as none. If a mapped path is missing, the message shows the command as configured and not
// the path.
INSTANTIATE_TEST_SUITE_P(
    Cases, McpServerStartLookup,
    testing::Values(
        LookupCase{"PaddedUnknownCommandIsShownTrimmed",
                   "  no-such-program-x  ",
                   "",
                   {},
                   "command 'no-such-program-x' could not be resolved: cannot find binary path"},
        LookupCase{"PaddedKnownCommandIsTrimmed", "  {FAKE}\t", "", {}, ""},
        LookupCase{"RuntimePathsMapTheName", " fake ", "", {{"fake", "{FAKE}"}}, ""},
        LookupCase{"AMappedPathThatIsMissingShowsTheCommand",
                   "fake",
                   "",
                   {{"fake", "{DIR}/gone/fake"}},
                   "command 'fake' could not be resolved: cannot find binary path"},
        LookupCase{"AnUnknownProgramWithABadFolderReportsTheProgram",
                   "no-such-program-x",
                   "/no/such/folder",
                   {},
                   "command 'no-such-program-x' could not be resolved: cannot find binary path"},
        LookupCase{"ABadFolderAloneGivesItsText",
                   "{FAKE}",
                   "  {DIR}/missing  ",
                   {},
                   "working directory does not exist: {DIR}/missing"},
        LookupCase{
            "AFileIsNoFolder", "{FAKE}", "{TEXT}", {}, "working directory does not exist: {TEXT}"},
        LookupCase{"ABlankFolderIsNone", "{FAKE}", "   ", {}, ""},
        LookupCase{"AnExistingFolderIsUsed", "{FAKE}", "{DIR}", {}, ""},
        LookupCase{"ATextFileWithTheExecuteBit",
                   "{TEXT}",
                   "",
                   {},
                   "failed to start MCP server: Exec format error"},
        LookupCase{
            "AConfigurationCheckFailsFirst", "", "", {}, "MCP server 'Fake look' has no command"}),
    [](const testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

// Compares the whole tool list in the order the server sends it, so another release of the npm
// package with other tools changes the expected list.
TEST(McpServerStartReal, ServerEverythingComesUpWithEveryToolItLists) {
  auto started = mcp::start_mcp_server(no_secrets(), npm_server("everything", "server-everything"),
                                       RuntimeEnv{}, std::nullopt);
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(started->server_name, "mcp-servers/everything");
  EXPECT_EQ(started->server_version, "2.0.0");
  std::vector<std::string> names;
  for (const auto& t : started->tools) names.push_back(t.tool_name);
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "echo", "get-annotated-message", "get-env", "get-resource-links",
                "get-resource-reference", "get-structured-content", "get-sum", "get-tiny-image",
                "gzip-file-as-resource", "toggle-simulated-logging", "toggle-subscriber-updates",
                "trigger-long-running-operation", "simulate-research-query"}));
  // The name offered to the model carries the server id from the configuration, not the name the
  // server reports.
  EXPECT_EQ(started->tools[0].name, "mcp__everything__echo");
}

// Looser than the test above: it asks only that the server gives a name and lists read_text_file,
// the tool that the routing test calls.
TEST(McpServerStartReal, ServerFilesystemComesUpOnATempFolder) {
  zor_test::TempDir dir;
  auto started = mcp::start_mcp_server(no_secrets(),
                                       npm_server("fs", "server-filesystem", {dir.path().string()}),
                                       RuntimeEnv{}, std::nullopt);
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_TRUE(started->server_name.has_value());
  bool has_read = false;
  for (const auto& t : started->tools) has_read = has_read || t.tool_name == "read_text_file";
  EXPECT_TRUE(has_read);
}

}  // namespace server_start_test
}  // namespace tarn_test_mcp
