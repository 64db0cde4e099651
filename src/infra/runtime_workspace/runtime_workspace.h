// The runtime workspace: the private folder tree under <data folder>/runtime where the system
// keeps its package managers, runtimes and installed programs. A value built once from its root
// (DataPaths::runtime_root) and handed to whatever starts a child or looks at the folders; every
// folder is a plain function of the root. The folder builders create nothing and never look at
// the disk. Immutable, so thread-safe.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agent::infra::runtime_workspace {

inline constexpr std::string_view kLogTarget = "tarn_agent::infra::runtime_workspace";
inline constexpr std::string_view kCreateFailedMessage = "ランタイムワークスペースの作成に失敗";

class RuntimeWorkspace {
 public:
  // Without a root the folders below are relative, nothing is created and nothing joins PATH.
  RuntimeWorkspace() = default;
  explicit RuntimeWorkspace(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }

  std::filesystem::path cargo_dir() const;          // cargo: CARGO_INSTALL_ROOT; programs in bin
  std::filesystem::path scoop_dir() const;          // scoop: SCOOP and SCOOP_GLOBAL; shims, cache
  std::filesystem::path uv_tools_dir() const;       // uv/tools: UV_TOOL_DIR
  std::filesystem::path uv_bin_dir() const;         // uv/bin: UV_TOOL_BIN_DIR
  std::filesystem::path uv_python_dir() const;      // uv/python: one folder per Python uv installs
  std::filesystem::path pnpm_dir() const;           // pnpm: PNPM_HOME
  std::filesystem::path py_dir() const;             // py: the shared Python project
  std::filesystem::path scoop_script_path() const;  // scoop/apps/scoop/current/bin/scoop.ps1

  // Creates scoop/shims, pnpm, uv/tools, uv/bin, uv/python, cargo/bin and py with their parents.
  // Each failure is logged at WARN (kCreateFailedMessage, `path`, `error`) and the next folder
  // follows; never fails. Without a root nothing is created (never inside the current folder).
  void ensure() const;

  // The five folders put in front of every child's PATH, in order: pnpm, uv/bin, cargo/bin,
  // scoop/shims, py/.venv/bin. They need not exist. None without a root.
  std::vector<std::filesystem::path> path_dirs() const;

  // Program file name -> full path text of the workspace's programs: the executables directly in
  // each folder of path_dirs (in order), then in <uv python>/<entry>/bin for each entry. An
  // executable is a regular file (links followed) that this user may execute; the key is the
  // whole file name as it is. The first one found keeps a name. Unreadable folders and entries
  // add nothing. Read from the disk on every call.
  std::map<std::string, std::string> managed_executables() const;

  // The variables that point a package manager (exact name: "uv", "cargo", "pnpm", "scoop") at
  // its workspace folders; any other name gives none.
  std::map<std::string, std::string> child_env(std::string_view manager) const;
  std::map<std::string, std::string> scoop_env() const;  // SCOOP, SCOOP_GLOBAL, SCOOP_CACHE

  friend bool operator==(const RuntimeWorkspace&, const RuntimeWorkspace&) = default;

 private:
  std::filesystem::path root_;
};

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace tarn_agent::infra::runtime_workspace
