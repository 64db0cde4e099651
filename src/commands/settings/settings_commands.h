// The settings screen's commands: read and save the global settings, pick the model, store the
// API key and the other secrets, list the language runtimes and preview the system prompt. Each
// body replies its value, "null" for none, or one error text: the texts below, or the failing
// service's own text unchanged. None emits an event. Thread-safe: the state's members take their
// own locks.
#pragma once

#include <vector>

#include "app/app_state.h"
#include "infra/runtimes/runtime_detection.h"
#include "main/command_table.h"

namespace tarn_agent::commands::settings {

inline constexpr const char* kBlankModel = "モデルが空です";
inline constexpr const char* kBlankApiKey = "APIキーが空です";
inline constexpr const char* kBlankValue = "値が空です";
inline constexpr const char* kBlankKey = "キーが空です";

// The scoop row, then one row per probed runtime with its source worked out from the current
// runtime_paths. Only the probe is cached (in the state); `force` probes again. Never fails.
std::vector<infra::runtimes::DetectedRuntime> detect_runtimes(app::AppState& state, bool force);

main::BodyResult save_settings(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult get_settings(const main::CommandContext& context, main::CommandArgs& args);
// {data_dir, vault, working_folder_vault, held_back, settings_unreadable}: which folders are in
// use, the members of an untrusted working-folder vault's settings that are held back, and why
// settings.json could not be read (null when it could).
main::BodyResult get_data_folders(const main::CommandContext& context, main::CommandArgs& args);
// The user trusts the working-folder vault's settings.json as it is: recorded in the standard
// data folder, then the file is loaded again and applied as a settings save.
main::BodyResult trust_vault_settings(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult set_model(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult current_model(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult save_api_key(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult set_secret(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult delete_secret(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult set_mcp_secret(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult delete_mcp_secret(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult detect_runtimes(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult preview_system_prompt(const main::CommandContext& context,
                                       main::CommandArgs& args);

}  // namespace tarn_agent::commands::settings
