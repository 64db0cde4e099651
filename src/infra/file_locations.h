// The files and folders the settings and start-up read and write, built from the data folder
// (data_dir.h) and the vault (vault_paths.h). Only task_dir creates anything. Thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tarn_agent::infra {

inline constexpr const char* kLocalSettingsFolder = ".tarn-agent";
inline constexpr const char* kLocalSettingsFile = "settings.local.json";

std::filesystem::path help_db_path();           // <data folder>/help.db
std::filesystem::path settings_json_path();     // <vault>/settings.json
std::filesystem::path global_skills_dir();      // <vault>/skills
std::filesystem::path global_agents_md_path();  // <vault>/AGENTS.md

// <data folder>/tasks/<id>, created with its parents. An id that is no ULID (it comes from
// command arguments) fails with "タスクIDが不正です: {id}" before any path is made; a creation
// failure gives the system's error text.
zor_core::Result<std::filesystem::path, std::string> task_dir(std::string_view task_id);

// The canonical form of an existing folder: "プロジェクトルートを開けません: {e}" when it cannot
// be resolved, "プロジェクトルートはフォルダである必要があります" when it is no folder.
zor_core::Result<std::filesystem::path, std::string> project_root_dir(std::string_view root);
// project_root_dir(root)/.tarn-agent/settings.local.json; nothing is created.
zor_core::Result<std::filesystem::path, std::string> local_settings_path(std::string_view root);

// Twenty-six characters of Crockford base 32, the first at most "7".
bool is_ulid(std::string_view text);

}  // namespace tarn_agent::infra
