#include "commands/conversations/agents_md.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "infra/file_locations.h"
#include "infra/settings/settings_file.h"
#include "tools/path_guard.h"
#include "util/text.h"

namespace tarn_agent::commands::conversations {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCandidateNames[] = {"AGENTS.md", "AGENTS.MD", "agents.md", "Agents.md"};

std::string system_text(int error) { return std::strerror(error); }

std::string path_text(const fs::path& path) { return zor_core::text::lossy_utf8(path.native()); }

}  // namespace

TextResult<infra::settings::AgentsMdReply> read_agents_md_file(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return infra::settings::AgentsMdReply{path_text(path), ""};
  std::ifstream in(path, std::ios::binary);
  if (!in) return system_text(errno ? errno : EIO);
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return system_text(EIO);
  if (!zor_core::text::is_valid_utf8(content)) return system_text(EILSEQ);
  return infra::settings::AgentsMdReply{path_text(path), std::move(content)};
}

TextResult<fs::path> find_agents_md(std::string_view project_root) {
  TRY(fs::path root, infra::project_root_dir(project_root));
  fs::path candidate = root / kAgentsMdFileName;
  struct stat info {};
  for (const char* name : kCandidateNames) {
    if (::lstat((root / name).c_str(), &info) == 0) {
      candidate = root / name;
      break;
    }
  }
  if (::lstat(candidate.c_str(), &info) != 0) {
    if (errno == ENOENT) return candidate;
    return system_text(errno);
  }
  std::error_code ec;
  fs::path canonical = fs::canonical(candidate, ec);
  if (ec) return ec.message();
  if (!zor_core::tools::path_is_within(canonical, root)) return std::string(kAgentsMdOutsideRoot);
  return canonical;
}

TextResult<infra::settings::AgentsMdReply> save_agents_md_file(const fs::path& path,
                                                               std::string_view content) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return ec.message();
  }
  // A link is written through, as the file it names; a new file gets the usual mode.
  fs::path target = fs::exists(path, ec) ? fs::canonical(path, ec) : path;
  if (ec) return ec.message();
  struct stat before {};
  const bool existed = ::stat(target.c_str(), &before) == 0;
  TRY_VOID(infra::settings::replace_file(target, content));
  if (existed && ::chmod(target.c_str(), before.st_mode & 07777) != 0) return system_text(errno);
  return read_agents_md_file(path);
}

}  // namespace tarn_agent::commands::conversations
