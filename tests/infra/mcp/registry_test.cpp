/*
 * Drives an McpRegistry through connect_mcp_servers with fake server processes and checks what a
 * caller sees afterwards: statuses, tool entries, routed calls, log lines and leftover processes.
 * The fakes answer from scripts written into the test's TempDir, so the directory is declared
 * before the registry and outlives it. Where timing matters, a Gate stops a server inside its
 * initialize while the connecting runs on another thread. Tests that look for leftover processes
 * read the pid from a file named in the script.
 */
#include "infra/mcp/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "mcp_test_support.h"
#include "support/log_capture.h"
#include "support/process_group.h"

namespace tarn_test_mcp {
namespace registry_test {

using mcp::McpRegistry;
using mcp::McpServerState;
using mcp::McpServerStatus;
using nlohmann::json;

// A listing entry with the least a tool needs here: a name and a schema that accepts any object.
json tool(const std::string& name) {
  return {{"name", name}, {"inputSchema", {{"type", "object"}}}};
}

// A FIFO that holds the fake server in its initialize until the test lets it go. open() returns
// once the server is waiting in it; release() lets it answer.
class Gate {
 public:
  // The FIFO has to exist before a server is started with its path in the script, so it is made
  // here and not in wait_until_held().
  explicit Gate(const zor_test::TempDir& dir, const std::string& name) : path_(dir.path() / name) {
    ::mkfifo(path_.c_str(), 0600);
  }
  ~Gate() { release(); }
  std::string path() const { return path_.string(); }
  // Opening a FIFO for writing blocks, with no time limit, until a reader has it open, so the
  // servers must be connected on another thread. O_CLOEXEC keeps child processes from inheriting
  // the write end, which would hold the server even after release().
  void wait_until_held() { fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC); }
  void release() {
    // No byte is written: closing the write end gives the server end of file, which ends its wait.
    // Setting fd_ to -1 makes a second release(), such as the destructor's, do nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Turns the list into "id=state" strings in list order, so one comparison covers both the order
// and the states.
std::vector<std::string> states(const std::vector<McpServerStatus>& list) {
  std::vector<std::string> out;
  for (const auto& s : list)
    out.push_back(s.id + "=" + std::string(mcp::mcp_server_state_text(s.state)));
  return out;
}

// std::stoi throws on text without a number, so this fits only a server that has already written
// its pid.
pid_t pid_in(const std::filesystem::path& file) {
  return std::stoi(zor_test::read_file_bytes(file));
}

// Servers are started one after another in list order: while one is held in its initialize, those
// behind it are still stopped. The two gates make each intermediate state stand still while it is
// read.
TEST(McpRegistry, AWatcherSeesEachServerGoThroughItsStates) {
  zor_test::LogCapture logs;
  zor_test::TempDir dir;
  Gate gate_a(dir, "gate-a"), gate_b(dir, "gate-b");
  auto disabled = fake_server(dir, "c", json::object());
  disabled.enabled = false;
  std::vector<McpServerConfig> servers{
      fake_server(dir, "a",
                  {{"gate", gate_a.path()}, {"tool_pages", {{tool("one"), tool("two")}}}}),
      fake_server(dir, "b",
                  {{"gate", gate_b.path()},
                   {"initialize", {{"error", {{"code", 1}, {"message", "refused"}}}}}}),
      disabled, fake_server(dir, "d", json::object())};
  McpRegistry registry(memory_store());
  // The connecting needs its own thread because it blocks at the gates. The thread is declared
  // after the registry and the servers it refers to, so its joining destructor runs before they go
  // away.
  std::jthread run(
      [&] { mcp::connect_mcp_servers(registry, servers, RuntimeEnv{}, std::nullopt); });

  gate_a.wait_until_held();
  // The status list follows the configurations, so servers not yet reached and the disabled one
  // are listed as stopped too.
  EXPECT_EQ(states(mcp::mcp_status_list(servers, registry)),
            (std::vector<std::string>{"a=connecting", "b=stopped", "c=stopped", "d=stopped"}));
  gate_a.release();
  // Once b is held, a must be finished, because b is started only after it. No waiting by time is
  // needed.
  gate_b.wait_until_held();
  EXPECT_EQ(states(mcp::mcp_status_list(servers, registry)),
            (std::vector<std::string>{"a=ready", "b=connecting", "c=stopped", "d=stopped"}));
  gate_b.release();
  run.join();

  auto list = mcp::mcp_status_list(servers, registry);
  EXPECT_EQ(states(list), (std::vector<std::string>{"a=ready", "b=error", "c=stopped", "d=ready"}));
  EXPECT_EQ(list[0], (McpServerStatus{"a", McpServerState::kReady, "fake-mcp", "1.2.3", 2, {}}));
  // The server's own error message follows a fixed prefix, and the name, version and tool count
  // stay empty.
  EXPECT_EQ(
      list[1],
      (McpServerStatus{"b", McpServerState::kError, {}, {}, 0, "MCP initialize failed: refused"}));
  EXPECT_EQ(list[2], McpServerStatus::stopped("c"));
  ASSERT_EQ(logs.count(zor_core::log::Level::kWarn, "MCP server connection failed"), 1u);
  for (const auto& event : logs.events()) {
    if (event.message != "MCP server connection failed") continue;
    // Whatever precedes the level in the formatted line is left out of the comparison.
    std::string line = zor_core::log::format_line(event);
    EXPECT_EQ(line.substr(line.find("WARN")),
              "WARN tarn_agent::infra::mcp: MCP server connection failed server_id=\"b\" "
              "error=\"MCP initialize failed: refused\"\n");
  }
  // Only the running servers offer tools.
  std::vector<std::string> names;
  for (const auto& entry : mcp::mcp_tool_entries(registry)) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"mcp__a__one", "mcp__a__two"}));
}

// The set carries the names already given from call to call; without it "search" would come back
// unchanged each time. The suffix counts towards the limit: 70 characters are cut to 64 the first
// time, then to 62 plus "_2", again 64.
TEST(McpRegistry, UniqueToolNamesCountUpAndStayWithin64Characters) {
  std::set<std::string> used;
  EXPECT_EQ(mcp::unique_tool_name("search", used), "search");
  EXPECT_EQ(mcp::unique_tool_name("search", used), "search_2");
  EXPECT_EQ(mcp::unique_tool_name("search", used), "search_3");
  const std::string long_name(70, 'x');
  EXPECT_EQ(mcp::unique_tool_name(long_name, used), std::string(64, 'x'));
  EXPECT_EQ(mcp::unique_tool_name(long_name, used), std::string(62, 'x') + "_2");
}

// Names are given out in route order, not in configuration order. The ids "x" and "_x_" both lead
// to mcp__x__search; "_x_" sorts first and gets it, so "x" ends up with the "_2" although it was
// configured first.
TEST(McpRegistry, EntriesAreSortedByRouteAndNamedUniquely) {
  zor_test::TempDir dir;
  std::string long_name(70, 'n');
  std::vector<McpServerConfig> servers{
      fake_server(dir, "x", {{"tool_pages", {{tool("search")}}}}),
      fake_server(dir, "_x_", {{"tool_pages", {{tool("search")}}}}),
      fake_server(dir, "a",
                  {{"tool_pages", {{tool("search"), tool(long_name), tool(long_name + "2")}}}}),
      fake_server(dir, "b", {{"tool_pages", {{tool("search")}}}})};
  servers[1].skip_approval_all = true;
  McpRegistry registry(memory_store());
  mcp::connect_mcp_servers(registry, servers, RuntimeEnv{}, std::nullopt);
  auto entries = mcp::mcp_tool_entries(registry);
  std::vector<std::string> got;
  for (const auto& e : entries) {
    // The route is the server id, a NUL and the tool name; cutting it at the NUL leaves the id.
    got.push_back(e.route.substr(0, e.route.find('\0')) + "|" + e.name +
                  (e.skip_approval ? "|skip" : ""));
  }
  // The prefix mcp__a__ has 8 characters, so 56 of the 70 fit into 64. The second long tool
  // differs only in its 71st character, is cut to the same text and needs a suffix.
  std::string cut = "mcp__a__" + std::string(56, 'n');
  EXPECT_EQ(got, (std::vector<std::string>{"_x_|mcp__x__search|skip", "a|" + cut,
                                           "a|" + cut.substr(0, 62) + "_2", "a|mcp__a__search",
                                           "b|mcp__b__search", "x|mcp__x__search_2"}));
  // The length is passed because the literal would otherwise end at its NUL: 1 + 1 + 6 characters
  // make 8.
  EXPECT_EQ(entries[3].route, std::string("a\0search", 8));
  EXPECT_EQ(entries[3].input_schema, json({{"type", "object"}}));
}

// The list given to a run replaces the former servers and is not added to them, so an empty one
// stops them all.
TEST(McpRegistry, AnEmptyListStopsEverythingAndLeavesNoStatus) {
  zor_test::become_subreaper();
  zor_test::TempDir dir;
  // The helper process forked by the fake makes the later check cover the server's descendants and
  // not just the server.
  auto server =
      fake_server(dir, "f", {{"fork_helper", true}, {"pid_file", (dir.path() / "pid").string()}});
  McpRegistry registry(memory_store());
  mcp::connect_mcp_servers(registry, {server}, RuntimeEnv{}, std::nullopt);
  ASSERT_EQ(registry.statuses().at("f").state, McpServerState::kReady);
  mcp::connect_mcp_servers(registry, {}, RuntimeEnv{}, std::nullopt);
  EXPECT_TRUE(registry.statuses().empty());
  EXPECT_TRUE(mcp::mcp_tool_entries(registry).empty());
  // Checked while the registry is still alive, so the stop is the work of the second run and not
  // of the registry's destructor.
  EXPECT_TRUE(zor_test::process_group_gone(pid_in(dir.path() / "pid")));
  EXPECT_EQ(states(mcp::mcp_status_list({server}, registry)),
            (std::vector<std::string>{"f=stopped"}));
  EXPECT_EQ(registry.route_tool_call(std::string("f\0echo", 6), "{}", {}).output,
            "error: MCP server 'f' is not connected");
}

// The second run begins while the first is held in the middle of a start. It may or may not have
// got into connect_mcp_servers when the gate opens; the expected end is the same.
TEST(McpRegistry, ConcurrentRunsEndWithTheLastFinishedRunsServersOnly) {
  zor_test::become_subreaper();
  zor_test::TempDir dir;
  Gate gate(dir, "gate");
  auto first = fake_server(dir, "first",
                           {{"gate", gate.path()}, {"pid_file", (dir.path() / "pid").string()}});
  auto second = fake_server(dir, "second", json::object());
  McpRegistry registry(memory_store());
  std::jthread run_first(
      [&] { mcp::connect_mcp_servers(registry, {first}, RuntimeEnv{}, std::nullopt); });
  gate.wait_until_held();  // the first run is in the middle of its start
  std::jthread run_second(
      [&] { mcp::connect_mcp_servers(registry, {second}, RuntimeEnv{}, std::nullopt); });
  gate.release();
  run_first.join();
  run_second.join();
  auto statuses = registry.statuses();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses.begin()->first, "second");
  EXPECT_EQ(statuses.begin()->second.state, McpServerState::kReady);
  std::vector<std::string> routes;
  for (const auto& e : mcp::mcp_tool_entries(registry)) routes.push_back(e.route);
  EXPECT_TRUE(routes.empty());  // the fake's default listing is empty
  // The lengths count the NUL: "first" and "echo" make 5 + 1 + 4 = 10, "second" and "echo" 11.
  EXPECT_EQ(registry.route_tool_call(std::string("first\0echo", 10), "{}", {}).failure,
            "MCP server is not connected");
  // The call works although the server listed no tools, so routing does not depend on the listing.
  // The fake's echo returns its arguments.
  EXPECT_EQ(registry.route_tool_call(std::string("second\0echo", 11), R"({"k":1})", {}).output,
            R"({"k":1})");
  // The pid file belongs to the first server, which has to be gone although it was let go and
  // could finish its start.
  EXPECT_TRUE(zor_test::process_group_gone(pid_in(dir.path() / "pid")));
}

TEST(McpRegistry, ASecondServerWithTheSameIdIsNotStartedAndOneStatusIsListed) {
  zor_test::LogCapture logs;
  zor_test::TempDir dir;
  std::vector<McpServerConfig> servers{fake_server(dir, "d1", {{"tool_pages", {{tool("a")}}}}),
                                       fake_server(dir, "d2",
                                                   {{"pid_file", (dir.path() / "second").string()},
                                                    {"tool_pages", {{tool("b"), tool("c")}}}})};
  // The shared id is set only now because fake_server names the script file after the id; with
  // equal ids the second script would overwrite the first.
  for (auto& server : servers) server.id = "d";
  McpRegistry registry(memory_store());
  mcp::connect_mcp_servers(registry, servers, RuntimeEnv{}, std::nullopt);
  // Two configurations give one status, and its single tool shows that it comes from the first.
  EXPECT_EQ(
      mcp::mcp_status_list(servers, registry),
      (std::vector<McpServerStatus>{{"d", McpServerState::kReady, "fake-mcp", "1.2.3", 1, {}}}));
  std::vector<std::string> names;
  for (const auto& entry : mcp::mcp_tool_entries(registry)) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"mcp__d__a"}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "second"));
  std::vector<std::string> warned;
  for (const auto& event : logs.events()) {
    // Field 0 is the server id and field 1 the error text.
    if (event.message == "MCP server connection failed") warned.push_back(event.fields.at(1).value);
  }
  EXPECT_EQ(warned, (std::vector<std::string>{"MCP server ID 'd' is duplicated"}));
}

TEST(McpRegistry, AServerThatExitsOnItsOwnFailsItsCallAtOnceAndBecomesAnError) {
  zor_test::become_subreaper();
  zor_test::TempDir dir;
  std::vector<McpServerConfig> servers{fake_server(dir, "x",
                                                   {{"fork_helper", true},
                                                    {"pid_file", (dir.path() / "pid").string()},
                                                    {"tool_pages", {{tool("die")}}},
                                                    {"calls", {{"die", {{"exit", 4}}}}}})};
  // The limit is far above what the call needs, so a server exit noticed only by timing out would
  // give a different text.
  McpRegistry registry(memory_store(), mcp::McpLimits{.call_limit = std::chrono::seconds(120)});
  mcp::connect_mcp_servers(registry, servers, RuntimeEnv{}, std::nullopt);
  ASSERT_EQ(mcp::mcp_status_list(servers, registry)[0].state, McpServerState::kReady);
  auto result = registry.route_tool_call(std::string("x\0die", 5), "{}", {});
  EXPECT_EQ(result.output, "error: MCP tool call failed: MCP server exited (exit code 4)");
  // The status turns to an error without another connect run; the exit itself is enough.
  EXPECT_EQ(mcp::mcp_status_list(servers, registry),
            (std::vector<McpServerStatus>{
                McpServerStatus::failed("x", "MCP server exited (exit code 4)")}));
  EXPECT_TRUE(zor_test::process_group_gone(pid_in(dir.path() / "pid")));
}

// No registry is involved: the returned status describes a server that has already been stopped
// when the call returns.
TEST(McpRegistry, TheConnectionTestStartsOnceAndStopsAgain) {
  zor_test::become_subreaper();
  zor_test::TempDir dir;
  auto server = fake_server(
      dir, "t", {{"pid_file", (dir.path() / "pid").string()}, {"tool_pages", {{tool("a")}}}});
  server.enabled = false;  // the test starts it all the same
  EXPECT_EQ(mcp::test_mcp_server_once(no_secrets(), server, RuntimeEnv{}),
            (McpServerStatus{"t", McpServerState::kReady, "fake-mcp", "1.2.3", 1, {}}));
  EXPECT_TRUE(zor_test::process_group_gone(pid_in(dir.path() / "pid")));
  server.command = "no-such-program-x";
  EXPECT_EQ(mcp::test_mcp_server_once(no_secrets(), server, RuntimeEnv{}).error,
            "command 'no-such-program-x' could not be resolved: cannot find binary path");
}

}  // namespace registry_test
}  // namespace tarn_test_mcp
