// Provider presets and building the chat client from the settings: each provider id has a
// default endpoint and model ("opencode_go" for every unknown id), a non-blank base_url replaces
// the endpoint, and the key is sent only when requires_auth is on. Pure apart from the
// credential store read of client_from_settings; thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infra/secrets/credential_store.h"
#include "infra/settings/settings.h"
#include "llm/openai_compat.h"
#include "util/result.h"

namespace tarn_agent::app {

inline constexpr std::string_view kMissingApiKey =
    "APIキーが未登録です。設定画面でキーを登録してください。";

// Why no chat client came of the settings.
struct ClientError {
  enum class Kind {
    kNoApiKey,  // the provider wants a key and none is stored
    kBuild,     // the client could not be made; detail: its text, "transport: {cause}"
  };
  Kind kind = Kind::kBuild;
  std::string detail;  // kBuild: the text

  static ClientError missing_api_key() { return {Kind::kNoApiKey, {}}; }
  static ClientError build(std::string text) { return {Kind::kBuild, std::move(text)}; }
  std::string display() const {
    return kind == Kind::kNoApiKey ? std::string(kMissingApiKey) : detail;
  }
};

struct ProviderPreset {
  std::string_view id;
  std::string_view base_url;  // scheme, host, port and path, no trailing "/"
  std::string_view default_model;
};

inline constexpr std::string_view kLocalLlmProvider = "local_llm";
inline constexpr std::string_view kOpencodeZenProvider = "opencode_zen";

// The preset of the normalised provider id; every unknown id gets the "opencode_go" row.
const ProviderPreset& preset_for(std::string_view provider);
std::string default_model_for(std::string_view provider);

// A client for the trimmed base URL, or the provider's preset endpoint when that is blank; the
// model is sent as given. A new HTTP client every call; the error is "transport: {cause}".
zor_core::Result<std::shared_ptr<zor_core::llm::OpenAiCompatClient>, std::string> build_llm_client(
    std::string model, std::string api_key, std::string_view base_url, bool requires_auth,
    std::string_view provider);

// The settings' model (or the provider's default when blank) with the stored key;
// ClientError::missing_api_key() when requires_auth is on and no key (or an empty one) is stored.
zor_core::Result<std::shared_ptr<zor_core::llm::OpenAiCompatClient>, ClientError>
client_from_settings(const infra::settings::Settings& settings,
                     infra::secrets::CredentialStore& credentials);

// For "opencode_zen" free models ("-free" ending or "big-pickle") first, each group by id; for
// every other provider the list as given.
std::vector<std::string> sort_models_for_provider(std::string_view provider,
                                                  std::vector<std::string> models);

}  // namespace tarn_agent::app
