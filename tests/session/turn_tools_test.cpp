// Tool calls through whole session turns: the fake provider (real HTTP) asks for a tool, the
// host adapters of the turn answer, and the next request carries the tool's output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "help/help_index.h"
#include "infra/file_locations.h"
#include "ipc/event_payloads.h"
#include "llm/openai_compat.h"
#include "session/adapters/approval.h"
#include "session/turn_run.h"
#include "session_fixture.h"
#include "support/fake_provider_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json/text_reader.h"

namespace tarn_agent::session {
namespace turn_tools_test {

class TurnTools : public testing::SessionFixture {
 protected:
  explicit TurnTools(program::AppStateParts parts = {}) : SessionFixture(std::move(parts)) {
    settings_.work_roots = {root_.path().string()};
  }

  // One tool call, then a closing answer.
  void script_tool_call(const std::string& name, const nlohmann::json& arguments) {
    nlohmann::json script = {
        {"replies",
         {{{"events",
            {{{"tool_call",
               {{"index", 0}, {"id", "call_0"}, {"name", name}, {"arguments", arguments.dump()}}}},
             {{"finish_reason", "tool_calls"}}}}},
          {{"events", {{{"text", "done"}}, {{"finish_reason", "stop"}}}}}}}};
    ASSERT_TRUE(provider_.set_script(script.dump()));
  }
  void start(const std::string& text) {
    auto client = zor_core::llm::new_openai_client(
        zor_core::llm::LlmConfig{provider_.base_url(), "key", "m1", false});
    ASSERT_TRUE(client.has_value());
    std::shared_ptr<const zor_core::llm::OpenAiCompatClient> shared = client.value();
    auto started = state_.sessions.map.start_turn(
        conv_id_, text,
        [&] {
          return SessionContext{
              app_,   services_, shared, conv_id_, settings_, nullptr, configured_context_window,
              nullptr};
        },
        run_session_turn);
    ASSERT_TRUE(started.has_value()) << started.error();
  }
  // The call id the page is asked about.
  std::string approval_key(size_t n = 1) {
    auto payload = zor_core::json::parse_value(app_->wait_for("tool:approval", n));
    EXPECT_TRUE(payload.has_value());
    return payload.has_value() ? payload.value()["call_id"].get<std::string>() : "";
  }
  void finish(size_t n = 1) {
    app_->wait_for("chat:done", n);
    while (!state_.sessions.map.busy_conversations().empty()) std::this_thread::yield();
  }
  // The names of the tools the first request offered.
  std::vector<std::string> offered_tools() {
    std::vector<std::string> names;
    auto requests = provider_.requests();
    if (requests.empty()) return names;
    auto body = zor_core::json::parse_value(requests[0]["body"].get<std::string>());
    EXPECT_TRUE(body.has_value());
    if (!body.has_value()) return names;
    for (const auto& tool : body.value()["tools"]) {
      names.push_back(tool["function"]["name"].get<std::string>());
    }
    return names;
  }
  // The text of the tool message the second request carried.
  std::string tool_message() {
    auto requests = provider_.requests();
    EXPECT_EQ(requests.size(), 2u);
    if (requests.size() < 2) return "";
    auto body = zor_core::json::parse_value(requests[1]["body"].get<std::string>());
    EXPECT_TRUE(body.has_value());
    for (const auto& message : body.value()["messages"]) {
      if (message["role"] == "tool") return message["content"].get<std::string>();
    }
    return "";
  }

  zor_test::TempDir root_;
  zor_test::FakeProviderProcess provider_;
  infra::settings::Settings settings_;
};

TEST_F(TurnTools, AnAllowedWriteFileRunsAndARefusedOneDoesNot) {
  size_t turn = 0;
  for (bool allow : {true, false}) {
    SCOPED_TRACE(allow);
    ++turn;
    const auto file = root_.path() / (allow ? "allowed.txt" : "refused.txt");
    script_tool_call("write_file", {{"path", file.string()}, {"content", "こんにちは"}});
    start("write it");
    const std::string key = approval_key(turn);
    EXPECT_EQ(key, conv_id_ + "/call_0");
    respond_tool_approval(*app_, state_.sessions.approvals, key, allow);
    finish(turn);
    if (allow) {
      EXPECT_EQ(zor_test::read_file_bytes(file), "こんにちは");
      EXPECT_EQ(tool_message().find("ユーザーが実行を承認しませんでした"), std::string::npos);
    } else {
      EXPECT_FALSE(std::filesystem::exists(file));
      EXPECT_EQ(tool_message(), "ユーザーが実行を承認しませんでした");
    }
  }
}

TEST_F(TurnTools, ExecRunsThroughTheTurnWhenEnabled) {
  settings_.exec_enabled = true;
  script_tool_call(
      "exec",
      {{"program", "/bin/echo"}, {"args", {"from", "the turn"}}, {"cwd", root_.path().string()}});
  start("run it");
  respond_tool_approval(*app_, state_.sessions.approvals, approval_key(), true);
  finish();
  EXPECT_EQ(tool_message(), "$ /bin/echo from the turn (exit 0)\nfrom the turn\n");
}

// The agent's settings edit through a whole turn, against the application state of the fixture:
// the approved edit goes through the save procedure (file, memory, the page told), a refused or a
// bad one changes nothing.
TEST_F(TurnTools, EditSettingsThroughATurnSavesTheFileAndTellsThePage) {
  struct Case {
    nlohmann::json patch;
    bool allow;
    std::string tool_message_prefix;
    std::string theme_after;
  };
  const Case cases[] = {
      {{{"theme", "light"}}, true, "アプリ全体の設定を更新しました", "light"},
      {{{"max_rounds", "x"}}, true, "error: invalid settings: ", "light"},
      {{{"theme", "dark"}}, false, "ユーザーが実行を承認しませんでした", "light"},
  };
  const auto file = state_.paths.settings_json_path();
  size_t turn = 0;
  size_t updates = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch.dump());
    ++turn;
    const std::string before = std::filesystem::exists(file) ? zor_test::read_file_bytes(file) : "";
    script_tool_call("edit_settings", {{"settings", c.patch}});
    start("change the settings");
    respond_tool_approval(*app_, state_.sessions.approvals, approval_key(turn), c.allow);
    finish(turn);
    EXPECT_EQ(tool_message().rfind(c.tool_message_prefix, 0), 0u) << tool_message();
    EXPECT_EQ(state_.settings.copy().theme, c.theme_after);
    const bool saved = c.tool_message_prefix == "アプリ全体の設定を更新しました";
    size_t now = 0;
    for (const auto& e : app_->emitted()) now += e.event == "settings:updated";
    EXPECT_EQ(now, updates + (saved ? 1 : 0));
    updates = now;
    if (!saved) {
      EXPECT_EQ(zor_test::read_file_bytes(file), before);
      continue;
    }
    auto written = zor_core::json::parse_value(zor_test::read_file_bytes(file));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ((*written)["theme"], "light");
    EXPECT_EQ(app_->wait_for("settings:updated", now),
              ipc::settings_updated_payload(state_.settings.copy()));
  }
}

// The application state holds the help index opened on the help.db of this build.
class TurnHelp : public TurnTools {
 protected:
  TurnHelp() : TurnTools(parts_with_help()) {}
  static program::AppStateParts parts_with_help() {
    program::AppStateParts parts;
    auto index = zor_core::help::HelpIndex::open(ZOR_HELP_DB);
    EXPECT_TRUE(index.has_value()) << index.error().message;
    if (index.has_value()) parts.help_index = std::move(index.value());
    return parts;
  }
};

TEST_F(TurnHelp, ATurnOffersHelpAndAnswersFromTheHelpImage) {
  ASSERT_NE(state_.tools.help_index, nullptr);
  script_tool_call("help", {{"query", "search_files"}});
  start("how do I read a help section?");
  finish();
  EXPECT_THAT(offered_tools(), ::testing::Contains("help"));
  auto expected = state_.tools.help_index->help_search("search_files", 1);
  ASSERT_TRUE(expected.has_value());
  ASSERT_FALSE(expected->empty());
  EXPECT_EQ(tool_message().rfind((*expected)[0].text, 0), 0u) << tool_message();
}

TEST_F(TurnTools, WithoutAHelpIndexNoHelpToolIsOffered) {
  script_tool_call("help", {{"query", "exec"}});
  start("help?");
  finish();
  const auto names = offered_tools();
  EXPECT_THAT(names, ::testing::Contains("read_file"));
  EXPECT_THAT(names, ::testing::Not(::testing::Contains("help")));
}

// A windows-1252 page on the program's own fetch path: a proxy of the environment (on
// loopback, serving the public address it is asked for itself), the charset label, fetch_url's
// text view and the tool message of the next request. The five bytes windows-1252 leaves
// undefined reach the model as the C1 controls of the same value.
TEST_F(TurnTools, AWindows1252PageReachesTheModelWithItsC1Controls) {
  httplib::Server proxy;
  std::vector<std::string> asked;
  proxy.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    asked.push_back(req.target);
    res.set_content("caf\xE9 \x81\x8D\x8F\x90\x9D \x80\x9F", "text/plain; charset=iso-8859-1");
  });
  const int port = proxy.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { proxy.listen_after_bind(); });
  zor_test::ScopedEnv http_proxy("http_proxy", "http://127.0.0.1:" + std::to_string(port));
  // The fake provider is reached directly.
  zor_test::ScopedEnv no_proxy("no_proxy", "127.0.0.1");
  zor_test::ScopedEnv upper_no_proxy("NO_PROXY", std::nullopt);
  zor_test::ScopedEnv all_proxy("all_proxy", std::nullopt);
  zor_test::ScopedEnv upper_all_proxy("ALL_PROXY", std::nullopt);
  script_tool_call("fetch_url", {{"url", "http://93.184.216.34/latin1"}});
  start("read it");
  finish();
  while (!proxy.is_running()) std::this_thread::yield();
  proxy.stop();
  serving.join();
  EXPECT_EQ(asked, (std::vector<std::string>{"http://93.184.216.34/latin1"}));
  EXPECT_EQ(tool_message(), "café \u0081\u008D\u008F\u0090\u009D €\u0178");
}

}  // namespace turn_tools_test
}  // namespace tarn_agent::session
