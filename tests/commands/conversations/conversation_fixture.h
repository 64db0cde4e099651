// The fixture of the conversation command tests: a real store in a temp folder as the data
// folder, the command handler with a one-worker pool, and a record of what each command did to
// the state's session map and project MCP scopes. Before every call the state gets `global_` as
// its settings, one idle session (of a conversation that does not exist, so its submission
// failed) and a scope for every stored project that has none; after it, a session map without
// that session is recorded as "sessions emptied" and each scope gone as "mcp released <id>".
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "infra/logging.h"
#include "infra/secrets/memory_credential_store.h"
#include "infra/settings/settings.h"
#include "ipc/app_handle.h"
#include "main/dispatcher.h"
#include "program/app_state.h"
#include "session/session.h"
#include "store/projects.h"
#include "support/scoped_env.h"
#include "support/store_files.h"
#include "support/temp_dir.h"
#include "util/json/text_reader.h"
#include "util/sync.h"

namespace tarn_agent::commands::conversations {

class ConversationCommandsTest : public testing::Test {
 protected:
  ConversationCommandsTest() {
    sink_ = std::make_shared<infra::logging::LogSink>(lines_.first);
    state_ = std::make_unique<program::AppState>(
        paths_, std::make_shared<zor_core::store::Store>(zor_test::open_test_store(dir_.path())),
        sink_, std::make_shared<infra::secrets::MemoryCredentialStore>());
    app_ = std::make_shared<ipc::RecordingAppHandle>();
  }

  ipc::CallReply invoke(std::string name, nlohmann::json args) {
    const std::vector<std::string> scoped = seed_state();
    auto promise = std::make_shared<std::promise<ipc::CallReply>>();
    auto future = promise->get_future();
    ipc::Call call{std::move(name), std::move(args), app_,
                   ipc::ReplySender([promise](auto r) { promise->set_value(std::move(r)); })};
    EXPECT_TRUE(main::invoke_handler(call, pool_, *state_));
    ipc::CallReply reply = future.get();
    record_effects(scoped);
    return reply;
  }
  // The reply's value, read back; a rejection fails the test.
  nlohmann::json value_of(std::string name, nlohmann::json args) {
    ipc::CallReply reply = invoke(std::move(name), std::move(args));
    EXPECT_EQ(reply.kind, ipc::CallReply::Kind::kValue) << reply.text;
    if (reply.kind != ipc::CallReply::Kind::kValue) return nullptr;
    auto value = zor_core::json::parse_value(reply.text);
    EXPECT_TRUE(value) << reply.text;
    return value ? *value : nlohmann::json();
  }
  std::string rejection_of(std::string name, nlohmann::json args) {
    ipc::CallReply reply = invoke(std::move(name), std::move(args));
    EXPECT_EQ(reply.kind, ipc::CallReply::Kind::kRejection) << reply.text;
    return reply.text;
  }

  std::vector<std::string> effects() {
    std::lock_guard lock(mu_);
    return effects_;
  }

  zor_core::store::Store& db() { return *state_->store; }
  program::AppState& state() { return *state_; }
  std::shared_ptr<ipc::RecordingAppHandle> app() { return app_; }
  std::vector<ipc::RecordingAppHandle::Emitted> recorded() const { return app_->emitted(); }

  zor_test::TempDir dir_;
  const tarn_agent::infra::DataPaths paths_ =
      tarn_agent::infra::DataPaths::in(dir_.path() / "local" / tarn_agent::infra::kAppIdentifier);
  infra::settings::Settings global_;

 private:
  static constexpr const char* kIdleConversation = "idle";

  // The project ids that have a scope when the call starts.
  std::vector<std::string> seed_state() {
    state_->settings.replace(global_);
    if (state_->sessions.map.size() == 0) {
      session::SessionContext context{
          .app = app_, .services = state_->turn_services, .conv_id = kIdleConversation};
      auto started = state_->sessions.map.start_turn(
          kIdleConversation, "", [&] { return context; },
          [](const session::SessionContext&, const session::TurnRequest&, std::stop_token) {});
      EXPECT_FALSE(started) << "the idle session's message was stored";
    }
    auto projects = zor_core::store::all_projects(*state_->store);
    EXPECT_TRUE(projects);
    const std::vector<std::string> scoped = state_->mcp.scoped_projects();
    for (const auto& project : projects ? *projects : std::vector<zor_core::store::Project>{}) {
      if (std::find(scoped.begin(), scoped.end(), project.id) == scoped.end()) {
        state_->mcp.put_scope(project.id, {});
      }
    }
    return state_->mcp.scoped_projects();
  }
  void record_effects(const std::vector<std::string>& scoped) {
    std::lock_guard lock(mu_);
    if (state_->sessions.map.size() == 0) effects_.push_back("sessions emptied");
    const std::vector<std::string> left = state_->mcp.scoped_projects();
    for (const std::string& id : scoped) {
      if (std::find(left.begin(), left.end(), id) == left.end()) {
        effects_.push_back("mcp released " + id);
      }
    }
  }

  std::pair<zor_core::sync::Sender<std::string>, zor_core::sync::Receiver<std::string>> lines_ =
      zor_core::sync::unbounded<std::string>();
  std::shared_ptr<infra::logging::LogSink> sink_;
  std::unique_ptr<program::AppState> state_;
  std::shared_ptr<ipc::RecordingAppHandle> app_;
  infra::WorkerPool pool_{1};
  std::mutex mu_;
  std::vector<std::string> effects_;  // Guarded by mu_.
};

}  // namespace tarn_agent::commands::conversations
