/*
 * Replaces the process's own file-writing calls with versions that first ask one shared check,
 * refused, whether the file would have to grow, then either fail with ENOSPC or pass the call to
 * the kernel. The constructor records the folder and arms a global flag that the check reads
 * first; the destructor clears it, and writes pass through again.
 */
#include "full_disk.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>

namespace zor_test {
namespace {

// The root with a trailing separator, set while no model is armed.
std::string& root_prefix() {
  static std::string* root = new std::string;  // outlives every writing thread
  return *root;
}
std::atomic<bool> g_armed{false};

// Whether writing `count` bytes at `at` (the end for an append) needs a block the file lacks.
bool refused(int fd, off_t at, size_t count) {
  if (!g_armed.load() || count == 0) return false;
  const std::string* root = &root_prefix();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char target[4096];
  const ssize_t n =
      ::readlink(fmt::format("/proc/self/fd/{}", fd).c_str(), target, sizeof target - 1);
  if (n <= 0 || std::string_view(target, static_cast<size_t>(n)).rfind(*root, 0) != 0) {
    return false;
  }
  if (at < 0) {
    const int flags = ::fcntl(fd, F_GETFL);
    at = (flags & O_APPEND) != 0 ? st.st_size : ::lseek(fd, 0, SEEK_CUR);
  }
  // st_blocks counts units of 512 bytes, so 8 of them give 4096 bytes of room: 96 bytes at offset
  // 4000 pass, 97 are refused.
  return at + static_cast<off_t>(count) > static_cast<off_t>(st.st_blocks) * 512;
}

}  // namespace

FullDisk::FullDisk(const std::filesystem::path& root) {
  if (g_armed.load()) throw std::logic_error("full disk: one model at a time");
  // Links in the path are resolved because /proc/self/fd reports resolved paths, and the slash
  // keeps /tmp/ab from matching root /tmp/a. The prefix must be set before the flag that lets
  // refused read it.
  root_prefix() = std::filesystem::canonical(root).native() + "/";
  g_armed.store(true);
}

FullDisk::~FullDisk() { g_armed.store(false); }

}  // namespace zor_test

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  if (zor_test::refused(fd, -1, count)) {
    errno = ENOSPC;
    return -1;
  }
  // A plain write here would call this same function again without end.
  return ::syscall(SYS_write, fd, buffer, count);
}

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t at) {
  if (zor_test::refused(fd, at, count)) {
    errno = ENOSPC;
    return -1;
  }
  return ::syscall(SYS_pwrite64, fd, buffer, count, at);
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t at) {
  return pwrite(fd, buffer, count, at);
}

extern "C" int fallocate(int fd, int mode, off_t at, off_t length) {
  if (zor_test::refused(fd, at, static_cast<size_t>(length))) {
    errno = ENOSPC;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fallocate, fd, mode, at, length));
}
