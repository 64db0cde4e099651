/*
 * Keeps a project's row, its settings file, the live sessions and the MCP servers in step.
 * Creating and updating first resolve the root and ensure its settings file, then write the row. A
 * change that running sessions depend on is followed by retiring them, all of them for an update
 * or a settings save, and only the project's own for a delete. The settings commands combine a
 * copy of the global settings with the project's overrides and reply both the raw overrides and
 * the settings in force.
 */
#include "commands/conversations/project_commands.h"

#include <map>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

#include "infra/file_locations.h"
#include "infra/settings/local_settings.h"
#include "infra/settings/settings_codec.h"
#include "infra/settings/settings_file.h"
#include "ipc/replies.h"
#include "program/app_state.h"
#include "store/conversations.h"
#include "store/projects.h"
#include "tools/path_guard.h"
#include "util/text.h"

namespace tarn_agent::commands::conversations {

namespace fs = std::filesystem;
namespace store = zor_core::store;
namespace settings = infra::settings;

namespace {

std::string path_text(const fs::path& path) { return zor_core::text::lossy_utf8(path.native()); }

// The canonical root, with its settings file ensured.
zor_core::Result<fs::path, CommandError> prepared_root(std::string_view root_path) {
  // A bad root is the user's to correct and so a refusal, while a settings file that cannot be
  // made is a fault. The root comes first, so no file is attempted for one that does not resolve.
  // The file exists before the caller writes its row, and stays if that write fails.
  TRY(fs::path root, refuse_on_error(infra::project_root_dir(root_path)));
  TRY_VOID(fault_on_error(settings::ensure_local_settings_file(root.native())));
  return root;
}

// The error_code overload reports a missing or unreadable path without throwing. Such a path is
// kept as given, so it can still be compared by its text.
fs::path canonical_or_as_is(const std::string& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? fs::path(path) : canonical;
}

Reply<void> null_reply() { return {}; }

}  // namespace

// One containing work root is enough, and an empty list gives false. With the work root /a/work
// and no links involved, /a/work/app is within it and /a/workshop is not.
bool root_within_work_roots(const std::string& stored_root,
                            const std::vector<std::string>& work_roots) {
  const fs::path root = canonical_or_as_is(stored_root);
  for (const std::string& work_root : work_roots) {
    if (zor_core::tools::path_is_within(root, canonical_or_as_is(work_root))) return true;
  }
  return false;
}

Reply<zor_core::store::Project> create_project(zor_core::store::Store& db,
                                               const CreateProjectArgs& args) {
  TRY(fs::path root, prepared_root(args.root_path));
  auto project = store::insert_project(db, args.name, path_text(root));
  if (!project) return project.error();
  return *project;
}

Reply<void> update_project(zor_core::store::Store& db, session::Sessions& sessions,
                           app::McpServers& mcp, const UpdateProjectArgs& args) {
  const std::string& id = args.id;
  // Everything that can refuse the new root runs before the row changes, so a bad root leaves the
  // row, the sessions and the servers as they were.
  TRY(fs::path root, prepared_root(args.root_path));
  if (auto updated = store::update_project_row(db, id, args.name, path_text(root)); !updated) {
    return updated.error();
  }
  // Comes after the row update, so that a session built from here on finds the new root. The call
  // names no project: it is given the whole session map.
  session::retire_sessions(sessions);
  app::reconnect_mcp_servers(mcp, id);
  return null_reply();
}

Reply<void> delete_project(zor_core::store::Store& db, session::Sessions& sessions,
                           app::McpServers& mcp, const DeleteProjectArgs& args) {
  const std::string& id = args.id;
  // Runs before anything that can fail, so it has happened even when the queries or the delete
  // below return an error.
  app::reconnect_mcp_servers(mcp, id);
  // Read before the delete, which leaves them in no project.
  std::vector<std::string> conversations;
  // Each query returns only one of the two kinds, so both passes are needed to collect every
  // conversation; the true in the call takes in the tasks too.
  for (const bool archived : {false, true}) {
    auto rows = store::query_conversations(db, id, true, archived);
    if (!rows) return rows.error();
    for (const store::Conversation& row : *rows) conversations.push_back(row.id);
  }
  // A failing delete returns before any session is retired, so the conversations of a project that
  // is still there keep theirs.
  if (auto deleted = store::delete_project_cascade(db, id, args.delete_tasks); !deleted) {
    return deleted.error();
  }
  // Sessions of the project's conversations were built with its overrides and registry; the
  // other conversations' are not.
  sessions.map.retire_conversations(conversations);
  return null_reply();
}

// Answers only whether the root lies within the work roots in force; the folder's permissions are
// not tested. Trouble with the project's overrides is not an error here, since the global settings
// then decide.
Reply<bool> check_project_root_accessible(zor_core::store::Store& db, const infra::DataPaths& paths,
                                          app::GlobalSettings& settings_in_force,
                                          const ProjectIdArgs& args) {
  auto project = store::project_by_id(db, args.project_id);
  if (!project) return project.error();
  // One copy serves the whole check, so a change to the global settings meanwhile cannot mix two
  // states.
  const settings::Settings global = settings_in_force.copy();
  auto overrides = settings::project_overrides_in_force(paths, project->root_path, global);
  // Without overrides the patch is an empty object, which sets no member.
  const nlohmann::json patch = overrides ? std::move(*overrides) : nlohmann::json::object();
  auto effective = settings::apply_settings_patch(global, project->root_path, patch, false);
  // Binds to one of two locals that both live until the return, so the settings are not copied
  // again.
  const settings::Settings& in_force = effective ? *effective : global;
  return root_within_work_roots(project->root_path, in_force.work_roots);
}

namespace {

// The list of untrusted keys comes from the same map as the fingerprints, so the two always agree;
// prints for b and a list a, b, in the map's order. The keys must be copied before the map is
// moved into the reply. The reply is filled by position and starts with two strings, so swapping
// the id and the path would still compile.
settings::LocalSettingsReply local_reply(std::string project_id, std::string path,
                                         nlohmann::json overrides, settings::Settings effective,
                                         std::map<std::string, std::string> prints) {
  std::vector<std::string> untrusted;
  for (const auto& [key, print] : prints) untrusted.push_back(key);
  return {std::move(project_id), std::move(path),      std::move(overrides),
          std::move(effective),  std::move(untrusted), std::move(prints)};
}

}  // namespace

Reply<infra::settings::LocalSettingsReply> get_project_local_settings(
    zor_core::store::Store& db, const infra::DataPaths& paths,
    app::GlobalSettings& settings_in_force, const ProjectIdArgs& args) {
  const std::string& project_id = args.project_id;
  auto project = store::project_by_id(db, project_id);
  if (!project) return project.error();
  const settings::Settings global = settings_in_force.copy();
  // Reading can write: a project without a settings file gets one here, and its path goes into the
  // reply.
  TRY(fs::path file, fault_on_error(settings::ensure_local_settings_file(project->root_path)));
  TRY(nlohmann::json overrides,
      fault_on_error(settings::load_local_settings(project->root_path, global)));
  // What is in force: members an unrecognised file may not set are left out (local_settings.h).
  TRY(settings::Settings effective,
      fault_on_error(settings::effective_root_settings(paths, global, project->root_path)));
  // The page sends these fingerprints back as untrusted_shown when it saves, which tells the save
  // what the user had seen.
  TRY(auto prints,
      fault_on_error(settings::untrusted_project_fingerprints(paths, project->root_path, global)));
  return local_reply(project_id, path_text(file), std::move(overrides), std::move(effective),
                     std::move(prints));
}

Reply<infra::settings::LocalSettingsReply> save_project_local_settings(
    zor_core::store::Store& db, infra::settings::TrustRecord& trust,
    app::GlobalSettings& settings_in_force, session::Sessions& sessions, app::McpServers& mcp,
    const SaveProjectLocalSettingsArgs& args) {
  const infra::DataPaths& paths = trust.paths();
  const std::string& project_id = args.project_id;
  auto project = store::project_by_id(db, project_id);
  if (!project) return project.error();
  const settings::Settings global = settings_in_force.copy();
  // Only an explicit true accepts the held-back members; an absent flag counts as false and gives
  // kUser.
  const settings::ProjectSave origin = args.accept_untrusted.value_or(false)
                                           ? settings::ProjectSave::kUserAcceptingAll
                                           : settings::ProjectSave::kUser;
  // A refusal ends the command here, with the sessions and the MCP servers untouched.
  TRY(settings::StoredOverrides stored,
      refuse_on_error(settings::store_project_overrides(
          trust, project->root_path, global, args.overrides, origin, args.untrusted_shown)));
  // The overrides are stored by now, so what is built after this point reads the new ones. An
  // error from the reads below therefore comes after a save that has taken effect.
  session::retire_sessions(sessions);
  app::reconnect_mcp_servers(mcp, project_id);
  // Loaded again instead of echoing the arguments, so the reply shows what the file now holds,
  // held-back members included.
  TRY(nlohmann::json overrides,
      fault_on_error(settings::load_local_settings(project->root_path, global)));
  TRY(auto prints,
      fault_on_error(settings::untrusted_project_fingerprints(paths, project->root_path, global)));
  // The settings in force leave the held-back members out.
  TRY(settings::Settings effective,
      fault_on_error(settings::effective_root_settings(paths, global, project->root_path)));
  return local_reply(project_id, path_text(stored.path), std::move(overrides), std::move(effective),
                     std::move(prints));
}

}  // namespace tarn_agent::commands::conversations
