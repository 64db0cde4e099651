// Files built into the executable: the help database image (made from resources/help by the
// help.db builder) and the two built-in skill files of resources/skills, byte for byte.
#pragma once

#include <array>
#include <string_view>

namespace tarn_agent::infra::help {

std::string_view help_db_image();
std::string_view create_skill_file();
std::string_view tool_runtime_bootstrap_file();

// The skill files this program ships, by their file name in the skills folder.
struct BuiltinSkillFile {
  std::string_view name;
  std::string_view bytes;
};
std::array<BuiltinSkillFile, 2> builtin_skill_files();

}  // namespace tarn_agent::infra::help
