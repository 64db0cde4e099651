// The runtime workspace: the private folder tree under <data folder>/runtime where the system
// keeps its package managers, runtimes and installed programs. Its root is set once at start-up
// (DataPaths::runtime_root) before any other thread starts; every folder here is a plain function
// of it. The folder builders create nothing and never look at the disk. Thread-safe.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agent::infra::runtime_workspace {

inline constexpr std::string_view kLogTarget = "tarn_agent::infra::runtime_workspace";
inline constexpr std::string_view kCreateFailedMessage = "ランタイムワークスペースの作成に失敗";

// The root in use; empty until set_runtime_root, and then the folders below are relative.
void set_runtime_root(std::filesystem::path root);
std::filesystem::path runtime_root();

std::filesystem::path cargo_dir();          // cargo: CARGO_INSTALL_ROOT; programs in cargo/bin
std::filesystem::path scoop_dir();          // scoop: SCOOP and SCOOP_GLOBAL; shims, cache inside
std::filesystem::path uv_tools_dir();       // uv/tools: UV_TOOL_DIR
std::filesystem::path uv_bin_dir();         // uv/bin: UV_TOOL_BIN_DIR
std::filesystem::path uv_python_dir();      // uv/python: one folder per Python uv installs
std::filesystem::path pnpm_dir();           // pnpm: PNPM_HOME
std::filesystem::path py_dir();             // py: the shared Python project
std::filesystem::path scoop_script_path();  // scoop/apps/scoop/current/bin/scoop.ps1

// Creates scoop/shims, pnpm, uv/tools, uv/bin, uv/python, cargo/bin and py with their parents.
// Each failure is logged at WARN (kCreateFailedMessage, `path`, `error`) and the next folder
// follows; never fails. Without a root nothing is created (never inside the current folder).
void ensure_runtime_workspace();

// The five folders put in front of every child's PATH, in order: pnpm, uv/bin, cargo/bin,
// scoop/shims, py/.venv/bin. They need not exist. None without a root.
std::vector<std::filesystem::path> runtime_path_dirs();

// Program file name -> full path text of the workspace's programs: the executables directly in
// each folder of runtime_path_dirs (in order), then in <uv python>/<entry>/bin for each entry.
// An executable is a regular file (links followed) that this user may execute; the key is the
// whole file name as it is. The first one found keeps a name. Unreadable folders and entries add
// nothing. Read from the disk on every call.
std::map<std::string, std::string> managed_executables();

// The variables that point a package manager (exact name: "uv", "cargo", "pnpm", "scoop") at
// its workspace folders; any other name gives none.
std::map<std::string, std::string> child_runtime_env(std::string_view manager);
std::map<std::string, std::string> scoop_env();  // SCOOP, SCOOP_GLOBAL (same), SCOOP_CACHE

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace tarn_agent::infra::runtime_workspace
