/*
 * Picks a project's AGENTS.md among four spellings and resolves it to a canonical path inside the
 * canonical root.
 */
#include "infra/agents_md.h"

#include <array>
#include <system_error>

#include "infra/file_locations.h"
#include "tools/path_guard.h"

namespace tarn_agent::infra {

namespace fs = std::filesystem;

zor_core::Result<fs::path, std::string> find_agents_md(std::string_view root) {
  TRY(fs::path canonical_root, project_root_dir(root));
  static constexpr std::array<const char*, 4> kNames = {"AGENTS.md", "AGENTS.MD", "agents.md",
                                                        "Agents.md"};
  fs::path candidate = canonical_root / "AGENTS.md";
  for (const char* name : kNames) {
    std::error_code ec;
    fs::path path = canonical_root / name;
    // Links are not followed, so a dangling link counts as found and later fails in canonical().
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec) {
      candidate = path;
      break;
    }
  }
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(candidate, ec);
  // Tested before ec, which may also be set for a missing entry.
  if (status.type() == fs::file_type::not_found) return candidate;
  if (ec) return ec.message();
  fs::path canonical = fs::canonical(candidate, ec);
  if (ec) return ec.message();
  // Both paths are canonical, so a link leading out is caught.
  if (!zor_core::tools::path_is_within(canonical, canonical_root))
    return std::string(kAgentsMdOutsideRoot);
  return canonical;
}

}  // namespace tarn_agent::infra
