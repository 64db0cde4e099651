#include "commands/settings/connection_commands.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/chat_client.h"
#include "app/context_window.h"
#include "infra/secrets/secrets.h"
#include "infra/settings/settings_file.h"
#include "util/json_write.h"

namespace tarn_agent::commands::settings {
using main::BodyResult;
using main::CommandArgs;
using main::CommandContext;
using main::ReplyJson;

namespace {

ReplyJson list_reply(const std::vector<std::string>& models) {
  return ReplyJson{zor_core::json::write_compact(nlohmann::ordered_json(models))};
}

}  // namespace

BodyResult test_connection(const CommandContext& context, CommandArgs& args) {
  const std::string provider = infra::settings::normalize_provider(args.text("provider"));
  const bool requires_auth = args.flag("requiresAuth");
  const std::string key = infra::secrets::read_api_key(*context.state->credentials).value_or("");
  if (requires_auth && key.empty()) return std::string(kNoApiKey);
  TRY(auto client, app::build_llm_client(args.text("model"), key, args.text("baseUrl"),
                                         requires_auth, provider));
  auto models = client->fetch_models();
  if (!models) return models.error().display();
  std::vector<std::string> ordered =
      app::sort_models_for_provider(provider, std::move(models).value());
  if (ordered.empty()) return std::string(kNoModels);
  return list_reply(ordered);
}

BodyResult list_models(const CommandContext& context, CommandArgs&) {
  app::AppState& state = *context.state;
  const std::string current = state.active_model.copy();
  const std::string provider =
      state.settings.with([](const infra::settings::Settings& s) { return s.provider; });
  const auto client = app::llm_client(state);
  if (!client) return list_reply({current});
  auto models = client->fetch_models();
  if (!models) return list_reply({current});
  std::vector<std::string> ordered =
      app::sort_models_for_provider(provider, std::move(models).value());
  if (ordered.empty() && provider != app::kOpencodeZenProvider) return list_reply({current});
  return list_reply(ordered);
}

BodyResult get_context_window(const CommandContext& context, CommandArgs& args) {
  app::AppState& state = *context.state;
  const auto window = app::probe_context_window(state, state.settings.copy(), args.text("model"));
  return ReplyJson{window ? std::to_string(*window) : "null"};
}

}  // namespace tarn_agent::commands::settings
