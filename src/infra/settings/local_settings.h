// The project and task scopes of the settings: the scope file settings.local.json (a JSON object
// with "schema_version": 1 and overrides under the keys of the settings record), the settings in
// force for a project root, a conversation and a scheduled task, and the secret names project
// files mention.
//
// A project file may come with a cloned repository, so what in it could start programs or send
// the API key elsewhere — `mcp_servers`, `runtime_paths`, `base_url` and the `tools` entries
// with a `path` (the gated members) — applies only while its value is one the user accepted for
// that root: the SHA-256 of each accepted value is kept in the user's standard data folder
// (DataPaths::project_trust_path), out of the agent's reach. Other gated members are held back:
// left out with one WARN naming the file and keys, and reported by untrusted_project_members so the
// window can show them as such. A save trusts only values the user entered or accepted, and an
// agent's save trusts nothing new (ProjectSave). A task's own file (its folder standing for the
// root) is laid over the settings below it without narrowing, so there `exec_enabled` (on) and
// the tools that skip approval are gated members too: in force as the user saved them, and no
// wider than the settings below once the file was changed outside the program.
//
// Scope files are written whole and atomically, keys in ascending order, in the pretty form.
// No state is kept but the fingerprint record (TrustKind::kProject of trust_record.h): the saves
// change it through the TrustRecord they are handed, the readers read it as it is on disk.
// Thread-safe.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infra/data_paths.h"
#include "infra/settings/settings.h"
#include "infra/settings/settings_file.h"
#include "infra/settings/trust_record.h"
#include "store/db.h"
#include "store/projects.h"

namespace tarn_agent::infra::settings {

// The override object of the scope file under `root` (a project root or a task folder); a
// missing file gives an empty object. `settings` supplies the allowed keys. Values are not
// checked here (apply_settings_patch reads them).
SettingsResult<nlohmann::json> load_local_settings(std::string_view root, const Settings& settings);

// The scope file's path, with its folder and, when missing, the file {"schema_version": 1}.
SettingsResult<std::filesystem::path> ensure_local_settings_file(std::string_view root);

struct StoredOverrides {
  std::filesystem::path path;
  Settings effective;
};

// Who saves a project file, which decides what of it becomes trusted.
// A value accepted before for the root stays accepted, whoever saves it.
enum class ProjectSave {
  kAgent,             // edit_local_settings: nothing else is trusted
  kUser,              // the settings screen: a gated member is trusted unless the page showed
                      // it as held back or the file holds it held back
  kUserAcceptingAll,  // the user confirmed the list of held-back members: all are trusted
};

// The held-back members the page showed, member -> fingerprint (untrusted_project_fingerprints).
using ShownUntrusted = std::map<std::string, std::string>;

// Checks the overrides against the global settings (every key, value, server and path; a tool
// or exec_enabled that the project cannot grant is refused, and one refusal refuses the whole
// save), then writes them unchanged with schema_version 1 and records which gated members are
// trusted (see ProjectSave). A file there that does not read refuses the save with
// "{path} を読めないため保存しませんでした（信頼済みの項目を確かめられません）: {e}".
SettingsResult<StoredOverrides> store_project_overrides(
    TrustRecord& trust, std::string_view project_root, const Settings& global,
    const nlohmann::json& overrides, ProjectSave origin, const ShownUntrusted& shown = {});

// The gated members of the project file that are held back, in key order ("base_url",
// "mcp_servers", "runtime_paths", "tools" for its entries with a path).
SettingsResult<std::vector<std::string>> untrusted_project_members(const DataPaths& paths,
                                                                   std::string_view project_root,
                                                                   const Settings& global);
// The same members with the fingerprints of their values, for the page to send back.
SettingsResult<std::map<std::string, std::string>> untrusted_project_fingerprints(
    const DataPaths& paths, std::string_view project_root, const Settings& global);

// The project file's overrides as they apply: load_local_settings without the members an
// unrecognised file may not set.
SettingsResult<nlohmann::json> project_overrides_in_force(const DataPaths& paths,
                                                          std::string_view project_root,
                                                          const Settings& global);

// The settings in force under a project root: its overrides in force over the global settings.
SettingsResult<Settings> effective_root_settings(const DataPaths& paths, const Settings& global,
                                                 std::string_view project_root);

struct EffectiveSettings {
  Settings settings;
  std::optional<zor_core::store::Project> project;
  bool local_mcp_or_runtime = false;  // the overrides in force name mcp_servers or runtime_paths
};

// The settings in force for a conversation, from a copy of the global settings.
SettingsResult<EffectiveSettings> effective_project_settings(const DataPaths& paths,
                                                             zor_core::store::Store& store,
                                                             const Settings& global,
                                                             std::string_view conversation_id);

// The conversation's project, or none (no such conversation, no project, a deleted project or
// a store error).
std::optional<zor_core::store::Project> project_root_of(zor_core::store::Store& store,
                                                        std::string_view conversation_id);

// The task's own file laid over its project's settings (or the base) without narrowing
// exec_enabled and tools; of its gated members, those not as accepted are left out, and
// exec_enabled and the approvals go no further than the settings below. The task folder is
// created.
SettingsResult<Settings> effective_task_settings(const DataPaths& paths, const Settings& base,
                                                 std::string_view task_id,
                                                 const std::optional<std::string>& project_root);

// The task's file with exactly model, provider, schema_version and tools; taken from settings in
// force, its tools are recorded as accepted.
SettingsResult<void> write_task_overrides(TrustRecord& trust, std::string_view task_id,
                                          const Settings& settings);

// The task settings command's save: the overrides checked against `global` (keys, values, paths
// inside the task folder), then stored as passed, nothing dropped or narrowed, and every gated
// member trusted as saved. `effective` is `global` with them laid over it.
SettingsResult<StoredOverrides> store_task_overrides(TrustRecord& trust, std::string_view task_id,
                                                     const Settings& global,
                                                     const nlohmann::json& overrides);

struct ProjectSecretNames {
  std::string project_id;
  std::vector<std::string> secret_keys;
  std::vector<std::pair<std::string, std::string>> mcp_secret_env;  // (server id, secret name)
};

// Names found in each project's file, read leniently (no schema or key checks); a missing or
// unreadable file gives empty lists.
std::vector<ProjectSecretNames> project_secret_names(
    const std::vector<zor_core::store::Project>& projects);

}  // namespace tarn_agent::infra::settings
