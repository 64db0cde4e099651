// The settings screen's commands: read and save the global settings, pick the model, store the
// API key and the other secrets, list the language runtimes and preview the system prompt. Each
// body replies its value, "null" for none, or one error: the blank texts below (refusals), or
// the failing service's own text unchanged (faults: the settings file, the keyring, the client;
// an API key over the keyring's limits is refused with the keyring's text).
// None emits an event. Thread-safe: the state's members take their own locks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "infra/runtimes/runtime_detection.h"
#include "infra/settings/settings_codec.h"
#include "program/app_state.h"

namespace tarn_agent::commands::settings {

inline constexpr const char* kBlankModel = "モデルが空です";
inline constexpr const char* kBlankApiKey = "APIキーが空です";
inline constexpr const char* kBlankValue = "値が空です";
inline constexpr const char* kBlankKey = "キーが空です";

// The record argument of save_settings: an object read by the settings codec. (The record's
// array form would let `[]` save the defaults over every setting.)
extern const ipc::RecordReader<infra::settings::Settings> kSettingsRecord;

struct SaveSettingsArgs {
  infra::settings::Settings settings;
  static const ArgFields<SaveSettingsArgs>& fields() {
    static const ArgFields<SaveSettingsArgs> table{
        arg::record("settings", kSettingsRecord, &SaveSettingsArgs::settings)};
    return table;
  }
};

struct ModelArgs {
  std::string model;
  static const ArgFields<ModelArgs>& fields() {
    static const ArgFields<ModelArgs> table{arg::text("model", &ModelArgs::model)};
    return table;
  }
};

struct ApiKeyArgs {
  std::string key;
  static const ArgFields<ApiKeyArgs>& fields() {
    static const ArgFields<ApiKeyArgs> table{arg::text("key", &ApiKeyArgs::key)};
    return table;
  }
};

struct SetSecretArgs {
  std::optional<std::string> project_id;  // none: the application-wide secret
  std::string key;
  std::string value;
  static const ArgFields<SetSecretArgs>& fields() {
    static const ArgFields<SetSecretArgs> table{
        arg::optional_text("projectId", &SetSecretArgs::project_id),
        arg::text("key", &SetSecretArgs::key), arg::text("value", &SetSecretArgs::value)};
    return table;
  }
};

struct DeleteSecretArgs {
  std::optional<std::string> project_id;
  std::string key;
  static const ArgFields<DeleteSecretArgs>& fields() {
    static const ArgFields<DeleteSecretArgs> table{
        arg::optional_text("projectId", &DeleteSecretArgs::project_id),
        arg::text("key", &DeleteSecretArgs::key)};
    return table;
  }
};

struct SetMcpSecretArgs {
  std::string server_id;
  std::string key;
  std::string value;
  static const ArgFields<SetMcpSecretArgs>& fields() {
    static const ArgFields<SetMcpSecretArgs> table{
        arg::text("serverId", &SetMcpSecretArgs::server_id),
        arg::text("key", &SetMcpSecretArgs::key), arg::text("value", &SetMcpSecretArgs::value)};
    return table;
  }
};

struct DeleteMcpSecretArgs {
  std::string server_id;
  std::string key;
  static const ArgFields<DeleteMcpSecretArgs>& fields() {
    static const ArgFields<DeleteMcpSecretArgs> table{
        arg::text("serverId", &DeleteMcpSecretArgs::server_id),
        arg::text("key", &DeleteMcpSecretArgs::key)};
    return table;
  }
};

struct DetectRuntimesArgs {
  bool force = false;
  static const ArgFields<DetectRuntimesArgs>& fields() {
    static const ArgFields<DetectRuntimesArgs> table{
        arg::flag("force", &DetectRuntimesArgs::force)};
    return table;
  }
};

struct PreviewPromptArgs {
  bool is_subagent = false;
  static const ArgFields<PreviewPromptArgs>& fields() {
    static const ArgFields<PreviewPromptArgs> table{
        arg::flag("isSubagent", &PreviewPromptArgs::is_subagent)};
    return table;
  }
};

// The scoop row, then one row per probed runtime with its source worked out from the current
// runtime_paths. Only the probe is cached (in the state); `force` probes again. Never fails.
std::vector<infra::runtimes::DetectedRuntime> detect_runtimes(app::Runtimes& runtimes,
                                                              app::GlobalSettings& settings,
                                                              bool force);

Reply<void> save_settings(const app::SettingsSaveTargets& to, const SaveSettingsArgs& args);
Reply<infra::settings::Settings> get_settings(app::GlobalSettings& settings);
// {data_dir, vault, working_folder_vault, held_back, settings_unreadable, settings_fingerprint,
// dotenv_file, dotenv_link_target, dotenv_names, dotenv_fingerprint, dotenv_trusted}: which
// folders are in use, the members of an untrusted working-folder vault's files that are held
// back, why settings.json could not be read (null when it could), the fingerprint of the vault's
// files as read, and the start's `.env` (what it links to, null when it is no link) with whether
// the programs the agent runs get its values.
Reply<ipc::DataFolders> get_data_folders(const infra::DataPaths& paths,
                                         const app::DotenvGate& dotenv);

// A trust action's argument: the fingerprint of the get_data_folders the window showed
// (settings_fingerprint for the vault, dotenv_fingerprint for the `.env`).
struct TrustArgs {
  std::string fingerprint;
  static const ArgFields<TrustArgs>& fields() {
    static const ArgFields<TrustArgs> table{arg::text("fingerprint", &TrustArgs::fingerprint)};
    return table;
  }
};
// The user trusts the working-folder vault's files as the window showed them: recorded in the
// standard data folder, then the file is loaded again and applied as a settings save. Files that
// changed since are refused, and nothing is recorded.
Reply<void> trust_vault_settings(const app::SettingsSaveTargets& to, const TrustArgs& args);

// The user trusts the start's `.env` as the window showed it: the print of its bytes is recorded
// in the standard data folder and the programs the agent starts from now on get its values. A
// print that is not the file's as read is refused, and nothing is recorded.
Reply<void> trust_dotenv(app::DotenvGate& dotenv, const TrustArgs& args);
Reply<void> set_model(const app::SettingsSaveTargets& to, const ModelArgs& args);
Reply<std::string> current_model(app::ModelConnection& model);
Reply<void> save_api_key(const app::SettingsSaveTargets& to, const ApiKeyArgs& args);
Reply<void> set_secret(infra::secrets::CredentialStore& credentials, const SetSecretArgs& args);
Reply<void> delete_secret(infra::secrets::CredentialStore& credentials,
                          const DeleteSecretArgs& args);
Reply<void> set_mcp_secret(infra::secrets::CredentialStore& credentials,
                           const SetMcpSecretArgs& args);
Reply<void> delete_mcp_secret(infra::secrets::CredentialStore& credentials,
                              const DeleteMcpSecretArgs& args);
Reply<std::vector<infra::runtimes::DetectedRuntime>> detect_runtimes(
    app::Runtimes& runtimes, app::GlobalSettings& settings, const DetectRuntimesArgs& args);
Reply<std::string> preview_system_prompt(const infra::DataPaths& paths,
                                         app::GlobalSettings& settings,
                                         const PreviewPromptArgs& args);

}  // namespace tarn_agent::commands::settings
