// The project commands: create, change and delete projects, tell whether a project's root lies
// inside the work roots, and read and save its settings file (.tarn-agent/settings.local.json).
//
// Roots are stored canonical (links resolved, absolute), as UTF-8 with invalid bytes replaced,
// never as typed. Order of effects: the store or file change first, then the session map
// (update, save), then the release of the project's MCP registry, then the reply; a delete
// releases the registry first, deletes, and then empties the session map so that no session
// runs on with the deleted project's settings. Failures are the store's, the root's or the
// settings files' texts, unchanged. Thread-safe: the store and the state's members lock for
// themselves, and no two locks are held together.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "infra/settings/local_settings.h"
#include "infra/settings/trust_record.h"

namespace tarn_agent::commands::conversations {

// True when the project root (canonical when it resolves, else as stored) lies within one of
// the work roots (each canonical when it resolves), compared by whole components.
bool root_within_work_roots(const std::string& stored_root,
                            const std::vector<std::string>& work_roots);

struct CreateProjectArgs {
  std::string name;
  std::string root_path;
  static const ArgFields<CreateProjectArgs>& fields() {
    static const ArgFields<CreateProjectArgs> table{
        arg::text("name", &CreateProjectArgs::name),
        arg::text("rootPath", &CreateProjectArgs::root_path)};
    return table;
  }
};

struct UpdateProjectArgs {
  std::string id;
  std::string name;
  std::string root_path;
  static const ArgFields<UpdateProjectArgs>& fields() {
    static const ArgFields<UpdateProjectArgs> table{
        arg::text("id", &UpdateProjectArgs::id), arg::text("name", &UpdateProjectArgs::name),
        arg::text("rootPath", &UpdateProjectArgs::root_path)};
    return table;
  }
};

struct DeleteProjectArgs {
  std::string id;
  bool delete_tasks = false;
  static const ArgFields<DeleteProjectArgs>& fields() {
    static const ArgFields<DeleteProjectArgs> table{
        arg::text("id", &DeleteProjectArgs::id),
        arg::flag("deleteTasks", &DeleteProjectArgs::delete_tasks)};
    return table;
  }
};

struct SaveProjectLocalSettingsArgs {
  std::string project_id;
  nlohmann::json overrides;
  // Held-back members become trusted only by the user's confirmation listing them.
  std::optional<bool> accept_untrusted;  // absent: false
  // The held-back members the page showed (untrusted_fingerprints of its read): they stay held
  // back whatever the file holds by the time of the save. Absent or null: none.
  infra::settings::ShownUntrusted untrusted_shown;
  static const ArgFields<SaveProjectLocalSettingsArgs>& fields() {
    static const ArgFields<SaveProjectLocalSettingsArgs> table{
        arg::text("projectId", &SaveProjectLocalSettingsArgs::project_id),
        arg::json_value("overrides", &SaveProjectLocalSettingsArgs::overrides),
        arg::optional_flag("acceptUntrusted", &SaveProjectLocalSettingsArgs::accept_untrusted),
        arg::custom<SaveProjectLocalSettingsArgs>(
            "untrustedShown",
            [](const nlohmann::json& value,
               SaveProjectLocalSettingsArgs& out) -> std::optional<std::string> {
              if (!value.is_object()) return "expected an object of texts";
              for (const auto& [key, print] : value.items()) {
                if (!print.is_string()) return "expected an object of texts";
                out.untrusted_shown[key] = print.get<std::string>();
              }
              return std::nullopt;
            })};
    return table;
  }
};

// A failing root (missing, not a folder) refuses; a settings file that cannot be made or read
// is a fault.
Reply<zor_core::store::Project> create_project(zor_core::store::Store& db,
                                               const CreateProjectArgs& args);
Reply<void> update_project(zor_core::store::Store& db, session::Sessions& sessions,
                           app::McpServers& mcp, const UpdateProjectArgs& args);
Reply<void> delete_project(zor_core::store::Store& db, session::Sessions& sessions,
                           app::McpServers& mcp, const DeleteProjectArgs& args);
Reply<bool> check_project_root_accessible(zor_core::store::Store& db, const infra::DataPaths& paths,
                                          app::GlobalSettings& settings_in_force,
                                          const ProjectIdArgs& args);
Reply<infra::settings::LocalSettingsReply> get_project_local_settings(
    zor_core::store::Store& db, const infra::DataPaths& paths,
    app::GlobalSettings& settings_in_force, const ProjectIdArgs& args);
// Overrides the settings rules refuse are a refusal.
Reply<infra::settings::LocalSettingsReply> save_project_local_settings(
    zor_core::store::Store& db, infra::settings::TrustRecord& trust,
    app::GlobalSettings& settings_in_force, session::Sessions& sessions, app::McpServers& mcp,
    const SaveProjectLocalSettingsArgs& args);

}  // namespace tarn_agent::commands::conversations
