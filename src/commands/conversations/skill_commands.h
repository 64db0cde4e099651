// The skills lists of the settings screen: the skills of the global skills folder (the vault's
// skills) and of a project (<root>/.tarn-agent/skills), in the order the skill scan finds them.
// Reply: {"skills":[{"description","name","path"}...],"skills_dir":folder}. The skills
// themselves never fail a command (bad files are left out with a WARN); only a project that
// cannot be loaded or whose root cannot be resolved does. Thread-safe.
#pragma once

#include <filesystem>
#include <string>

#include "commands/command.h"

namespace tarn_agent::commands::conversations {

// The reply for one folder.
ipc::SkillsReply skills_reply(const std::filesystem::path& folder);

Reply<ipc::SkillsReply> get_global_skills(const infra::DataPaths& paths);
Reply<ipc::SkillsReply> get_project_skills(zor_core::store::Store& db, const ProjectIdArgs& args);

}  // namespace tarn_agent::commands::conversations
