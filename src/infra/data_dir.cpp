#include "infra/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "util/text.h"

namespace tarn_agent::infra {
namespace {

namespace fs = std::filesystem;

// An environment folder counts only when it is absolute and valid UTF-8; a relative one would
// put the data wherever the program happens to start.
std::optional<fs::path> folder_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !zor_core::text::is_valid_utf8(value)) return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

fs::path home_dir() {
  if (auto home = folder_from_env("HOME")) return *home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
    fs::path path(entry->pw_dir);
    if (path.is_absolute()) return path;
  }
  // No home at all (a bare service account): a per-user folder under the temp folder.
  return fs::temp_directory_path() / ("tarn-agent-" + std::to_string(::getuid()));
}

}  // namespace

fs::path app_data_dir() {
  if (auto local = folder_from_env("LOCALAPPDATA")) return *local / kAppIdentifier;
  if (auto xdg = folder_from_env("XDG_DATA_HOME")) return *xdg / kAppIdentifier;
  return home_dir() / ".local" / "share" / kAppIdentifier;
}

}  // namespace tarn_agent::infra
