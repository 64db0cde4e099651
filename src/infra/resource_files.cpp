/*
 * Tries an ordered list of root folders and returns the first path under them that is a regular
 * file, so a copy beside the program wins over the source tree.
 */
#include "infra/resource_files.h"

#include <string_view>
#include <system_error>
#include <vector>

#ifndef TARN_SOURCE_RESOURCE_DIR
#define TARN_SOURCE_RESOURCE_DIR ""
#endif

namespace tarn_agent::infra {

namespace fs = std::filesystem;

zor_core::Result<fs::path, std::string> find_resource_file(const fs::path& relative) {
  std::vector<fs::path> roots;
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  // An unreadable link only drops this root; the search still goes on.
  if (!error) roots.push_back(exe.parent_path() / "resources");
  if (std::string_view(TARN_SOURCE_RESOURCE_DIR).size() > 0)
    roots.emplace_back(TARN_SOURCE_RESOURCE_DIR);
  for (const fs::path& root : roots) {
    fs::path candidate = root / relative;
    if (fs::is_regular_file(candidate, error)) return candidate;
  }
  return relative.string() + " is not in the resource folder";
}

}  // namespace tarn_agent::infra
