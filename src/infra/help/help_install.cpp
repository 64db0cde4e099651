/*
 * Puts the embedded help database and skill files on disk and opens the help index. The overloads
 * taking DataPaths only pick the real target and pass it to the ones that do the work. The
 * database is refreshed whenever its bytes differ, while the skill files are written only along
 * with a new folder.
 */
#include "infra/help/help_install.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "infra/data_paths.h"
#include "infra/help/embedded_files.h"
#include "util/file_replace.h"
#include "util/log.h"

namespace tarn_agent::infra::help {
namespace fs = std::filesystem;
namespace log = zor_core::log;

namespace {

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

bool file_equals(const fs::path& file, std::string_view content) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  // A missing file sets the error and counts as different; comparing sizes first avoids reading a
  // file that cannot match.
  if (error || size != content.size()) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str() == content;
}

// Creates the file only when nothing of that name exists.
zor_core::Result<void, std::string> write_new_file(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return errno_text(errno);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  // A failed stream need not set errno, so EIO stands in when it is zero.
  if (!out) return errno_text(errno ? errno : EIO);
  return {};
}

}  // namespace

void install_help_db(const DataPaths& paths) {
  install_help_db(paths.help_db_path(), help_db_image());
}

void install_help_db(const fs::path& target, std::string_view image) {
  if (file_equals(target, image)) return;
  std::error_code ignored;
  // A failure here needs no report of its own: the write below then fails and logs the reason.
  fs::create_directories(target.parent_path(), ignored);
  if (auto written = zor_core::files::write_file_atomically(target, image); !written) {
    log::warn(kHelpDbTarget, kHelpDbWriteWarn,
              {log::text("path", target.string()), log::text("error", written.error().message())});
  }
}

void install_builtin_skills(const DataPaths& paths) {
  install_builtin_skills(paths.global_skills_dir());
}

void install_builtin_skills(const fs::path& skills_dir) {
  std::error_code error;
  // Must be asked before create_directories, after which the folder exists either way.
  const bool existed = fs::exists(skills_dir, error);
  fs::create_directories(skills_dir, error);
  if (error) {
    log::warn(kSkillsTarget, kSkillsDirWarn, {log::text("error", error.message())});
    return;
  }
  // An existing folder gets nothing, even when empty, so a built-in skill the user deleted does
  // not come back at the next start.
  if (existed) return;
  for (const auto& [name, bytes] : builtin_skill_files()) {
    const fs::path file = skills_dir / name;
    // symlink_status does not follow links, so a dangling link also counts as present and is left
    // alone.
    if (fs::exists(fs::symlink_status(file, error))) continue;
    // A failed file is logged and the loop goes on with the next one.
    if (auto written = write_new_file(file, bytes); !written) {
      log::warn(kSkillsTarget, kSkillWriteWarn,
                {log::text("path", file.string()), log::text("error", written.error())});
    }
  }
}

std::shared_ptr<zor_core::help::HelpIndex> open_help_index(const fs::path& file) {
  auto opened = zor_core::help::HelpIndex::open(file);
  if (!opened) {
    log::warn(kHelpDbTarget, "help index could not be opened",
              {log::text("path", file.string()), log::text("error", opened.error().message)});
    return nullptr;
  }
  return *opened;
}

}  // namespace tarn_agent::infra::help
