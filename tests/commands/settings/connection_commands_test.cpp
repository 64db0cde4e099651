/*
 * Tests the commands behind the connection settings by calling them by name through the
 * dispatcher, as the page would, with a fake provider process as the remote side. A test gives the
 * provider a script, sets up settings, key or client in the shared program state, and compares the
 * reply as JSON text or as "error: " plus the message. Requests recorded by the provider show
 * whether a command really went out and with which headers.
 */
#include "commands/settings/connection_commands.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "app/context_window.h"
#include "infra/secrets/memory_credential_store.h"
#include "infra/secrets/secrets.h"
#include "infra/worker_pool.h"
#include "llm/context_probe.h"
#include "main/dispatcher.h"
#include "program/app_state.h"
#include "support/fake_provider_process.h"
#include "support/store_files.h"
#include "support/temp_dir.h"
#include "util/json/text_reader.h"

namespace tarn_agent::commands::settings {
namespace connection_commands_test {
using ipc::CallReply;
using nlohmann::json;

class ConnectionCommands : public testing::Test {
 protected:
  // Uses dir_ and credentials_, so both must stay declared before state_: members are built in the
  // order of declaration.
  ConnectionCommands()
      : state_(infra::DataPaths::in(dir_.path()),
               std::make_shared<zor_core::store::Store>(zor_test::open_test_store(dir_.path())),
               nullptr, credentials_),
        app_(std::make_shared<ipc::RecordingAppHandle>()) {}

  // Turns the callback-style reply into a blocking call: the reply sets a promise and the test
  // waits on its future. The promise is shared with the callback, which a pool thread may still
  // hold when this function returns.
  CallReply invoke(std::string name, json args) {
    auto promise = std::make_shared<std::promise<CallReply>>();
    auto future = promise->get_future();
    ipc::Call call{std::move(name), std::move(args), app_,
                   ipc::ReplySender([promise](CallReply r) { promise->set_value(std::move(r)); })};
    EXPECT_TRUE(main::invoke_handler(call, pool_, state_));
    return future.get();
  }
  // The value's JSON text, or "error: " and the rejection.
  std::string reply_of(std::string name, json args = json::object()) {
    CallReply reply = invoke(std::move(name), std::move(args));
    return reply.kind == CallReply::Kind::kValue ? reply.text : "error: " + reply.text;
  }
  // These are the values of the form as sent by the page; test_connection works from them, not
  // from the saved settings.
  json connection(std::string provider, bool requires_auth) {
    return {{"provider", provider},
            {"baseUrl", provider_.base_url()},
            {"requiresAuth", requires_auth},
            {"model", "m"}};
  }
  // Settings come first, since the client is rebuilt from them; without the refresh list_models
  // would go on with the previous client or none.
  void use_provider(const std::string& provider) {
    state_.settings.update([&](infra::settings::Settings& s) {
      s.provider = provider;
      s.base_url = provider_.base_url();
      s.requires_auth = false;
    });
    ASSERT_TRUE(app::refresh_llm_client(state_.model, state_.settings, *state_.credentials,
                                        state_.settings_save.retire_sessions));
  }

  zor_test::TempDir dir_;
  zor_test::FakeProviderProcess provider_;
  std::shared_ptr<infra::secrets::MemoryCredentialStore> credentials_ =
      std::make_shared<infra::secrets::MemoryCredentialStore>();
  program::AppState state_;
  std::shared_ptr<ipc::RecordingAppHandle> app_;
  // Declared last and so destroyed first, while the state its jobs work on still exists.
  infra::WorkerPool pool_{1};
};

constexpr const char* kModels = R"({"models": ["c", "b-free", "Zeta", "big-pickle", "a",
                                               "x-FREE", "Big-Pickle"]})";

TEST_F(ConnectionCommands, TestConnectionChecksTheKeyThenListsOrdered) {
  ASSERT_TRUE(provider_.set_script(kModels));
  EXPECT_EQ(reply_of("test_connection", connection("opencode_zen", true)),
            std::string("error: ") + kNoApiKey);
  // A missing key is reported before any contact with the provider.
  EXPECT_TRUE(provider_.requests().empty());

  ASSERT_TRUE(infra::secrets::store_api_key(*credentials_, "sk-1"));
  // The blanks round the id are ignored and the opencode_zen order applies: the lower-case -free
  // name and both spellings of big-pickle come first, the rest follows in byte order, so "Zeta"
  // precedes "a" and "x-FREE" gets no preference.
  EXPECT_EQ(reply_of("test_connection", connection(" opencode_zen ", false)),
            R"(["b-free","big-pickle","Big-Pickle","Zeta","a","c","x-FREE"])");
  // A key is stored by now, but it must not be sent when the form says that no authentication is
  // needed.
  EXPECT_FALSE(provider_.requests().at(0)["headers"].contains("authorization"));
  // For this provider the list keeps the order in which it was received.
  EXPECT_EQ(reply_of("test_connection", connection("opencode_go", true)),
            R"(["c","b-free","Zeta","big-pickle","a","x-FREE","Big-Pickle"])");

  ASSERT_TRUE(provider_.set_script(R"({"models": []})"));
  EXPECT_EQ(reply_of("test_connection", connection("openai", false)),
            std::string("error: ") + kNoModels);
  ASSERT_TRUE(provider_.set_script(R"({"models": {"status": 401, "body": "denied"}})"));
  // rfind with position 0 tests for a prefix, so the text after the status is left open.
  EXPECT_EQ(reply_of("test_connection", connection("openai", false)).rfind("error: http 401: ", 0),
            0u);
}

TEST_F(ConnectionCommands, ListModelsAlwaysGivesSomething) {
  state_.model.set_active_model("current");
  EXPECT_EQ(reply_of("list_models"), R"(["current"])");  // no client

  ASSERT_TRUE(provider_.set_script(R"({"models": []})"));
  use_provider("opencode_zen");
  // An empty list is passed on for opencode_zen, while opencode_go below falls back to the active
  // model, as it also does after a status 500.
  EXPECT_EQ(reply_of("list_models"), "[]");
  use_provider("opencode_go");
  EXPECT_EQ(reply_of("list_models"), R"(["current"])");
  ASSERT_TRUE(provider_.set_script(R"({"models": {"status": 500, "body": "down"}})"));
  EXPECT_EQ(reply_of("list_models"), R"(["current"])");
  ASSERT_TRUE(provider_.set_script(kModels));
  use_provider("opencode_zen");
  EXPECT_EQ(reply_of("list_models"),
            R"(["b-free","big-pickle","Big-Pickle","Zeta","a","c","x-FREE"])");
}

TEST_F(ConnectionCommands, ContextWindowProbesOncePerUrlAndModel) {
  ASSERT_TRUE(provider_.set_script(R"({"show": {"model_info": {"q.context_length": 12345}}})"));
  state_.settings.update([&](infra::settings::Settings& s) {
    s.base_url = provider_.base_url();
    // A stored window of 0 counts as not set, so the provider is asked.
    s.context_windows = {{"m", 0}};
  });
  EXPECT_EQ(reply_of("get_context_window", {{"model", "m"}}), "12345");
  EXPECT_EQ(reply_of("get_context_window", {{"model", "m"}}), "12345");
  // Two calls but one request: the second answer came from what the first probe learned.
  EXPECT_EQ(provider_.requests().size(), 1u);

  // The provider now reports no window, so a known model is answered from the built-in table and
  // an unknown one with null.
  ASSERT_TRUE(provider_.set_script("{}"));
  const auto table = zor_core::llm::known_context_window("glm-5.2");
  ASSERT_TRUE(table);
  EXPECT_EQ(reply_of("get_context_window", {{"model", "glm-5.2"}}), std::to_string(*table));
  EXPECT_EQ(reply_of("get_context_window", {{"model", "no-such-model"}}), "null");
}

// A window a refusal taught in this run is the one in force where it is smaller, also below a
// window the user set; for that provider and model only.
TEST_F(ConnectionCommands, ContextWindowSaysTheWindowARefusalTaught) {
  ASSERT_TRUE(provider_.set_script("{}"));
  state_.settings.update([&](infra::settings::Settings& s) {
    s.base_url = provider_.base_url();
    s.context_windows = {{"m", 40960}};
  });
  EXPECT_EQ(reply_of("get_context_window", {{"model", "m"}}), "40960");
  const infra::settings::Settings settings = state_.settings.copy();
  // The key is built from the settings and the model name. For "m" the smaller value wins,
  // min(40960, 22000) = 22000; "n" has no window set by the user, so its 900000 stands alone.
  state_.model.learn_window(app::learned_window_key(settings, "m"), {22000, 1.0, true});
  state_.model.learn_window(app::learned_window_key(settings, "n"), {900000, 1.0, true});
  EXPECT_EQ(reply_of("get_context_window", {{"model", "m"}}), "22000");
  EXPECT_EQ(reply_of("get_context_window", {{"model", "n"}}), "900000");
  EXPECT_EQ(reply_of("get_context_window", {{"model", "other"}}), "null");
}

}  // namespace connection_commands_test
}  // namespace tarn_agent::commands::settings
