// Locations inside a project root, and the task id check. Nothing is created here; the data
// folder's own files are in data_paths.h. Thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tarn_agent::infra {

inline constexpr const char* kLocalSettingsFolder = ".tarn-agent";
inline constexpr const char* kLocalSettingsFile = "settings.local.json";

// The canonical form of an existing folder: "プロジェクトルートを開けません: {e}" when it cannot
// be resolved, "プロジェクトルートはフォルダである必要があります" when it is no folder.
zor_core::Result<std::filesystem::path, std::string> project_root_dir(std::string_view root);
// project_root_dir(root)/.tarn-agent/settings.local.json; nothing is created.
zor_core::Result<std::filesystem::path, std::string> local_settings_path(std::string_view root);

// Twenty-six characters of Crockford base 32, the first at most "7".
bool is_ulid(std::string_view text);

}  // namespace tarn_agent::infra
