/*
 * Replaces a file by writing a temporary one in the same folder and renaming it over the target,
 * so a reader sees either the old content or the new, never a mix. The path version resolves links
 * if asked, opens the parent folder and hands over to the version that works relative to a folder
 * descriptor. A separate helper creates missing folders from the top down, with access for the
 * owner only.
 */
#include "util/file_replace.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>

namespace zor_core::files {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Returns 0 or the errno of the failed write. A write may take only part of the bytes, so the loop
// goes on with the rest.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

Result<void, std::error_code> write_file_atomically_at(int folder, const std::string& name,
                                                       std::string_view bytes,
                                                       ReplaceOptions options) {
  std::optional<mode_t> mode;
  struct stat st {};
  // setuid and setgid are not carried onto new bytes: they were granted to the old ones.
  if (options.owner_only) {
    mode = 0600;
  } else if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISREG(st.st_mode)) {
    // Keeps the permission and sticky bits: a target at 04755 gives 0755. When there is no regular
    // file to copy from, mode stays empty and the new file keeps what the umask leaves of 0666.
    mode = st.st_mode & 01777;
  }

  // A short temporary name: any name that fits in the folder fits beside it. An owner-only file
  // is never readable by others, not even before its mode is set.
  std::random_device random;
  std::string temp;
  int fd = -1;
  const mode_t create_mode = options.owner_only ? 0600 : 0666;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    temp = fmt::format(".zor-write-{:08x}.tmp", random());
    // O_EXCL makes the open fail if the name is taken, so an existing file is never written into;
    // the loop then draws another name, up to 16 times.
    fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  create_mode);
    if (fd < 0 && errno != EEXIST) return unexpected(last_error());
  }
  if (fd < 0) return unexpected(std::error_code(EEXIST, std::generic_category()));

  int error = 0;
  // The umask may have removed bits at creation, so the wanted mode is set explicitly. From here
  // the first error is kept and skips the later steps, except the close.
  if (mode && ::fchmod(fd, *mode) != 0) error = errno;
  if (error == 0) error = write_all(fd, bytes);
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlinkat(folder, temp.c_str(), 0);
    return unexpected(std::error_code(error, std::generic_category()));
  }
  ::fsync(folder);
  return {};
}

Result<void, std::error_code> write_file_atomically(const fs::path& target, std::string_view bytes,
                                                    ReplaceOptions options) {
  fs::path path = target;
  // Renaming onto a link would replace the link itself, so the write is aimed at the file it leads
  // to.
  if (options.follow_link) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
      const fs::path resolved = fs::weakly_canonical(path, ec);
      if (ec) return unexpected(ec);
      path = resolved;
    }
  }
  const fs::path folder_path = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int folder = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return unexpected(last_error());
  auto written = write_file_atomically_at(folder, path.filename().string(), bytes, options);
  ::close(folder);
  return written;
}

Result<void, std::error_code> create_owner_only_folders(const fs::path& folder, bool sync_made) {
  struct stat st {};
  if (folder.empty() || ::stat(folder.c_str(), &st) == 0) return {};
  if (errno != ENOENT) return unexpected(last_error());
  const fs::path parent = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
  if (parent != folder) {
    // Parents come first: for a/b/c with only a present, b is made, then c. The recursion ends at
    // a folder that exists or an empty path.
    if (auto made = create_owner_only_folders(parent, sync_made); !made) return made;
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    // Someone else created it after the stat above, which serves the caller as well.
    if (errno == EEXIST) return {};
    return unexpected(last_error());
  }
  if (!sync_made) return {};
  // A new folder's entry is stored in its parent, so the parent is what gets synced.
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return unexpected(last_error());
  const int synced = ::fsync(fd);
  // Saved at once, since close may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (synced != 0) return unexpected(std::error_code(error, std::generic_category()));
  return {};
}

}  // namespace zor_core::files
