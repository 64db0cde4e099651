// Reading a small file the program opens by name (settings, project settings, AGENTS.md,
// skills, .env, trust records), from folders a cloned repository may fill. The file is opened
// non-blocking, so a FIFO or a device cannot stall the caller; only a regular file (after links)
// is read; and a file larger than the cap is refused rather than read, so a link to /dev/zero or
// a huge file cannot fill memory. Thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "util/result.h"

namespace zor_core::files {

inline constexpr std::size_t kSmallFileCap = 16 * 1024 * 1024;

struct ReadError {
  enum class Kind { kMissing, kNotRegular, kTooLarge, kIo };
  Kind kind;
  int error = 0;        // errno for kMissing and kIo
  unsigned mode = 0;    // the entry's st_mode for kNotRegular
  std::size_t cap = 0;  // for kTooLarge
  // "no such file", "not a regular file (a folder)", "larger than {cap} bytes", or the
  // system's text.
  std::string display() const;
};

Result<std::string, ReadError> read_small_file(const std::filesystem::path& path,
                                               std::size_t cap = kSmallFileCap);

}  // namespace zor_core::files
