// The settings screen's connection test, the model picker's list and the context gauge's
// window size. None writes the settings, the secrets or the shared client. Thread-safe; run on
// the worker pool (each may wait on the network).
#pragma once

#include <string>

#include "commands/command.h"
#include "commands/settings/settings_commands.h"

namespace tarn_agent::commands::settings {

inline constexpr const char* kNoApiKey = "APIキーが未登録です";
inline constexpr const char* kNoModels = "接続できましたがモデル一覧が空です";

struct TestConnectionArgs {
  std::string provider;
  std::string base_url;
  bool requires_auth = false;
  std::string model;
  static const ArgFields<TestConnectionArgs>& fields() {
    static const ArgFields<TestConnectionArgs> table{
        arg::text("provider", &TestConnectionArgs::provider),
        arg::text("baseUrl", &TestConnectionArgs::base_url),
        arg::flag("requiresAuth", &TestConnectionArgs::requires_auth),
        arg::text("model", &TestConnectionArgs::model)};
    return table;
  }
};

// A throw-away client from the form's values and the stored key; its model list, ordered. No
// stored key where one is wanted refuses; a failed request or an empty list is a fault.
Reply<std::vector<std::string>> test_connection(infra::secrets::CredentialStore& credentials,
                                                const TestConnectionArgs& args);
// The configured provider's models, ordered; the current model alone when there is no client,
// the request fails or (except for "opencode_zen") the list is empty. Never fails.
Reply<std::vector<std::string>> list_models(app::ModelConnection& model,
                                            app::GlobalSettings& settings);
// The model's context window in tokens, or null. Never fails.
Reply<std::optional<std::uint64_t>> get_context_window(app::ModelConnection& model,
                                                       app::GlobalSettings& settings,
                                                       const ModelArgs& args);

}  // namespace tarn_agent::commands::settings
