/*
 * Talks to the language model provider for the settings screen and the model picker.
 * test_connection builds its own client from the form's values and reports what went wrong, while
 * list_models uses the shared connection and falls back to the current model instead of failing.
 * Both fetch the models first and then order them for the provider. The context window lookup is
 * passed on with a copy of the settings.
 */
#include "commands/settings/connection_commands.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/chat_client.h"
#include "app/context_window.h"
#include "infra/secrets/secrets.h"
#include "infra/settings/settings_file.h"
#include "program/app_state.h"
#include "util/json_write.h"

namespace tarn_agent::commands::settings {

Reply<std::vector<std::string>> test_connection(infra::secrets::CredentialStore& credentials,
                                                const TestConnectionArgs& args) {
  const std::string provider = infra::settings::normalize_provider(args.provider);
  const bool requires_auth = args.requires_auth;
  // A missing key is something the user can put right, so it is refused with its own text; another
  // failure to get the key is a fault.
  auto key = app::key_for_client(requires_auth, credentials);
  if (!key && key.error().kind == app::ClientError::Kind::kNoApiKey) {
    return refused(kNoApiKey);
  }
  if (!key) return fault(key.error());
  TRY(auto client, fault_on_error(app::build_llm_client(args.model, *key, args.base_url,
                                                        requires_auth, provider)));
  auto models = client->fetch_models();
  if (!models) return fault(models.error());
  std::vector<std::string> ordered =
      app::sort_models_for_provider(provider, std::move(models).value());
  // Tested after the ordering, so a list that comes out of it empty is a fault too, although the
  // request itself worked.
  if (ordered.empty()) return fault(kNoModels);
  return ordered;
}

Reply<std::vector<std::string>> list_models(app::ModelConnection& model,
                                            app::GlobalSettings& settings) {
  // Read before the request, so each fallback below names the model that was active when the call
  // began.
  const std::string current = model.active_model();
  const std::string provider =
      settings.read([](const infra::settings::Settings& s) { return s.provider; });
  const auto client = app::llm_client(model);
  if (!client) return std::vector<std::string>{current};
  auto models = client->fetch_models();
  if (!models) return std::vector<std::string>{current};
  std::vector<std::string> ordered =
      app::sort_models_for_provider(provider, std::move(models).value());
  // For this one provider an empty list is passed on as the answer; for another, the picker still
  // gets one entry, the current model.
  if (ordered.empty() && provider != app::kOpencodeZenProvider)
    return std::vector<std::string>{current};
  return ordered;
}

Reply<std::optional<std::uint64_t>> get_context_window(app::ModelConnection& model,
                                                       app::GlobalSettings& settings,
                                                       const ModelArgs& args) {
  return app::context_window_in_force(model, settings.copy(), args.model);
}

}  // namespace tarn_agent::commands::settings
