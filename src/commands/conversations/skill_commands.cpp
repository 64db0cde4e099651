#include "commands/conversations/skill_commands.h"

#include <vector>

#include "agent/skills.h"
#include "app/app_state.h"
#include "infra/file_locations.h"
#include "ipc/replies.h"
#include "store/projects.h"
#include "util/json_write.h"
#include "util/text.h"

namespace tarn_agent::commands::conversations {

namespace fs = std::filesystem;
namespace store = zor_core::store;

namespace {
constexpr const char* kProjectSkillsFolder = "skills";
}  // namespace

std::string skills_reply(const fs::path& folder) {
  std::vector<ipc::SkillEntry> skills;
  for (zor_core::agent::SkillEntry& skill : zor_core::agent::discover_skills(folder)) {
    skills.push_back({std::move(skill.name), std::move(skill.description),
                      zor_core::text::lossy_utf8(skill.path.native())});
  }
  std::string out = R"({"skills":)";
  ipc::write_reply(out, skills);
  out += R"(,"skills_dir":)";
  out += zor_core::json::write_compact(nlohmann::json(zor_core::text::lossy_utf8(folder.native())));
  out += '}';
  return out;
}

BodyResult get_global_skills(const CommandContext& context) {
  return ReplyJson::of_json(skills_reply(state_of(context).paths.global_skills_dir()));
}

BodyResult get_project_skills(const CommandContext& context, const ProjectIdArgs& args) {
  auto project = store::project_by_id(store_of(context), args.project_id);
  if (!project) return project.error();
  TRY(fs::path root, refuse_on_error(infra::project_root_dir(project->root_path)));
  return ReplyJson::of_json(
      skills_reply(root / infra::kLocalSettingsFolder / kProjectSkillsFolder));
}

}  // namespace tarn_agent::commands::conversations
