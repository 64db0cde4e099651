/*
 * Turns provider settings and a stored key into a chat client, and orders model lists for display.
 * client_from_settings settles the model, gets the key through key_for_client, then passes both to
 * build_llm_client, which settles the endpoint. Blank settings fall back to the provider's preset
 * row, and the first failing step ends the chain with its error. Nothing is cached here, so a
 * changed setting or key takes effect only when a client is built again.
 */
#include "app/chat_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "infra/secrets/secrets.h"
#include "infra/settings/settings_file.h"
#include "util/text.h"

namespace tarn_agent::app {
namespace llm = zor_core::llm;

namespace {

// The first row is the fallback for every unknown id.
constexpr std::array<ProviderPreset, 5> kPresets{{
    {"opencode_go", llm::kDefaultBaseUrl, llm::kDefaultModel},
    {kOpencodeZenProvider, "https://opencode.ai/zen/v1", "deepseek-v4-flash-free"},
    {"openai", "https://api.openai.com/v1", "gpt-4o"},
    {"anthropic", "https://api.anthropic.com/v1", "claude-sonnet-4-20250514"},
    {kLocalLlmProvider, "http://127.0.0.1:11434/v1", "llama3.2"},
}};

// The match is exact and case-sensitive: "x-free" counts, "x-free-2" does not.
bool is_free_model(std::string_view id) {
  return (id.size() >= 5 && id.ends_with("-free")) || id == "big-pickle";
}

}  // namespace

// The reference points into a constant table, so it stays valid for the whole run. Ids are
// compared after normalising, so a new row must use the normalised spelling or it will never
// match.
const ProviderPreset& preset_for(std::string_view provider) {
  const std::string id = infra::settings::normalize_provider(provider);
  for (const ProviderPreset& preset : kPresets) {
    if (preset.id == id) return preset;
  }
  return kPresets.front();
}

std::string default_model_for(std::string_view provider) {
  return std::string(preset_for(provider).default_model);
}

zor_core::Result<std::shared_ptr<llm::OpenAiCompatClient>, std::string> build_llm_client(
    std::string model, std::string api_key, std::string_view base_url, bool requires_auth,
    std::string_view provider) {
  llm::LlmConfig config = llm::llm_config_new(std::move(api_key));
  config.model = std::move(model);
  const std::string_view trimmed = zor_core::text::trim(base_url);
  // A base_url of two spaces trims to empty, so "openai" gets its preset endpoint. Otherwise only
  // outer whitespace is removed; a trailing slash is passed on as it stands.
  config.base_url = std::string(trimmed.empty() ? preset_for(provider).base_url : trimmed);
  config.requires_auth = requires_auth;
  auto client = llm::new_openai_client(std::move(config));
  if (!client) return client.error().display();
  return std::move(client).value();
}

ClientError ClientError::keyring(const infra::secrets::SecretError& error) {
  std::string_view form = kApiKeyUnreadable;
  if (error.kind == infra::secrets::SecretError::Kind::kLocked) form = kApiKeyLocked;
  if (error.kind == infra::secrets::SecretError::Kind::kNoService) form = kApiKeyNoKeyring;
  return {Kind::kKeyring, fmt::format(fmt::runtime(form), error.display())};
}

zor_core::Result<std::string, ClientError> key_for_client(
    bool requires_auth, infra::secrets::CredentialStore& credentials) {
  // Without auth the credential store is not touched, so a store that cannot be read does not
  // block a local provider.
  if (!requires_auth) return std::string();
  auto stored = credentials.read(infra::secrets::kApiKeyAccount);
  if (!stored) return ClientError::keyring(stored.error());
  // The failed read must be handled before this line, which looks inside the result. An absent key
  // and an empty one count as the same error.
  if (!stored->has_value() || stored->value().empty()) return ClientError::missing_api_key();
  return std::move(stored->value());
}

zor_core::Result<std::shared_ptr<llm::OpenAiCompatClient>, ClientError> client_from_settings(
    const infra::settings::Settings& settings, infra::secrets::CredentialStore& credentials) {
  // Trimming serves only the blank test: "  " gives the provider's default, while " gpt-4o" is
  // sent with its space.
  std::string model = zor_core::text::trim(settings.model).empty()
                          ? default_model_for(settings.provider)
                          : settings.model;
  // A key error returns here, before any HTTP client is made.
  TRY(std::string key, key_for_client(settings.requires_auth, credentials));
  auto client = build_llm_client(std::move(model), std::move(key), settings.base_url,
                                 settings.requires_auth, settings.provider);
  if (!client) return ClientError::build(std::move(client).error());
  return std::move(client).value();
}

std::vector<std::string> sort_models_for_provider(std::string_view provider,
                                                  std::vector<std::string> models) {
  if (infra::settings::normalize_provider(provider) != kOpencodeZenProvider) return models;
  // Free ids come first, then each group goes by byte order, so uppercase sorts before lowercase.
  // For example b, big-pickle, a-free, a becomes a-free, big-pickle, a, b. The paid flags must be
  // compared before the ids, or the groups would mix.
  std::stable_sort(models.begin(), models.end(), [](const std::string& a, const std::string& b) {
    const bool a_paid = !is_free_model(a);
    const bool b_paid = !is_free_model(b);
    if (a_paid != b_paid) return !a_paid;
    return a < b;
  });
  return models;
}

}  // namespace tarn_agent::app
