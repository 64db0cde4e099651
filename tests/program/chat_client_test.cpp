/*
 * Checks how settings, a stored key and a model name become an LLM client, and how the size of a
 * model's context window is found. The preset tests work on plain values, while the fixture tests
 * give a fake provider a JSON script, run the client code against it and then read back the
 * requests it recorded. The probe tests also share the window cache in the fixture's model state,
 * so a second probe in one test can show that nothing new was sent.
 */
#include "app/chat_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/context_window.h"
#include "infra/secrets/memory_credential_store.h"
#include "infra/secrets/secrets.h"
#include "llm/context_probe.h"
#include "program/app_state.h"
#include "support/fake_provider_process.h"
#include "support/loopback_listener.h"
#include "support/store_files.h"
#include "support/temp_dir.h"
#include "util/json/text_reader.h"

namespace tarn_agent::app {
namespace chat_client_test {
using nlohmann::json;

// Blanks around an id are dropped but its case counts: " openai " finds its row, while "OpenAI"
// gets the same row as an empty id.
TEST(ProviderPresets, NormalisedIdsPickTheirRowUnknownOnesTheGoRow) {
  struct Case {
    std::string provider;
    std::string base_url;
    std::string model;
  };
  const Case cases[] = {
      {" openai ", "https://api.openai.com/v1", "gpt-4o"},
      {"OpenAI", "https://opencode.ai/zen/go/v1", "glm-5.2"},
      {"", "https://opencode.ai/zen/go/v1", "glm-5.2"},
      {"opencode", "https://opencode.ai/zen/go/v1", "glm-5.2"},
      {"opencode_zen", "https://opencode.ai/zen/v1", "deepseek-v4-flash-free"},
      {"anthropic", "https://api.anthropic.com/v1", "claude-sonnet-4-20250514"},
      {"local_llm", "http://127.0.0.1:11434/v1", "llama3.2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(default_model_for(c.provider), c.model) << c.provider;
    // The third argument is the base URL. It is left empty here, so the URL read back from the
    // config has to come from the preset row.
    auto client = build_llm_client("m", "", "", true, c.provider);
    ASSERT_TRUE(client);
    EXPECT_EQ((*client)->config().base_url, c.base_url) << c.provider;
  }
  // A URL that is given wins over the preset and loses its outer blanks.
  auto trimmed = build_llm_client("m", "", "  http://127.0.0.1:9/v1 ", true, "openai");
  ASSERT_TRUE(trimmed);
  EXPECT_EQ((*trimmed)->config().base_url, "http://127.0.0.1:9/v1");
}

TEST(ProviderPresets, ZenListsFreeModelsFirstOthersKeepTheirOrder) {
  const std::vector<std::string> sent{"b", "a-free", "big-pickle", "c", "-free"};
  // "big-pickle" counts as free without the suffix. Each group is also sorted by name, which is
  // why "-free", sent last, comes out first.
  EXPECT_EQ(sort_models_for_provider(" opencode_zen ", sent),
            (std::vector<std::string>{"-free", "a-free", "big-pickle", "b", "c"}));
  EXPECT_EQ(sort_models_for_provider("openai", sent), sent);
}

class AgainstFakeProvider : public testing::Test {
 protected:
  // The initialiser reads dir_ and credentials_, so both must stay declared above state_; members
  // are built in declaration order, whatever order is written here.
  AgainstFakeProvider()
      : state_(infra::DataPaths::in(dir_.path()),
               std::make_shared<zor_core::store::Store>(zor_test::open_test_store(dir_.path())),
               nullptr, credentials_) {}

  // Gives the request paths in the order they arrived, so one comparison checks both their number
  // and their order.
  json paths() {
    json out = json::array();
    for (const json& request : provider_.requests()) out.push_back(request["path"]);
    return out;
  }

  zor_test::TempDir dir_;
  zor_test::FakeProviderProcess provider_;
  std::shared_ptr<infra::secrets::MemoryCredentialStore> credentials_ =
      std::make_shared<infra::secrets::MemoryCredentialStore>();
  program::AppState state_;
};

TEST_F(AgainstFakeProvider, TheKeyIsSentOnlyWhenRequired) {
  ASSERT_TRUE(infra::secrets::store_api_key(*credentials_, "sk-secret"));
  // The key is stored for both passes, so a missing header in the first pass comes from the
  // setting and not from an empty store.
  for (bool requires_auth : {false, true}) {
    ASSERT_TRUE(provider_.set_script(R"({"models": ["a"]})"));
    infra::settings::Settings s;
    s.base_url = provider_.base_url();
    s.requires_auth = requires_auth;
    auto client = client_from_settings(s, *credentials_);
    ASSERT_TRUE(client);
    ASSERT_TRUE((*client)->fetch_models());
    // Both passes read request 0, so the test counts on set_script starting a fresh request log.
    const json headers = provider_.requests().at(0)["headers"];
    EXPECT_EQ(headers.contains("authorization"), requires_auth);
    if (requires_auth) {
      EXPECT_EQ(headers["authorization"], "Bearer sk-secret");
    }
  }
}

TEST_F(AgainstFakeProvider, TheModelIsSentWithItsBlanksAndABlankOneIsTheDefault) {
  infra::settings::Settings s;
  s.base_url = provider_.base_url();
  s.requires_auth = false;
  s.provider = "openai";
  // Blanks around a real name reach the provider untouched. A name of blanks alone is replaced by
  // the default of the "openai" preset.
  for (const auto& [model, sent] :
       {std::pair<std::string, std::string>{" gpt-4o ", " gpt-4o "}, {"   ", "gpt-4o"}}) {
    ASSERT_TRUE(provider_.set_script(R"({"replies": [{"events": [{"text": "hi"}]}]})"));
    s.model = model;
    auto client = client_from_settings(s, *credentials_);
    ASSERT_TRUE(client);
    zor_core::llm::ChatMessage hello;
    hello.content = "hello";
    auto reply = (*client)->chat(zor_core::llm::new_chat_request({hello}), {});
    ASSERT_TRUE(reply) << reply.error().display();
    // The recorded body is a string inside the request's JSON, so it needs a parse of its own.
    auto body = zor_core::json::parse_value(provider_.requests().at(0)["body"].get<std::string>());
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["model"], sent);
  }
}

TEST_F(AgainstFakeProvider, AMissingKeyIsRefusedWhenRequired) {
  // Storing an empty key succeeds, yet the client counts it as no key. The default Settings must
  // require one for the refusal below.
  ASSERT_TRUE(infra::secrets::store_api_key(*credentials_, ""));
  auto client = client_from_settings(infra::settings::Settings{}, *credentials_);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind, ClientError::Kind::kNoApiKey);
  EXPECT_EQ(client.error().display(), kMissingApiKey);
}

// A locked keyring or none at all: a provider that sends no key never asks it; one that sends a
// key says why it has none, not that none is stored.
TEST_F(AgainstFakeProvider, OnlyAProviderThatSendsAKeyReadsTheKeyring) {
  using infra::secrets::SecretError;
  // With a key in the store, the errors below can only come from the keyring failure set in the
  // loop.
  ASSERT_TRUE(infra::secrets::store_api_key(*credentials_, "sk-secret"));
  const std::vector<std::pair<SecretError, std::string>> keyrings{
      {SecretError::locked("the collection is locked"),
       "APIキーを読めません: キーリングがロックされています（Couldn't access platform secure "
       "storage: the collection is locked）"},
      {SecretError::no_service("The name org.freedesktop.secrets was not provided"),
       "APIキーを読めません: キーリング（Secret Service）に接続できません（Couldn't access "
       "platform secure storage: The name org.freedesktop.secrets was not provided）"},
      {SecretError::failure("boom"), "APIキーを読めません: Platform secure storage failure: boom"},
  };
  for (const auto& [error, text] : keyrings) {
    SCOPED_TRACE(text);
    credentials_->fail_always(error);
    infra::settings::Settings s;
    s.base_url = provider_.base_url();
    s.requires_auth = false;
    // The counter is compared before and after, because a client that read the keyring and ignored
    // the error would also be built successfully.
    const size_t reads = credentials_->reads();
    EXPECT_TRUE(client_from_settings(s, *credentials_));
    EXPECT_EQ(credentials_->reads(), reads);
    s.requires_auth = true;
    auto client = client_from_settings(s, *credentials_);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().kind, ClientError::Kind::kKeyring);
    EXPECT_EQ(client.error().display(), text);
  }
}

TEST_F(AgainstFakeProvider, TheProbeAsksOncePerUrlAndModel) {
  ASSERT_TRUE(
      provider_.set_script(R"({"show": {"model_info": {"llama.context_length": 65536, "z": 1}}})"));
  infra::settings::Settings s;
  // The blanks must be trimmed before the URL is used, or the probe would not reach the server.
  s.base_url = " " + provider_.base_url() + " ";
  EXPECT_EQ(probe_context_window(state_.model, s, "mine"), 65536u);
  EXPECT_EQ(probe_context_window(state_.model, s, "mine"), 65536u);
  ASSERT_EQ(provider_.requests().size(), 1u);
  const json request = provider_.requests().at(0);
  EXPECT_EQ(request["path"], "/api/show");
  EXPECT_FALSE(request["headers"].contains("authorization"));
  // Compared as raw text, so the body must be compact JSON with no other field.
  EXPECT_EQ(request["body"], R"({"model":"mine"})");

  // A user value comes first and sends nothing; 0 counts as unset.
  s.context_windows = {{"m", 4096}, {"zero", 0}};
  EXPECT_EQ(probe_context_window(state_.model, s, "m"), 4096u);
  EXPECT_EQ(probe_context_window(state_.model, s, "zero"), 65536u);
  // One request was for "mine" and one for "zero"; "m" added none.
  EXPECT_EQ(provider_.requests().size(), 2u);
}

TEST_F(AgainstFakeProvider, AFailedProbeIsCachedAndGivesTheTableValue) {
  ASSERT_TRUE(provider_.set_script(R"({})"));  // no show object: 404
  infra::settings::Settings s;
  s.base_url = provider_.base_url();
  const std::string model = "glm-5.2";
  const auto table = zor_core::llm::known_context_window(model);
  EXPECT_EQ(probe_context_window(state_.model, s, model), table);
  EXPECT_EQ(probe_context_window(state_.model, s, model), table);
  // The failure itself is remembered, so the second call falls back to the table without asking
  // again.
  EXPECT_EQ(provider_.requests().size(), 1u);
}

// The length 1.5 is not a whole number and is not accepted, so both probes give nothing. "/v1/"
// becomes the root and "/v1/v1" keeps one "/v1". The second request for the same model "x" shows
// that the URL is part of the cache key.
TEST_F(AgainstFakeProvider, TheServerRootDropsOneV1) {
  ASSERT_TRUE(provider_.set_script(R"({"show": {"model_info": {"a.context_length": 1.5}}})"));
  infra::settings::Settings s;
  s.base_url = provider_.root_url() + "/v1/";
  EXPECT_EQ(probe_context_window(state_.model, s, "x"), std::nullopt);
  s.base_url = provider_.root_url() + "/v1/v1";
  EXPECT_EQ(probe_context_window(state_.model, s, "x"), std::nullopt);
  EXPECT_EQ(paths(), json::array({"/api/show", "/v1/api/show"}));
}

TEST_F(AgainstFakeProvider, HostedPresetsAreNotProbed) {
  infra::settings::Settings s;
  s.provider = "openai";
  // Without this check, two empty values would compare equal below and prove nothing.
  ASSERT_TRUE(zor_core::llm::known_context_window("glm-5.2"));
  EXPECT_EQ(probe_context_window(state_.model, s, "glm-5.2"),
            zor_core::llm::known_context_window("glm-5.2"));
  // A probe that fails leaves an entry too, so an empty cache means none was tried.
  EXPECT_TRUE(state_.model.context_windows().empty());
}

// A listener that takes connections into its backlog and never answers.
class SilentServer {
 public:
  // Nothing calls accept, but the kernel completes the handshake for a listening socket. A client
  // therefore connects and waits for a reply until its own limit ends the wait.
  SilentServer() {
    const zor_test::LoopbackListener listener = zor_test::listen_on_loopback(4);
    fd_ = listener.fd;
    port_ = listener.port;
  }
  // The descriptor stays open for the object's whole life; if it closed sooner, a connection would
  // be refused at once instead of stalling.
  ~SilentServer() { close(fd_); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(AgainstFakeProvider, AStalledServerStillGivesTheTableValue) {
  SilentServer server;
  infra::settings::Settings s;
  s.base_url = server.base_url();
  ASSERT_TRUE(zor_core::llm::known_context_window("glm-5.2"));
  EXPECT_EQ(probe_context_window(state_.model, s, "glm-5.2"),
            zor_core::llm::known_context_window("glm-5.2"));
  const auto cache = state_.model.context_windows();
  ASSERT_EQ(cache.size(), 1u);
  // The cache holds the empty probe result and not the table value, which is looked up when the
  // answer is given.
  EXPECT_EQ(cache.begin()->second, std::nullopt);
}

}  // namespace chat_client_test
}  // namespace tarn_agent::app
