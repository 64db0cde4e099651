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
#include "util/file_read.h"
#include "util/text.h"

namespace tarn_agent::commands::conversations {

namespace fs = std::filesystem;

namespace {

std::string system_text(int error) { return std::strerror(error); }

std::string path_text(const fs::path& path) { return zor_core::text::lossy_utf8(path.native()); }

}  // namespace

TextResult<infra::settings::AgentsMdReply> read_agents_md_file(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return infra::settings::AgentsMdReply{path_text(path), ""};
  // Non-blocking and capped: a folder, a pipe or /dev/zero in its place is refused with its reason.
  auto read = zor_core::files::read_small_file(path);
  if (!read) return read.error().display();
  std::string content = std::move(*read);
  if (!zor_core::text::is_valid_utf8(content)) return system_text(EILSEQ);
  return infra::settings::AgentsMdReply{path_text(path), std::move(content)};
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
