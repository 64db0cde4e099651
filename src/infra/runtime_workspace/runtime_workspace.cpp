#include "infra/runtime_workspace/runtime_workspace.h"

#include <unistd.h>

#include <mutex>
#include <system_error>
#include <utility>

#include "util/log.h"
#include "util/text.h"

namespace tarn_agent::infra::runtime_workspace {
namespace {

namespace fs = std::filesystem;
namespace log = zor_core::log;

fs::path cargo_bin_dir() { return cargo_dir() / "bin"; }
fs::path scoop_shims_dir() { return scoop_dir() / "shims"; }
fs::path scoop_cache_dir() { return scoop_dir() / "cache"; }
// A virtual environment keeps its programs in bin on Linux.
fs::path py_venv_bin_dir() { return py_dir() / ".venv" / "bin"; }

bool is_executable_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

void scan_executables(const fs::path& folder, std::map<std::string, std::string>& found) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_entry& entry : it) {
    if (!is_executable_file(entry.path())) continue;
    found.emplace(path_text(entry.path().filename()), path_text(entry.path()));
  }
}

std::mutex& root_mutex() {
  static std::mutex mu;
  return mu;
}

fs::path& root_slot() {
  static fs::path root;  // Guarded by root_mutex().
  return root;
}

}  // namespace

void set_runtime_root(fs::path root) {
  std::lock_guard lock(root_mutex());
  root_slot() = std::move(root);
}

fs::path runtime_root() {
  std::lock_guard lock(root_mutex());
  return root_slot();
}

fs::path cargo_dir() { return runtime_root() / "cargo"; }
fs::path scoop_dir() { return runtime_root() / "scoop"; }
fs::path uv_tools_dir() { return runtime_root() / "uv" / "tools"; }
fs::path uv_bin_dir() { return runtime_root() / "uv" / "bin"; }
fs::path uv_python_dir() { return runtime_root() / "uv" / "python"; }
fs::path pnpm_dir() { return runtime_root() / "pnpm"; }
fs::path py_dir() { return runtime_root() / "py"; }
fs::path scoop_script_path() {
  return scoop_dir() / "apps" / "scoop" / "current" / "bin" / "scoop.ps1";
}

void ensure_runtime_workspace() {
  if (runtime_root().empty()) return;
  for (const fs::path& folder : {scoop_shims_dir(), pnpm_dir(), uv_tools_dir(), uv_bin_dir(),
                                 uv_python_dir(), cargo_bin_dir(), py_dir()}) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      log::warn(kLogTarget, kCreateFailedMessage,
                {log::text("path", path_text(folder)), log::text("error", ec.message())});
    }
  }
}

std::vector<fs::path> runtime_path_dirs() {
  // A relative folder in a child's PATH would find programs in whatever folder it runs in.
  if (runtime_root().empty()) return {};
  return {pnpm_dir(), uv_bin_dir(), cargo_bin_dir(), scoop_shims_dir(), py_venv_bin_dir()};
}

std::map<std::string, std::string> managed_executables() {
  std::map<std::string, std::string> found;
  for (const fs::path& folder : runtime_path_dirs()) scan_executables(folder, found);
  if (runtime_root().empty()) return found;
  std::error_code ec;
  fs::directory_iterator pythons(uv_python_dir(), ec);
  if (ec) return found;
  for (const fs::directory_entry& entry : pythons) scan_executables(entry.path() / "bin", found);
  return found;
}

std::map<std::string, std::string> scoop_env() {
  return {{"SCOOP", path_text(scoop_dir())},
          {"SCOOP_GLOBAL", path_text(scoop_dir())},
          {"SCOOP_CACHE", path_text(scoop_cache_dir())}};
}

std::map<std::string, std::string> child_runtime_env(std::string_view manager) {
  if (manager == "uv") {
    return {{"UV_TOOL_DIR", path_text(uv_tools_dir())},
            {"UV_TOOL_BIN_DIR", path_text(uv_bin_dir())},
            {"UV_PYTHON_INSTALL_DIR", path_text(uv_python_dir())}};
  }
  if (manager == "cargo") return {{"CARGO_INSTALL_ROOT", path_text(cargo_dir())}};
  if (manager == "pnpm") return {{"PNPM_HOME", path_text(pnpm_dir())}};
  if (manager == "scoop") return scoop_env();
  return {};
}

std::string path_text(const fs::path& path) { return zor_core::text::lossy_utf8(path.native()); }

}  // namespace tarn_agent::infra::runtime_workspace
