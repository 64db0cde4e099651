#include "commands/conversations/project_commands.h"

#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "infra/file_locations.h"
#include "infra/settings/local_settings.h"
#include "infra/settings/settings_codec.h"
#include "infra/settings/settings_file.h"
#include "ipc/replies.h"
#include "store/conversations.h"
#include "store/projects.h"
#include "tools/path_guard.h"
#include "util/text.h"

namespace tarn_agent::commands::conversations {

namespace fs = std::filesystem;
namespace store = zor_core::store;
namespace settings = infra::settings;
using main::BodyResult;
using main::CommandArgs;
using main::CommandContext;
using main::ReplyJson;

namespace {

store::Store& store_of(const CommandContext& context) { return *context.state->store; }

settings::Settings global_settings(const CommandContext& context) {
  return context.state->settings.copy();
}

std::string path_text(const fs::path& path) { return zor_core::text::lossy_utf8(path.native()); }

// The canonical root, with its settings file ensured.
zor_core::Result<fs::path, std::string> prepared_root(std::string_view root_path) {
  TRY(fs::path root, infra::project_root_dir(root_path));
  TRY_VOID(settings::ensure_local_settings_file(root.native()));
  return root;
}

fs::path canonical_or_as_is(const std::string& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? fs::path(path) : canonical;
}

BodyResult null_reply() { return ReplyJson{"null"}; }

}  // namespace

bool root_within_work_roots(const std::string& stored_root,
                            const std::vector<std::string>& work_roots) {
  const fs::path root = canonical_or_as_is(stored_root);
  for (const std::string& work_root : work_roots) {
    if (zor_core::tools::path_is_within(root, canonical_or_as_is(work_root))) return true;
  }
  return false;
}

BodyResult create_project(const CommandContext& context, CommandArgs& args) {
  TRY(fs::path root, prepared_root(args.text("rootPath")));
  auto project = store::insert_project(store_of(context), args.text("name"), path_text(root));
  if (!project) return project.error().display();
  return ReplyJson{ipc::reply_text(*project)};
}

BodyResult update_project(const CommandContext& context, CommandArgs& args) {
  const std::string& id = args.text("id");
  TRY(fs::path root, prepared_root(args.text("rootPath")));
  if (auto updated =
          store::update_project_row(store_of(context), id, args.text("name"), path_text(root));
      !updated) {
    return updated.error().display();
  }
  app::retire_sessions(*context.state);
  app::reconnect_mcp_servers(*context.state, id);
  return null_reply();
}

BodyResult delete_project(const CommandContext& context, CommandArgs& args) {
  const std::string& id = args.text("id");
  app::reconnect_mcp_servers(*context.state, id);
  // Read before the delete, which leaves them in no project.
  std::vector<std::string> conversations;
  for (const bool archived : {false, true}) {
    auto rows = store::query_conversations(store_of(context), id, true, archived);
    if (!rows) return rows.error().display();
    for (const store::Conversation& row : *rows) conversations.push_back(row.id);
  }
  if (auto deleted = store::delete_project_cascade(store_of(context), id, args.flag("deleteTasks"));
      !deleted) {
    return deleted.error().display();
  }
  // Sessions of the project's conversations were built with its overrides and registry; the
  // other conversations' are not.
  context.state->sessions.retire_conversations(conversations);
  return null_reply();
}

BodyResult check_project_root_accessible(const CommandContext& context, CommandArgs& args) {
  auto project = store::project_by_id(store_of(context), args.text("projectId"));
  if (!project) return project.error().display();
  const settings::Settings global = global_settings(context);
  auto overrides = settings::project_overrides_in_force(project->root_path, global);
  const nlohmann::json patch = overrides ? std::move(*overrides) : nlohmann::json::object();
  auto effective = settings::apply_settings_patch(global, project->root_path, patch, false);
  const settings::Settings& in_force = effective ? *effective : global;
  return ReplyJson{root_within_work_roots(project->root_path, in_force.work_roots) ? "true"
                                                                                   : "false"};
}

BodyResult get_project_local_settings(const CommandContext& context, CommandArgs& args) {
  const std::string& project_id = args.text("projectId");
  auto project = store::project_by_id(store_of(context), project_id);
  if (!project) return project.error().display();
  const settings::Settings global = global_settings(context);
  TRY(fs::path file, settings::ensure_local_settings_file(project->root_path));
  TRY(nlohmann::json overrides, settings::load_local_settings(project->root_path, global));
  // What is in force: members an unrecognised file may not set are left out (local_settings.h).
  TRY(settings::Settings effective, settings::effective_root_settings(global, project->root_path));
  TRY(std::vector<std::string> untrusted,
      settings::untrusted_project_members(project->root_path, global));
  return ReplyJson{
      settings::write_local_settings_reply({project_id, path_text(file), std::move(overrides),
                                            std::move(effective), std::move(untrusted)})};
}

BodyResult save_project_local_settings(const CommandContext& context, CommandArgs& args) {
  const std::string& project_id = args.text("projectId");
  auto project = store::project_by_id(store_of(context), project_id);
  if (!project) return project.error().display();
  const settings::Settings global = global_settings(context);
  // Held-back members become trusted only by the user's confirmation listing them.
  const settings::ProjectSave origin = args.optional_flag("acceptUntrusted").value_or(false)
                                           ? settings::ProjectSave::kUserAcceptingAll
                                           : settings::ProjectSave::kUser;
  TRY(settings::StoredOverrides stored,
      settings::store_project_overrides(project->root_path, global, args.json("overrides"),
                                        origin));
  app::retire_sessions(*context.state);
  app::reconnect_mcp_servers(*context.state, project_id);
  TRY(nlohmann::json overrides, settings::load_local_settings(project->root_path, global));
  TRY(std::vector<std::string> untrusted,
      settings::untrusted_project_members(project->root_path, global));
  // The settings in force leave the held-back members out.
  TRY(settings::Settings effective, settings::effective_root_settings(global, project->root_path));
  return ReplyJson{settings::write_local_settings_reply({project_id, path_text(stored.path),
                                                         std::move(overrides), std::move(effective),
                                                         std::move(untrusted)})};
}

}  // namespace tarn_agent::commands::conversations
