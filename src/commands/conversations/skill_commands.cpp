/*
 * Builds the skills reply for one folder: it runs the skill scan there, turns its entries into
 * reply records and adds the folder itself. The global command gets its folder from the data
 * paths, the project command from the project's stored root, so the latter can fail before any
 * scan starts.
 */
#include "commands/conversations/skill_commands.h"

#include <vector>

#include "agent/skills.h"
#include "infra/file_locations.h"
#include "ipc/replies.h"
#include "program/app_state.h"
#include "store/projects.h"
#include "util/json_write.h"
#include "util/text.h"

namespace tarn_agent::commands::conversations {

namespace fs = std::filesystem;
namespace store = zor_core::store;

namespace {
constexpr const char* kProjectSkillsFolder = "skills";
}  // namespace

ipc::SkillsReply skills_reply(const fs::path& folder) {
  ipc::SkillsReply reply;
  for (zor_core::agent::SkillEntry& skill : zor_core::agent::discover_skills(folder)) {
    // Linux paths are plain bytes that need not be UTF-8, so they are converted before they go
    // into a reply.
    reply.skills.push_back({std::move(skill.name), std::move(skill.description),
                            zor_core::text::lossy_utf8(skill.path.native())});
  }
  reply.skills_dir = zor_core::text::lossy_utf8(folder.native());
  return reply;
}

Reply<ipc::SkillsReply> get_global_skills(const infra::DataPaths& paths) {
  return skills_reply(paths.global_skills_dir());
}

Reply<ipc::SkillsReply> get_project_skills(zor_core::store::Store& db, const ProjectIdArgs& args) {
  auto project = store::project_by_id(db, args.project_id);
  if (!project) return project.error();
  // Leaves with the refusal when the root does not resolve, so no path is built on a bad root.
  TRY(fs::path root, refuse_on_error(infra::project_root_dir(project->root_path)));
  return skills_reply(root / infra::kLocalSettingsFolder / kProjectSkillsFolder);
}

}  // namespace tarn_agent::commands::conversations
