/*
 * Derives a fixed folder layout from one root, creates it, scans it for programs and points the
 * package managers at it. The accessors are the single source of the layout: ensure, path_dirs,
 * managed_executables and child_env build on them, so moving a folder there moves it for all of
 * them. With an empty root, nothing is created or scanned.
 */
#include "infra/runtime_workspace/runtime_workspace.h"

#include <unistd.h>

#include <system_error>
#include <utility>

#include "util/log.h"
#include "util/text.h"

namespace tarn_agent::infra::runtime_workspace {
namespace {

namespace fs = std::filesystem;
namespace log = zor_core::log;

bool is_executable_file(const fs::path& path) {
  std::error_code ec;
  // The file check follows symbolic links, so a link to a program counts and a dangling one does
  // not.
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

void scan_executables(const fs::path& folder, std::map<std::string, std::string>& found) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that does not exist yet simply adds no programs.
  if (ec) return;
  for (const fs::directory_entry& entry : it) {
    if (!is_executable_file(entry.path())) continue;
    // emplace leaves an existing name alone, so the folder scanned first wins, as it would in a
    // PATH search.
    found.emplace(path_text(entry.path().filename()), path_text(entry.path()));
  }
}

}  // namespace

RuntimeWorkspace::RuntimeWorkspace(fs::path root) : root_(std::move(root)) {}

fs::path RuntimeWorkspace::cargo_dir() const { return root_ / "cargo"; }
fs::path RuntimeWorkspace::scoop_dir() const { return root_ / "scoop"; }
fs::path RuntimeWorkspace::uv_tools_dir() const { return root_ / "uv" / "tools"; }
fs::path RuntimeWorkspace::uv_bin_dir() const { return root_ / "uv" / "bin"; }
fs::path RuntimeWorkspace::uv_python_dir() const { return root_ / "uv" / "python"; }
fs::path RuntimeWorkspace::pnpm_dir() const { return root_ / "pnpm"; }
fs::path RuntimeWorkspace::py_dir() const { return root_ / "py"; }
fs::path RuntimeWorkspace::scoop_script_path() const {
  return scoop_dir() / "apps" / "scoop" / "current" / "bin" / "scoop.ps1";
}

void RuntimeWorkspace::ensure() const {
  if (root_.empty()) return;
  for (const fs::path& folder : {scoop_dir() / "shims", pnpm_dir(), uv_tools_dir(), uv_bin_dir(),
                                 uv_python_dir(), cargo_dir() / "bin", py_dir()}) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // A failure is logged and the loop goes on, so one bad folder does not keep the others from
    // being created; a folder that already exists is no error.
    if (ec) {
      log::warn(kLogTarget, kCreateFailedMessage,
                {log::text("path", path_text(folder)), log::text("error", ec.message())});
    }
  }
}

std::vector<fs::path> RuntimeWorkspace::path_dirs() const {
  // A relative folder in a child's PATH would find programs in whatever folder it runs in. A
  // virtual environment keeps its programs in bin on Linux.
  if (root_.empty()) return {};
  return {pnpm_dir(), uv_bin_dir(), cargo_dir() / "bin", scoop_dir() / "shims",
          py_dir() / ".venv" / "bin"};
}

std::map<std::string, std::string> RuntimeWorkspace::managed_executables() const {
  std::map<std::string, std::string> found;
  for (const fs::path& folder : path_dirs()) scan_executables(folder, found);
  // Without this return an empty root would make the Python folder the relative "uv/python",
  // scanned under the current folder.
  if (root_.empty()) return found;
  std::error_code ec;
  fs::directory_iterator pythons(uv_python_dir(), ec);
  if (ec) return found;
  // These bin folders come last, so a "python3" in uv/bin beats one in an installation. Directory
  // order is unspecified, so between two installations with the same name either may win.
  for (const fs::directory_entry& entry : pythons) scan_executables(entry.path() / "bin", found);
  return found;
}

std::map<std::string, std::string> RuntimeWorkspace::scoop_env() const {
  return {{"SCOOP", path_text(scoop_dir())},
          {"SCOOP_GLOBAL", path_text(scoop_dir())},
          {"SCOOP_CACHE", path_text(scoop_dir() / "cache")}};
}

std::map<std::string, std::string> RuntimeWorkspace::child_env(std::string_view manager) const {
  if (manager == "uv") {
    return {{"UV_TOOL_DIR", path_text(uv_tools_dir())},
            {"UV_TOOL_BIN_DIR", path_text(uv_bin_dir())},
            {"UV_PYTHON_INSTALL_DIR", path_text(uv_python_dir())}};
  }
  if (manager == "cargo") return {{"CARGO_INSTALL_ROOT", path_text(cargo_dir())}};
  if (manager == "pnpm") return {{"PNPM_HOME", path_text(pnpm_dir())}};
  if (manager == "scoop") return scoop_env();
  // Other names, matched exactly, get no extra variables.
  return {};
}

// Bytes that are not valid UTF-8 are replaced, so the text of such a path no longer names the same
// file.
std::string path_text(const fs::path& path) { return zor_core::text::lossy_utf8(path.native()); }

}  // namespace tarn_agent::infra::runtime_workspace
