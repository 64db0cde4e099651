/*
 * Sends the status and trial commands through the real dispatcher and compares the JSON they reply
 * with. The registry of running servers and the list of configured servers are filled separately,
 * so a test can make the two disagree and see which one a reply follows. Trials get their
 * configuration as JSON, which lets a test break one field of an otherwise working server. Each
 * command is waited for through a future before the next step of the test runs.
 */
#include "commands/settings/mcp_status_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include "infra/mcp/registry.h"
#include "infra/settings/settings_codec.h"
#include "infra/worker_pool.h"
#include "main/dispatcher.h"
#include "mcp_test_support.h"
#include "program/app_state.h"
#include "support/store_files.h"
#include "util/json/text_reader.h"

namespace tarn_agent::commands::settings {
namespace mcp_status_commands_test {
using ipc::CallReply;
using nlohmann::json;
using tarn_test_mcp::fake_server;
using tarn_test_mcp::npm_server;

json tool(const std::string& name) {
  return {{"name", name}, {"inputSchema", {{"type", "object"}}}};
}

// The configuration as the page sends it.
json config_json(const infra::mcp::McpServerConfig& c) {
  // Goes through the codec's own text, so the field names and forms are those the codec writes,
  // and the result can be altered field by field before a trial.
  return *zor_core::json::parse_value(zor_core::json::to_text(c));
}

// Replies are compared as text, so the order of the keys matters here. The id goes in unescaped
// and must hold no quote or backslash.
std::string stopped(const std::string& id) {
  return R"({"id":")" + id +
         R"(","state":"stopped","server_name":null,"server_version":null,"tool_count":0,"error":null})";
}

class McpStatusCommands : public testing::Test {
 protected:
  McpStatusCommands()
      : state_(infra::DataPaths::in(dir_.path()),
               std::make_shared<zor_core::store::Store>(zor_test::open_test_store(dir_.path())),
               nullptr, tarn_test_mcp::memory_store()),
        app_(std::make_shared<ipc::RecordingAppHandle>()) {}

  // The value's JSON text, or "error: " and the rejection.
  std::string reply_of(std::string name, json args = json::object()) {
    // The lambda shares ownership because a std::promise can only be moved. This local pointer
    // also keeps the promise alive until the function ends, so a command that never replies makes
    // get() wait instead of throwing broken_promise.
    auto promise = std::make_shared<std::promise<CallReply>>();
    auto future = promise->get_future();
    ipc::Call call{std::move(name), std::move(args), app_,
                   ipc::ReplySender([promise](CallReply r) { promise->set_value(std::move(r)); })};
    EXPECT_TRUE(main::invoke_handler(call, pool_, state_));
    CallReply reply = future.get();
    // Folding both kinds into one string lets a plain comparison with JSON text also prove that
    // the reply was no rejection.
    return reply.kind == CallReply::Kind::kValue ? reply.text : "error: " + reply.text;
  }
  std::string trial(const json& config) {
    return reply_of("test_mcp_server", {{"config", config}});
  }
  // Changes the settings list only. A test that wants a server running has to connect it to the
  // registry itself.
  void configure(std::vector<infra::mcp::McpServerConfig> servers) {
    state_.settings.update(
        [&](infra::settings::Settings& s) { s.mcp_servers = std::move(servers); });
  }

  // Declared before state_, whose construction opens the store in this directory. pool_ comes last
  // and is therefore destroyed first, while the state its jobs use still exists.
  zor_test::TempDir dir_;
  program::AppState state_;
  std::shared_ptr<ipc::RecordingAppHandle> app_;
  infra::WorkerPool pool_{2};
};

TEST_F(McpStatusCommands, StatusesFollowTheSettingsListNotTheRegistry) {
  EXPECT_EQ(reply_of("get_mcp_statuses"), "[]");

  auto live = fake_server(dir_, "live", {{"tool_pages", {{tool("a"), tool("b")}}}});
  auto gone = fake_server(dir_, "gone", json::object());
  infra::mcp::connect_mcp_servers(*state_.mcp.global, {live, gone}, {}, std::nullopt);
  auto off = fake_server(dir_, "off", json::object());
  off.enabled = false;
  // "gone" is running but no longer configured; "off" is configured but disabled.
  configure({off, live});
  // The order is that of the settings, "off" before "live", and "gone" is absent although it is
  // connected. The count of 2 comes from the tools "a" and "b".
  EXPECT_EQ(
      reply_of("get_mcp_statuses"),
      "[" + stopped("off") +
          R"(,{"id":"live","state":"ready","server_name":"fake-mcp","server_version":"1.2.3",)"
          R"("tool_count":2,"error":null}])");
}

TEST_F(McpStatusCommands, ATrialOfARealServerReportsItAndLeavesNothingRunning) {
  // A marker on the command line, so that the server's process can be looked for by name.
  const std::string marker = "trial-marker-" + dir_.path().filename().string();
  auto everything = npm_server("everything", "server-everything", {"stdio", marker});
  everything.enabled = false;  // a trial starts it all the same
  // Parsed instead of compared as text, because the name, version and number of tools belong to
  // the npm package and are checked only by type or as above zero.
  auto reply = zor_core::json::parse_value(trial(config_json(everything)));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["id"], "everything");
  EXPECT_EQ((*reply)["state"], "ready") << reply->dump();
  EXPECT_TRUE((*reply)["server_name"].is_string());
  EXPECT_TRUE((*reply)["server_version"].is_string());
  EXPECT_GT((*reply)["tool_count"].get<int>(), 0);
  EXPECT_TRUE((*reply)["error"].is_null());
  // The reply is sent only once the server has been stopped and reaped.
  // (The bracket keeps pgrep's own shell, whose command line holds the pattern, from matching.)
  EXPECT_NE(
      std::system(("pgrep -f -- '[" + marker.substr(0, 1) + "]" + marker.substr(1) + "' >/dev/null")
                      .c_str()),
      0);
}

TEST_F(McpStatusCommands, AFailedTrialIsAReplyWithTheStartText) {
  auto server = fake_server(dir_, "t", json::object());
  // Left open inside the error string: each case appends its text and the closing quote and brace.
  // An outright rejection would start with "error: " and so fail the comparison.
  const std::string failed = R"({"id":"t","state":"error","server_name":null,)"
                             R"("server_version":null,"tool_count":0,"error":")";
  struct Case {
    const char* name;
    json config;
    std::string error;
  };
  json missing = config_json(server);
  missing["command"] = "no-such-program-x";
  // A NUL would be cut short when the program is spawned, so the start refuses it.
  json nul_command = config_json(server);
  // Cut at the NUL, this would be exactly FAKE_MCP_SERVER, so the expected error shows that the
  // whole string is looked at.
  nul_command["command"] = std::string(FAKE_MCP_SERVER) + std::string(1, '\0') + "x";
  json nul_arg = config_json(server);
  // The length is given because a string built from the bare literal would end at the NUL and hold
  // just "a".
  nul_arg["args"].push_back(std::string("a\0b", 3));
  json nul_env = config_json(server);
  nul_env["env"] = {{"K", std::string("v\0w", 3)}};
  const Case cases[] = {
      {"missing", missing,
       "command 'no-such-program-x' could not be resolved: cannot find binary path"},
      {"nul command", nul_command, "MCP server 'Fake t' contains a NUL byte"},
      {"nul argument", nul_arg, "MCP server 'Fake t' contains a NUL byte"},
      {"nul env", nul_env, "MCP server 'Fake t' env contains a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trial(c.config), failed + c.error + "\"}");
  }
}

TEST_F(McpStatusCommands, ATrialUnderARunningServersIdLeavesItAlone) {
  // Both fakes have the id "live", so the second gets a directory of its own.
  zor_test::TempDir other;
  auto live = fake_server(dir_, "live", {{"tool_pages", {{tool("a")}}}});
  infra::mcp::connect_mcp_servers(*state_.mcp.global, {live}, {}, std::nullopt);
  configure({live});
  const std::string before = reply_of("get_mcp_statuses");
  // Without this check the comparison at the end would also hold for a server that had never
  // started.
  ASSERT_NE(before.find(R"("state":"ready")"), std::string::npos) << before;

  // Two tools against the running server's one: had the trial taken over the entry, the later
  // status would show a different tool_count.
  auto same_id = fake_server(other, "live", {{"tool_pages", {{tool("x"), tool("y")}}}});
  EXPECT_NE(trial(config_json(same_id)).find(R"("state":"ready")"), std::string::npos);
  json broken = config_json(same_id);
  broken["command"] = "no-such-program-x";
  EXPECT_NE(trial(broken).find(R"("state":"error")"), std::string::npos);

  EXPECT_EQ(reply_of("get_mcp_statuses"), before);
  // The registry's own connection still answers.
  auto entries = infra::mcp::mcp_tool_entries(*state_.mcp.global);
  ASSERT_EQ(entries.size(), 1u);
  auto called = state_.mcp.global->route_tool_call(entries[0].route, "{}", {});
  EXPECT_FALSE(called.failure.has_value()) << called.output;
}

}  // namespace mcp_status_commands_test
}  // namespace tarn_agent::commands::settings
