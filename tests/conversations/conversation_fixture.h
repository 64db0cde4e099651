// The fixture of the conversation command tests: a real store in a temp folder as the data
// folder, the command handler with a one-worker pool, and state hooks that record what the
// commands ask of the sessions and the MCP registries, in order.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/conversations/state_hooks.h"
#include "infra/app_state.h"
#include "infra/logging.h"
#include "infra/secrets/memory_credential_store.h"
#include "infra/settings/settings.h"
#include "ipc/app_handle.h"
#include "main/dispatcher.h"
#include "support/scoped_env.h"
#include "support/store_files.h"
#include "support/temp_dir.h"
#include "util/json/text_reader.h"
#include "util/sync.h"

namespace tarn_agent::commands::conversations {

// Hooks, pool and store outlive a single call, so one test can run several commands and then check
// the sum of their effects.
class ConversationCommandsTest : public testing::Test {
 protected:
  ConversationCommandsTest() {
    sink_ = std::make_shared<infra::logging::LogSink>(lines_.first);
    state_ = std::make_unique<infra::AppState>(
        std::make_shared<zor_core::store::Store>(zor_test::open_test_store(dir_.path())), sink_,
        std::make_shared<infra::secrets::MemoryCredentialStore>());
    // The handle takes a raw pointer, so state_ must be built first. app_ is declared after
    // state_, so the fixture drops its reference to the handle before the state goes.
    app_ = std::make_shared<ipc::RecordingAppHandle>(state_.get());
    // The first hook returns a copy of global_ at each call, so a test may change the settings at
    // any point before a command.
    install_state_hooks({[this] { return global_; }, [this] { record("sessions emptied"); },
                         [this](const std::string& id) {
                           // Recorded before the callback runs, and with mu_ free again, so
                           // on_release_ can call effects() without a deadlock and already finds
                           // this entry.
                           record("mcp released " + id);
                           if (on_release_) on_release_(id);
                         },
                         [this](const std::string& id) { record("turn cancelled " + id); }});
  }
  // The installed hooks capture this, so they must be replaced before the members they use are
  // destroyed.
  ~ConversationCommandsTest() override { install_state_hooks(default_state_hooks()); }

  ipc::CallReply invoke(std::string name, nlohmann::json args) {
    // Shared, because the reply callback may be kept past this frame and needs the promise alive
    // until it answers.
    auto promise = std::make_shared<std::promise<ipc::CallReply>>();
    auto future = promise->get_future();
    ipc::Call call{std::move(name), std::move(args), app_,
                   ipc::ReplySender([promise](auto r) { promise->set_value(std::move(r)); })};
    EXPECT_TRUE(main::invoke_handler(call, pool_));
    // Blocks until the reply comes, so a command that answers from the pool's thread looks
    // synchronous to the test.
    return future.get();
  }
  // The reply's value, read back; a rejection fails the test.
  nlohmann::json value_of(std::string name, nlohmann::json args) {
    ipc::CallReply reply = invoke(std::move(name), std::move(args));
    EXPECT_EQ(reply.kind, ipc::CallReply::Kind::kValue) << reply.text;
    // The failure is already noted; returning JSON null keeps text that is no value away from the
    // parser.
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

  // Returns a copy taken under the lock, since hooks may record from the pool's thread while the
  // test reads.
  std::vector<std::string> effects() {
    std::lock_guard lock(mu_);
    return effects_;
  }

  zor_core::store::Store& db() { return *state_->store; }
  infra::AppState& state() { return *state_; }
  std::shared_ptr<ipc::RecordingAppHandle> app() { return app_; }
  std::vector<ipc::RecordingAppHandle::Emitted> recorded() const { return app_->emitted(); }

  zor_test::TempDir dir_;
  // Must stay below dir_, whose path it reads. As a member it is set before the constructor body
  // opens the store.
  zor_test::ScopedEnv local_{"LOCALAPPDATA", (dir_.path() / "local").string()};
  infra::settings::Settings global_;
  // Empty unless a test sets it; runs inside the release hook, on the thread of whoever called
  // that.
  std::function<void(const std::string&)> on_release_;

 private:
  void record(std::string effect) {
    std::lock_guard lock(mu_);
    effects_.push_back(std::move(effect));
  }

  std::pair<zor_core::sync::Sender<std::string>, zor_core::sync::Receiver<std::string>> lines_ =
      zor_core::sync::unbounded<std::string>();
  std::shared_ptr<infra::logging::LogSink> sink_;
  std::unique_ptr<infra::AppState> state_;
  std::shared_ptr<ipc::RecordingAppHandle> app_;
  infra::WorkerPool pool_{1};
  std::mutex mu_;
  std::vector<std::string> effects_;  // Guarded by mu_.
};

}  // namespace tarn_agent::commands::conversations
