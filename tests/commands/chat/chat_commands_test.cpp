/*
 * Sends commands through main::invoke_handler to a real AppState over a temporary store, with a
 * fake provider process as the model and a recording handle as the page. Turns run on session
 * threads after start_turn has replied, so the tests poll status, events or database rows in yield
 * loops; a condition that never comes true hangs the test instead of failing it. Results are
 * checked in the replies, in the recorded events and sounds, and in the database file.
 */
#include "commands/chat/chat_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "infra/logging.h"
#include "infra/mcp/registry.h"
#include "infra/secrets/memory_credential_store.h"
#include "ipc/app_handle.h"
#include "main/dispatcher.h"
#include "program/app_state.h"
#include "session/adapters/approval.h"
#include "store/conversations.h"
#include "store/projects.h"
#include "support/fake_provider_process.h"
#include "support/scoped_env.h"
#include "support/store_files.h"
#include "support/temp_dir.h"
#include "util/sync.h"

namespace tarn_agent::commands::chat {
namespace chat_commands_test {

namespace fs = std::filesystem;
using nlohmann::json;

class ChatCommands : public testing::Test {
 protected:
  ChatCommands() {
    state_ = std::make_unique<program::AppState>(
        paths_, std::make_shared<zor_core::store::Store>(zor_test::open_test_store(dir_.path())),
        std::make_shared<infra::logging::LogSink>(lines_.first), credentials_);
    // With requires_auth off, start_turn needs no stored key, so the credential store can stay
    // empty.
    state_->settings.update([&](infra::settings::Settings& s) {
      s.provider = "local_llm";
      s.requires_auth = false;
      s.base_url = provider_.base_url();
      s.model = "m";
    });
    app_ = std::make_shared<ipc::RecordingAppHandle>();
    auto conversation = zor_core::store::insert_conversation(*state_->store, "c", std::nullopt);
    // This is an EXPECT because googletest's ASSERT macros cannot be used in a constructor.
    EXPECT_TRUE(conversation);
    conv_ = conversation->id;
  }

  // The sessions' threads reach the state through the handle: let every turn end and its
  // session leave before the state goes.
  ~ChatCommands() override {
    session::retire_sessions(state_->sessions);
    while (state_->sessions.map.size() != 0) std::this_thread::yield();
  }

  // Blocks until the command has replied, so consecutive calls in a test are strictly ordered. The
  // promise is shared because std::promise cannot be copied and the reply closure has to keep it
  // alive on whichever thread answers.
  ipc::CallReply invoke(std::string name, json args) {
    auto promise = std::make_shared<std::promise<ipc::CallReply>>();
    auto future = promise->get_future();
    ipc::Call call{std::move(name), std::move(args), app_,
                   ipc::ReplySender([promise](auto r) { promise->set_value(std::move(r)); })};
    EXPECT_TRUE(main::invoke_handler(call, pool_, *state_));
    return future.get();
  }
  // The reply text of a value; a rejection fails the test.
  std::string value_of(std::string name, json args) {
    ipc::CallReply reply = invoke(std::move(name), std::move(args));
    EXPECT_EQ(reply.kind, ipc::CallReply::Kind::kValue) << reply.text;
    return reply.text;
  }
  std::string rejection_of(std::string name, json args) {
    ipc::CallReply reply = invoke(std::move(name), std::move(args));
    EXPECT_EQ(reply.kind, ipc::CallReply::Kind::kRejection) << reply.text;
    return reply.text;
  }
  // Queries the database file rather than the state's own store object, so a row counts only once
  // it has been committed.
  std::string sql(const std::string& query) {
    return zor_test::sqlite3_shell(dir_.path() / "zor.db", query);
  }
  std::string status() { return value_of("session_status", json::object()); }

  // Has to stay the first member: paths_ is initialised from it, and being destroyed last it keeps
  // the folder in place until the state is gone.
  zor_test::TempDir dir_;
  const tarn_agent::infra::DataPaths paths_ =
      tarn_agent::infra::DataPaths::in(dir_.path() / "local" / tarn_agent::infra::kAppIdentifier);
  zor_test::FakeProviderProcess provider_;
  std::shared_ptr<infra::secrets::MemoryCredentialStore> credentials_ =
      std::make_shared<infra::secrets::MemoryCredentialStore>();
  std::pair<zor_core::sync::Sender<std::string>, zor_core::sync::Receiver<std::string>> lines_ =
      zor_core::sync::unbounded<std::string>();
  std::unique_ptr<program::AppState> state_;
  std::shared_ptr<ipc::RecordingAppHandle> app_;
  // With a single worker, a command that held it until its turn ended would keep the next pooled
  // command waiting.
  infra::WorkerPool pool_{1};
  std::string conv_;
};

// One stalled turn, then quick ones for whatever is queued behind it.
std::string stalled_then_quick(int quick) {
  // The first reply has no finish_reason, so its turn stays open until it is cancelled. With quick
  // = 64 the script holds 65 replies, one for every turn the queue test runs.
  json replies = json::array();
  replies.push_back({{"events", {{{"text", "a"}}, {{"stall", {{"keepalive_ms", 20}}}}}}});
  for (int i = 0; i < quick; ++i) {
    replies.push_back({{"events", {{{"text", "ok"}}, {{"finish_reason", "stop"}}}}});
  }
  return json({{"replies", replies}}).dump();
}

TEST_F(ChatCommands, StartTurnStoresTheMessageAndQueuesUpTo64BehindARunningTurn) {
  ASSERT_TRUE(provider_.set_script(stalled_then_quick(64)));
  // Empty text is accepted and stored: the row reads "user|" because nothing follows the column
  // separator.
  EXPECT_EQ(value_of("start_turn", {{"convId", conv_}, {"text", ""}}), "null");
  EXPECT_EQ(sql("SELECT author, text FROM messages"), "user|");
  while (status() == "[]") std::this_thread::yield();
  // A streaming session has already taken its first request off the queue, so all 64 places are
  // free for the loop below. Filling the queue before this point could make the count off by one.
  EXPECT_EQ(status(), R"([{"conv_id":")" + conv_ + R"(","status":"streaming"}])");

  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(value_of("start_turn", {{"convId", conv_}, {"text", "q"}}), "null") << i;
  }
  EXPECT_EQ(rejection_of("start_turn", {{"convId", conv_}, {"text", "one too many"}}),
            "no available capacity");
  // The refused message leaves no row: 1 running and 64 queued make 65.
  EXPECT_EQ(sql("SELECT count(*) FROM messages WHERE author='user'"), "65");
  // The sound is stopped on every start_turn, the refused one included: 1 + 64 + 1 = 66.
  EXPECT_EQ(app_->sounds(), std::vector<std::string>(66, "stop"));

  // The running turn stops once its first text has arrived (cancelled before any text, it
  // would store no answer); the queued ones run after it.
  const auto streamed = [&] {
    for (const auto& emitted : app_->emitted()) {
      if (emitted.event == "chat:token") return true;
    }
    return false;
  };
  while (!streamed()) std::this_thread::yield();
  EXPECT_EQ(value_of("cancel_turn", {{"convId", conv_}}), "null");
  // One answer is the cancelled turn's streamed "a", the other 64 are the queued turns' "ok".
  while (sql("SELECT count(*) FROM messages WHERE author='assistant'") != "65") {
    std::this_thread::yield();
  }
  EXPECT_EQ(sql("SELECT count(*) FROM messages WHERE author='user'"), "65");
}

// The session is started while no key is needed and is still in its stalled turn when the setting
// changes, which shows that the key is checked on each start_turn and not just when a session is
// created.
TEST_F(ChatCommands, AMissingKeyIsRefusedEvenWithASessionAndStoresNothing) {
  ASSERT_TRUE(provider_.set_script(stalled_then_quick(0)));
  ASSERT_EQ(value_of("start_turn", {{"convId", conv_}, {"text", "first"}}), "null");
  state_->settings.update([](infra::settings::Settings& s) { s.requires_auth = true; });
  // The key is the user's to register: a refusal, not a fault.
  EXPECT_EQ(invoke("start_turn", {{"convId", conv_}, {"text", "second"}}),
            (ipc::CallReply{ipc::CallReply::Kind::kRejection,
                            "APIキーが未登録です。設定画面でキーを登録してください。",
                            ipc::ErrorCode::kRefused}));
  // The refusal comes before the message is stored, yet after the sound is stopped, hence one row
  // but two "stop" entries.
  EXPECT_EQ(sql("SELECT text FROM messages WHERE author='user'"), "first");
  EXPECT_EQ(app_->sounds(), (std::vector<std::string>{"stop", "stop"}));
  EXPECT_EQ(value_of("cancel_turn", {{"convId", conv_}}), "null");
  // Cancelling a conversation that has no session is answered like any other cancel, not rejected.
  EXPECT_EQ(value_of("cancel_turn", {{"convId", "no-session"}}), "null");
}

TEST_F(ChatCommands, SessionCwdIsCheckedStoredAndAnnounced) {
  const fs::path root = dir_.path() / "work";
  fs::create_directories(root / "sub");
  // Creates a file that really exists outside the work root, so that its refusal below is about
  // the root and not about a missing path.
  dir_.write("outside/file", "");
  EXPECT_EQ(value_of("get_session_cwd", {{"convId", conv_}}), "null");
  // Until now there was no folder to report; with one work root set, the conversation falls back
  // to that root in canonical form.
  state_->settings.update([&](infra::settings::Settings& s) { s.work_roots = {root.string()}; });
  EXPECT_EQ(value_of("get_session_cwd", {{"convId", conv_}}),
            json(fs::canonical(root).string()).dump());

  // One case per check: a relative path, an absolute path that does not exist, and an existing
  // path outside the root.
  struct Case {
    std::string path;
    std::string refusal;
  } cases[] = {
      {"work/sub", "パスは絶対パスで指定してください"},
      {(root / "missing").string(), "指定のパスが見つかりません"},
      {(dir_.path() / "outside" / "file").string(), "作業ルートの外へのアクセスは拒否されました"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rejection_of("set_session_cwd", {{"convId", conv_}, {"path", c.path}}), c.refusal)
        << c.path;
  }
  // A refused path must not be announced to the page.
  EXPECT_TRUE(app_->emitted().empty());

  const std::string sub = fs::canonical(root / "sub").string();
  // The path is work/sub/../sub; the reply, the event and the later read must all give the
  // canonical work/sub.
  EXPECT_EQ(value_of("set_session_cwd",
                     {{"convId", conv_}, {"path", (root / "sub" / "..").string() + "/sub"}}),
            json(sub).dump());
  EXPECT_EQ(app_->emitted(),
            (std::vector<ipc::RecordingAppHandle::Emitted>{
                {"session:cwd", json({{"conv_id", conv_}, {"cwd", sub}}).dump()}}));
  EXPECT_EQ(value_of("get_session_cwd", {{"convId", conv_}}), json(sub).dump());
}

// request_tool_approval blocks its caller until an answer arrives, so it runs on a thread of its
// own. The loop waits until the request is registered, because an answer sent earlier would have
// nothing to settle.
TEST_F(ChatCommands, AnApprovalIsAnsweredOnce) {
  auto allowed = std::async(std::launch::async, [this] {
    return session::request_tool_approval(*app_, state_->sessions.approvals, state_->settings,
                                          conv_, "call_0", "write_file", "{}", {});
  });
  while (state_->sessions.approvals.size() == 0) std::this_thread::yield();
  // A pending approval is addressed by conversation id and call id joined with a slash.
  const std::string key = conv_ + "/call_0";
  EXPECT_EQ(value_of("respond_tool_approval", {{"callId", key}, {"allow", true}}), "null");
  // The late answer is accepted without an error but changes nothing: the request still returns
  // true, from the first one.
  EXPECT_EQ(value_of("respond_tool_approval", {{"callId", key}, {"allow", false}}), "null");
  EXPECT_TRUE(allowed.get());
  EXPECT_EQ(state_->sessions.approvals.size(), 0u);
}

// A project's own MCP list: connected once, reused while equal, connected again on a change.
TEST_F(ChatCommands, ProjectRegistryIsReusedWhileItsConfigurationIsEqual) {
  auto inserted = zor_core::store::insert_project(*state_->store, "p", dir_.path().string());
  ASSERT_TRUE(inserted);
  const std::optional<zor_core::store::Project> project = *inserted;
  const fs::path log = dir_.path() / "mcp.log";
  const fs::path script = dir_.write("script.json", json({{"log", log}}).dump());
  infra::settings::Settings settings;
  infra::settings::McpServerConfig server;
  server.id = "f";
  server.name = "f";
  server.enabled = true;
  server.command = FAKE_MCP_SERVER;
  server.args = {"--script", script.string()};
  settings.mcp_servers = {server};
  // Counts connections by the "initialize" request that an MCP client sends once when it connects,
  // as found in the fake server's log.
  auto starts = [&] {
    const std::string lines = zor_test::read_file_bytes(log);
    size_t count = 0;
    for (size_t at = lines.find("\"initialize\""); at != std::string::npos;
         at = lines.find("\"initialize\"", at + 1)) {
      ++count;
    }
    return count;
  };

  // Without a project, or with the flag false, the global registry is returned and no server is
  // started.
  EXPECT_EQ(
      app::mcp_registry_for(state_->mcp, state_->runtimes.workspace, std::nullopt, true, settings),
      state_->mcp.global);
  EXPECT_EQ(
      app::mcp_registry_for(state_->mcp, state_->runtimes.workspace, project, false, settings),
      state_->mcp.global);
  EXPECT_EQ(starts(), 0u);

  auto first =
      app::mcp_registry_for(state_->mcp, state_->runtimes.workspace, project, true, settings);
  EXPECT_NE(first, state_->mcp.global);
  EXPECT_EQ(first->statuses().at("f").state, infra::mcp::McpServerState::kReady);
  EXPECT_EQ(app::mcp_registry_for(state_->mcp, state_->runtimes.workspace, project, true, settings),
            first);
  EXPECT_EQ(starts(), 1u);

  // Changing an approval flag is enough for a new connection, although the server's command and
  // arguments are the same.
  settings.mcp_servers[0].skip_approval_all = true;
  auto changed =
      app::mcp_registry_for(state_->mcp, state_->runtimes.workspace, project, true, settings);
  EXPECT_NE(changed, first);
  EXPECT_EQ(starts(), 2u);
  // Runtime paths belong to the compared configuration too, even though they lie outside
  // mcp_servers.
  settings.runtime_paths["python"] = "/usr/bin/python3";
  EXPECT_NE(app::mcp_registry_for(state_->mcp, state_->runtimes.workspace, project, true, settings),
            changed);
  EXPECT_EQ(starts(), 3u);
  // Three registries were built in turn, but the project keeps a single entry: each new one
  // replaced the one before.
  EXPECT_EQ(state_->mcp.scoped_projects().size(), 1u);
}

}  // namespace chat_commands_test
}  // namespace tarn_agent::commands::chat
