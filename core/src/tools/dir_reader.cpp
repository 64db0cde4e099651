/*
 * Gives folder walks their access to the file system: listing, metadata and the reading of small
 * rules files. A Listing keeps its folder's descriptor open, so metadata_at can look entries up
 * relative to it without resolving the whole path again. Failures become an Error with path and
 * system message, or an empty or false result. One shared reader without state of its own serves
 * all callers.
 */
#include "tools/dir_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>

#include "tools/path_guard.h"

namespace zor_core::tools {
namespace {

// Ignore and git files are small; a larger one is refused rather than parsed.
constexpr size_t kMaxRulesFileBytes = 1 << 20;

// Reads errno, so it must run before any other call that could change it.
std::string os_error(const std::string& path) {
  return fmt::format("{}: {}", path, std::error_code(errno, std::generic_category()).message());
}

class SystemDirReader final : public DirReader {
 public:
  Result<Listing, Error> read_dir(const std::string& path) override {
    // getdents64 on a descriptor kept for the entries' metadata: no DIR buffer per folder.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Error{os_error(path)};
    // From here the listing owns the descriptor, so the error return below closes it too.
    Listing listing({}, fd);
    // Aligned to 8 because the kernel's records are read in place as dirent64.
    alignas(8) std::array<char, 32768> buffer;
    while (true) {
      const ssize_t n = ::getdents64(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error{os_error(path)};
      if (n == 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const dirent64*>(buffer.data() + at);
        // Records vary in length, so the step comes from the record itself, taken before the skip
        // below can continue the loop.
        at += e->d_reclen;
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        listing.entries.push_back(Entry{std::string(name), entry_type(fd, e->d_name, e->d_type)});
      }
    }
    return listing;
  }

  std::optional<Metadata> metadata(const std::string& path) override {
    struct stat st {};
    // Follows links: a link to a folder reports as a folder, and a dangling one yields nothing.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return Metadata{S_ISDIR(st.st_mode), static_cast<uint64_t>(st.st_size), S_ISREG(st.st_mode)};
  }

  std::optional<Metadata> metadata_at(const Listing& listing, const char* name,
                                      const std::string& path) override {
    // A listing without a descriptor falls back to the full path.
    if (listing.fd() < 0) return metadata(path);
    struct stat st {};
    // The flag 0 follows links, matching metadata.
    if (::fstatat(listing.fd(), name, &st, 0) != 0) return std::nullopt;
    return Metadata{S_ISDIR(st.st_mode), static_cast<uint64_t>(st.st_size), S_ISREG(st.st_mode)};
  }

  bool exists(const std::string& path) override {
    struct stat st {};
    // Does not follow links, so a dangling link still exists.
    return ::lstat(path.c_str(), &st) == 0;
  }

  bool is_plain_file(const std::string& path) override {
    struct stat st {};
    // A link to a regular file is not a plain file here.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  Result<std::string, Error> read_file(const std::string& path) override {
    auto bytes = read_regular_file(path, kMaxRulesFileBytes);
    if (!bytes) return Error{fmt::format("{}: {}", path, bytes.error().message())};
    return std::move(*bytes);
  }

  Result<std::string, Error> read_user_file(const std::string& path) override {
    // O_NONBLOCK and the type check on the descriptor: a FIFO or device never stalls the walk.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Error{os_error(path)};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      // Sets the code by hand, because a successful fstat on a folder or device leaves no error
      // for os_error to report.
      errno = ENOTSUP;
      Error error{os_error(path)};
      ::close(fd);
      return error;
    }
    std::string out;
    std::array<char, 16384> buffer;
    while (true) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        Error error{os_error(path)};
        ::close(fd);
        return error;
      }
      if (n == 0) break;
      // Checked before appending: exactly 1048576 bytes are accepted, one more is refused.
      if (out.size() + static_cast<size_t>(n) > kMaxRulesFileBytes) {
        errno = EFBIG;
        // The message is built before close, which may overwrite errno.
        Error error{os_error(path)};
        ::close(fd);
        return error;
      }
      out.append(buffer.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
  }
};

}  // namespace

DirReader::Listing::~Listing() {
  // A negative descriptor means that none is held.
  if (fd_ >= 0) ::close(fd_);
}

std::optional<DirReader::Metadata> DirReader::metadata_at(const Listing&, const char*,
                                                          const std::string& path) {
  // Default for readers without descriptors: the listing and name are ignored.
  return metadata(path);
}

// Uses the type delivered with the entry where possible, which saves a system call per name.
DirReader::Type entry_type(int folder, const char* name, unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return DirReader::Type::kFile;
    case DT_DIR:
      return DirReader::Type::kDir;
    case DT_LNK:
      return DirReader::Type::kLink;
    // Some file systems don't report a type, so the entry has to be examined below.
    case DT_UNKNOWN:
      break;
    default:
      return DirReader::Type::kOther;
  }
  struct stat st {};
  // Doesn't follow links, so that a link is reported as kLink just as DT_LNK is. An entry that has
  // vanished meanwhile counts as kOther.
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DirReader::Type::kOther;
  if (S_ISREG(st.st_mode)) return DirReader::Type::kFile;
  if (S_ISDIR(st.st_mode)) return DirReader::Type::kDir;
  if (S_ISLNK(st.st_mode)) return DirReader::Type::kLink;
  return DirReader::Type::kOther;
}

DirReader& system_dir_reader() {
  // Built on first use and shared; callers get a reference and must not delete it.
  static SystemDirReader reader;
  return reader;
}

}  // namespace zor_core::tools
