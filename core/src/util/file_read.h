// Reading a small file the program opens by name (settings, project settings, AGENTS.md,
// skills, .env, trust records), from folders a cloned repository may fill. The file is opened
// non-blocking, so a FIFO or a device cannot stall the caller; only a regular file (after links)
// is read; and a file larger than the cap is refused rather than read, so a link to /dev/zero or
// a huge file cannot fill memory. Thread-safe.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "util/result.h"

namespace zor_core::files {

inline constexpr std::size_t kSmallFileCap = 16 * 1024 * 1024;

struct ReadError {
  enum class Kind { kMissing, kNotRegular, kTooLarge, kIo, kRefused };
  Kind kind;
  int error = 0;         // errno for kMissing and kIo
  unsigned mode = 0;     // the entry's st_mode for kNotRegular
  std::size_t cap = 0;   // for kTooLarge
  std::string reason{};  // for kRefused: the caller's
  // "no such file", "not a regular file (a folder)", "larger than {cap} bytes", the reason of a
  // refusal, or the system's text.
  std::string display() const;
};

Result<std::string, ReadError> read_small_file(const std::filesystem::path& path,
                                               std::size_t cap = kSmallFileCap);

// Whether the file opened may be read, by the owner of the file (after links): none to read it,
// else why not (ReadError::Kind::kRefused), before any byte is read.
using OwnerCheck = std::function<std::optional<std::string>(uid_t owner)>;
Result<std::string, ReadError> read_small_file(const std::filesystem::path& path, std::size_t cap,
                                               const OwnerCheck& owner_check);

}  // namespace zor_core::files
