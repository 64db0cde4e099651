// Start-up steps that put shipped files in place, and the help index the help commands read.
// Failures are WARN lines, never errors: start-up goes on. Both steps run on the main thread
// before the window exists.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "help/help_index.h"
#include "infra/data_paths.h"

namespace tarn_agent::infra::help {

inline constexpr std::string_view kHelpDbWriteWarn = "help インデックスを書き出せませんでした";
inline constexpr std::string_view kSkillsDirWarn = "グローバルスキルディレクトリの作成に失敗";
inline constexpr std::string_view kSkillWriteWarn = "バンドルスキルの書き込みに失敗";
inline constexpr std::string_view kHelpDbTarget = "tarn_agent::infra::settings";
inline constexpr std::string_view kSkillsTarget = "tarn_agent::infra::skills";

// Writes the image to paths.help_db_path() unless the file there already equals it byte for
// byte (then it is left alone, modification time included). The new file is written beside it
// and renamed over it, so a reader of the old file never sees a half-written one.
void install_help_db(const DataPaths& paths);
void install_help_db(const std::filesystem::path& target, std::string_view image);

// Writes the built-in skill files into the global skills folder, only when that folder did not
// exist before this call; files already there are never replaced.
void install_builtin_skills(const DataPaths& paths);
void install_builtin_skills(const std::filesystem::path& skills_dir);

// Opens help.db read-only; null (the failure logged at WARN) when it cannot be opened.
std::shared_ptr<zor_core::help::HelpIndex> open_help_index(const std::filesystem::path& file);

}  // namespace tarn_agent::infra::help
