/*
 * Opens a file once, then checks its type, owner and size on the open descriptor, in that order,
 * before reading any content. Because the checks and the reads share one descriptor, swapping the
 * path for another file in between has no effect. Failures come back as a ReadError, whose
 * display() turns the kind and its fields into text.
 */
#include "util/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace zor_core::files {
namespace {

// What a non-regular entry is, for the refusal text.
const char* kind_name(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

// Closes the descriptor on each of the reader's many return paths.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string ReadError::display() const {
  switch (kind) {
    case Kind::kMissing:
      return "no such file";
    case Kind::kNotRegular:
      return std::string("not a regular file (") + kind_name(static_cast<mode_t>(mode)) + ")";
    case Kind::kTooLarge:
      return "larger than " + std::to_string(cap) + " bytes";
    case Kind::kRefused:
      return reason;
    case Kind::kIo:
      break;
  }
  return std::strerror(error);
}

Result<std::string, ReadError> read_small_file(const std::filesystem::path& path, std::size_t cap) {
  return read_small_file(path, cap, nullptr);
}

Result<std::string, ReadError> read_small_file(const std::filesystem::path& path, std::size_t cap,
                                               const OwnerCheck& owner_check) {
  Fd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) {
    const int e = errno;
    // ENOTDIR means a parent in the path is not a folder, so the file cannot exist either.
    if (e == ENOENT || e == ENOTDIR) return ReadError{ReadError::Kind::kMissing, e, 0, 0};
    return ReadError{ReadError::Kind::kIo, e, 0, 0};
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return ReadError{ReadError::Kind::kIo, errno, 0, 0};
  if (!S_ISREG(st.st_mode)) {
    return ReadError{ReadError::Kind::kNotRegular, 0, static_cast<unsigned>(st.st_mode), 0};
  }
  // An empty function skips the check; the overload without an owner check passes nullptr to get
  // that.
  if (owner_check) {
    if (auto refused = owner_check(st.st_uid)) {
      ReadError error{ReadError::Kind::kRefused, 0, 0, 0};
      error.reason = std::move(*refused);
      return error;
    }
  }
  if (static_cast<std::size_t>(st.st_size) > cap)
    return ReadError{ReadError::Kind::kTooLarge, 0, 0, cap};
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // A file that grows while it is read is cut at the cap.
  for (;;) {
    // The buffer starts at the size fstat gave and grows when full, so that one more read can find
    // the end. A 100-byte file fills 100 bytes, the buffer grows to 4196, and the next read
    // returns 0. A file that reports size 0 but has content is read the same way.
    if (got == bytes.size()) {
      if (bytes.size() >= cap) break;
      bytes.resize(std::min(cap, bytes.size() + 4096));
    }
    const ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadError{ReadError::Kind::kIo, errno, 0, 0};
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Drops the part of the buffer that no read filled.
  bytes.resize(got);
  return bytes;
}

}  // namespace zor_core::files
