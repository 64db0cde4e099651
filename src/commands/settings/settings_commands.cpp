/*
 * Carries out the settings screen's requests on the application state, the settings file and the
 * keyring. Text input is trimmed and checked before anything is stored, and errors are sorted into
 * refusals, which the input caused, and faults, which a service caused. Changes to the model or
 * the API key are stored first and followed by a refresh of the shared client, which reads the
 * stored values. The runtime list combines a cached probe with sources worked out on each call,
 * and the prompt preview is built from the current settings without saving anything.
 */
#include "commands/settings/settings_commands.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/prompt/prompt.h"
#include "app/settings_save.h"
#include "infra/data_paths.h"
#include "infra/runtime_workspace/runtime_workspace.h"
#include "infra/runtimes/runtime_detection.h"
#include "infra/secrets/secrets.h"
#include "infra/settings/settings_codec.h"
#include "infra/settings/settings_file.h"
#include "ipc/replies.h"
#include "program/app_state.h"
#include "session/turn_context.h"
#include "tools/path_guard.h"
#include "util/json_write.h"
#include "util/text.h"

namespace tarn_agent::commands::settings {
namespace cfg = infra::settings;
namespace secrets = infra::secrets;

namespace {

constexpr std::uint32_t kDefaultRounds = 50;
constexpr const char* kScoopName = "scoop";

std::string trimmed(std::string_view text) { return std::string(zor_core::text::trim(text)); }

// A key over the keyring's limits is the input's fault; a keyring that refused is not.
CommandError key_store_error(const secrets::SecretError& error) {
  const bool key_at_fault = error.kind == secrets::SecretError::Kind::kTooLong ||
                            error.kind == secrets::SecretError::Kind::kInvalid;
  return key_at_fault ? refused(error) : fault(error);
}

// The view points into the caller's string, so the result must not outlive the optional passed in;
// both callers use it within one call.
std::optional<std::string_view> project_of(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  return std::string_view(*id);
}

infra::runtimes::DetectedRuntime scoop_row(
    const infra::runtime_workspace::RuntimeWorkspace& workspace) {
  infra::runtimes::DetectedRuntime row;
  row.name = kScoopName;
  const std::filesystem::path script = workspace.scoop_script_path();
  // With an error_code, status() reports a failure instead of throwing, so the row is still
  // returned, holding just its name.
  std::error_code error;
  // The script's metadata must read: a missing file or an unreadable folder gives no path.
  if (std::filesystem::exists(std::filesystem::status(script, error))) {
    row.path = zor_core::text::lossy_utf8(script.string());
    row.source = std::string(infra::runtimes::kSourceManaged);
    row.managed_path = row.path;
  }
  return row;
}

}  // namespace

const ipc::RecordReader<cfg::Settings> kSettingsRecord{
    "Settings", [](const nlohmann::json& value) -> zor_core::json::JsonResult<cfg::Settings> {
      if (!value.is_object()) {
        return zor_core::json::JsonError{
            zor_core::json::invalid_type(zor_core::json::found_value(value), "struct Settings")};
      }
      return cfg::settings_from_borrowed_value(value);
    }};

Reply<void> save_settings(const app::SettingsSaveTargets& to, const SaveSettingsArgs& args) {
  TRY_VOID(fault_on_error(app::save_global_settings(to, args.settings)));
  return {};
}

Reply<infra::settings::Settings> get_settings(app::GlobalSettings& settings) {
  return settings.copy();
}

Reply<ipc::DataFolders> get_data_folders(const infra::DataPaths& paths,
                                         const app::DotenvGate& dotenv) {
  const cfg::SettingsLoadStatus status = cfg::settings_load_status(paths);
  ipc::DataFolders folders;
  // File names may hold bytes that are not valid UTF-8, which a JSON reply cannot carry. These
  // texts are therefore for display, and may not lead back to the same file.
  folders.data_dir = zor_core::text::lossy_utf8(status.data_dir.native());
  folders.vault = zor_core::text::lossy_utf8(status.vault.native());
  folders.working_folder_vault = status.working_folder_vault;
  folders.held_back = status.held_back;
  folders.settings_unreadable = status.unreadable;
  folders.settings_fingerprint = status.fingerprint;
  const app::DotenvStatus env = dotenv.status();
  if (env.file) folders.dotenv_file = zor_core::text::lossy_utf8(env.file->native());
  if (env.link_target) {
    folders.dotenv_link_target = zor_core::text::lossy_utf8(env.link_target->native());
  }
  for (const std::string& name : env.names) {
    folders.dotenv_names.push_back(zor_core::text::lossy_utf8(name));
  }
  folders.dotenv_fingerprint = env.fingerprint;
  folders.dotenv_trusted = env.trusted;
  return folders;
}

Reply<void> trust_dotenv(app::DotenvGate& dotenv, const TrustArgs& args) {
  if (auto trusted = dotenv.trust(args.fingerprint); !trusted) {
    // A changed file means the user approved something other than what is there now, so the
    // request is refused; failing to record the trust is a fault.
    if (trusted.error().kind == app::DotenvTrustError::Kind::kChanged) {
      return refused(trusted.error());
    }
    return fault(trusted.error());
  }
  return {};
}

Reply<void> trust_vault_settings(const app::SettingsSaveTargets& to, const TrustArgs& args) {
  const infra::DataPaths& paths = to.paths;
  // With the vault elsewhere there is nothing to trust, so this succeeds without looking at the
  // fingerprint.
  if (!paths.is_working_folder_vault()) return {};
  // Trust has to be recorded before the load below: while the vault is untrusted, some members of
  // its files are held back, and the save would then apply settings that lack them. A refusal here
  // returns before anything is loaded or saved.
  TRY_VOID(refuse_on_error(cfg::trust_vault_settings(to.trust, args.fingerprint)));
  TRY_VOID(fault_on_error(app::save_global_settings(to, cfg::load_settings(to.trust))));
  return {};
}

Reply<void> set_model(const app::SettingsSaveTargets& to, const ModelArgs& args) {
  const std::string model = trimmed(args.model);
  if (model.empty()) return refused(kBlankModel);
  to.model.set_active_model(model);
  // The new model is set and written to disk inside one update, on the settings as they are at
  // that moment, so changes saved by others in the meantime are kept.
  auto saved = to.settings.update([&](cfg::Settings& current) {
    current.model = model;
    return cfg::save_settings_to_disk(to.trust, current);
  });
  if (!saved) return fault(saved.error());
  // Reached only once the save has succeeded, so the client is rebuilt for a model that is also on
  // disk.
  TRY_VOID(fault_on_error(
      app::refresh_llm_client(to.model, to.settings, to.credentials, to.retire_sessions)));
  return {};
}

Reply<std::string> current_model(app::ModelConnection& model) {
  return Reply<std::string>::text(model.active_model());
}

Reply<void> save_api_key(const app::SettingsSaveTargets& to, const ApiKeyArgs& args) {
  // Pasted keys often bring spaces or a line break: "  abc " is stored as "abc", and a key of
  // spaces alone is refused as blank.
  const std::string key = trimmed(args.key);
  if (key.empty()) return refused(kBlankApiKey);
  if (auto stored = secrets::store_api_key(to.credentials, key); !stored) {
    return key_store_error(stored.error());
  }
  // The client holds the key it was built with, so it must be rebuilt for the new one to be used.
  // If that fails the reply is a fault, but the key stays stored.
  TRY_VOID(fault_on_error(
      app::refresh_llm_client(to.model, to.settings, to.credentials, to.retire_sessions)));
  return {};
}

Reply<void> set_secret(secrets::CredentialStore& credentials, const SetSecretArgs& args) {
  // The value is checked before the key, so when both are blank the reply is the blank-value text.
  const std::string value = trimmed(args.value);
  if (value.empty()) return refused(kBlankValue);
  const std::string key = trimmed(args.key);
  if (key.empty()) return refused(kBlankKey);
  if (auto stored =
          secrets::store_scoped_secret(credentials, project_of(args.project_id), key, value);
      !stored) {
    return fault(stored.error());
  }
  return {};
}

Reply<void> delete_secret(secrets::CredentialStore& credentials, const DeleteSecretArgs& args) {
  // Trimmed as in set_secret, so that " token " finds the entry stored as "token".
  const std::string key = trimmed(args.key);
  if (auto removed = secrets::delete_scoped_secret(credentials, project_of(args.project_id), key);
      !removed) {
    return fault(removed.error());
  }
  return {};
}

Reply<void> set_mcp_secret(secrets::CredentialStore& credentials, const SetMcpSecretArgs& args) {
  const std::string value = trimmed(args.value);
  if (value.empty()) return refused(kBlankValue);
  // The server id and key stay as sent: the server start reads the same names.
  const std::string name = secrets::mcp_secret_name(args.server_id, args.key);
  if (auto stored = secrets::put_secret(credentials, name, value); !stored) {
    return fault(stored.error());
  }
  return {};
}

Reply<void> delete_mcp_secret(secrets::CredentialStore& credentials,
                              const DeleteMcpSecretArgs& args) {
  // Built from the untrimmed id and key as in set_mcp_secret; trimming on one side only would make
  // the two miss each other's entry.
  const std::string name = secrets::mcp_secret_name(args.server_id, args.key);
  if (auto removed = secrets::remove_secret(credentials, name); !removed) {
    return fault(removed.error());
  }
  return {};
}

std::vector<infra::runtimes::DetectedRuntime> detect_runtimes(app::Runtimes& runtimes,
                                                              app::GlobalSettings& settings,
                                                              bool force) {
  // Stays empty when forced, or when nothing has been remembered yet; either way the probe runs
  // and its result replaces the remembered one.
  std::optional<std::vector<infra::runtimes::RuntimeInfo>> probed;
  if (!force) probed = runtimes.last_detection();
  if (!probed) {
    probed = infra::runtimes::probe_runtimes();
    runtimes.remember_detection(*probed);
  }
  // The managed programs and configured paths are read afresh on each call, so a change to them
  // shows in the rows without a new probe.
  const auto managed = runtimes.workspace.managed_executables();
  const auto runtime_paths = settings.read([](const cfg::Settings& s) { return s.runtime_paths; });
  // scoop is not part of the probe: its row comes first and is checked on disk each time, even
  // when the rest comes from the cache.
  std::vector<infra::runtimes::DetectedRuntime> rows{scoop_row(runtimes.workspace)};
  for (auto& row : infra::runtimes::runtime_sources(*probed, managed, runtime_paths)) {
    rows.push_back(std::move(row));
  }
  return rows;
}

Reply<std::vector<infra::runtimes::DetectedRuntime>> detect_runtimes(
    app::Runtimes& runtimes, app::GlobalSettings& settings, const DetectRuntimesArgs& args) {
  return detect_runtimes(runtimes, settings, args.force);
}

Reply<std::string> preview_system_prompt(const infra::DataPaths& paths,
                                         app::GlobalSettings& settings,
                                         const PreviewPromptArgs& args) {
  struct Inputs {
    std::uint32_t rounds;
    bool exec;
  };
  // Both values are taken in one read, so they belong to the same settings. The rounds are
  // compared in 64 bits before narrowing: 0 becomes 50, and 5,000,000,000 becomes 4,294,967,295
  // rather than wrapping round to 705,032,704.
  const Inputs in = settings.read([](const cfg::Settings& s) {
    const std::uint64_t rounds = s.max_rounds == 0 ? kDefaultRounds : s.max_rounds;
    return Inputs{static_cast<std::uint32_t>(std::min<std::uint64_t>(rounds, UINT32_MAX)),
                  s.exec_enabled};
  });
  // Called after the read above has returned, because the path policy is given the same settings
  // object to read for itself.
  const std::vector<std::string> roots =
      zor_core::tools::work_root_texts(session::current_path_policy(paths, settings));
  namespace prompt = zor_core::agent::prompt;
  // Only the exec switch follows the user's settings; the other two are always on in the preview.
  const prompt::PreviewTools switches{.exec = in.exec, .settings = true, .list_models = true};
  const std::string text = args.is_subagent
                               ? prompt::preview_subagent_prompt_text(roots, switches, in.rounds)
                               : prompt::preview_system_prompt_text(roots, switches, "", in.rounds);
  return Reply<std::string>::text(text);
}

}  // namespace tarn_agent::commands::settings
