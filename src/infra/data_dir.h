// Where the program keeps its files. The data folder is `ai.tarnagent.desktop` inside the first
// absolute, valid UTF-8 folder among LOCALAPPDATA, XDG_DATA_HOME and ~/.local/share; it never
// falls back to the current folder. Nothing is created here. Thread-safe (reads the environment).
#pragma once

#include <filesystem>

namespace tarn_agent::infra {

inline constexpr const char* kAppIdentifier = "ai.tarnagent.desktop";

std::filesystem::path app_data_dir();

}  // namespace tarn_agent::infra
