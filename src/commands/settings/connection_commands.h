// The settings screen's connection test, the model picker's list and the context gauge's
// window size. None writes the settings, the secrets or the shared client. Thread-safe; run on
// the worker pool (each may wait on the network).
#pragma once

#include "main/command_table.h"

namespace tarn_agent::commands::settings {

inline constexpr const char* kNoApiKey = "APIキーが未登録です";
inline constexpr const char* kNoModels = "接続できましたがモデル一覧が空です";

// A throw-away client from the form's values and the stored key; its model list, ordered.
main::BodyResult test_connection(const main::CommandContext& context, main::CommandArgs& args);
// The configured provider's models, ordered; the current model alone when there is no client,
// the request fails or (except for "opencode_zen") the list is empty. Never fails.
main::BodyResult list_models(const main::CommandContext& context, main::CommandArgs& args);
// The model's context window in tokens, or null. Never fails.
main::BodyResult get_context_window(const main::CommandContext& context, main::CommandArgs& args);

}  // namespace tarn_agent::commands::settings
