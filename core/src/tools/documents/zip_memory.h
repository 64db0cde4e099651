// A libzip archive over bytes in memory: opened from a byte string (read-only: not copied, so
// it must outlive the archive; writable: copied into memory libzip owns) or empty, changed through
// the libzip calls, and written back into a new byte string. Errors are libzip's texts. One owner;
// not shared between threads.
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zor_core::tools {

// Zip archive bytes. A type of its own so that a result holding them never reads as its error
// text.
struct ZipBytes {
  std::string bytes;
};

class MemoryZip {
 public:
  // flags as for zip_open (ZIP_RDONLY, ZIP_CREATE | ZIP_TRUNCATE, ...).
  static Result<MemoryZip, std::string> open(std::string_view bytes, int flags);
  MemoryZip(MemoryZip&& other) noexcept;
  MemoryZip& operator=(MemoryZip&&) = delete;
  ~MemoryZip();

  zip_t* archive() const { return archive_; }
  // The last error of the archive as text.
  std::string error_text() const;
  // Writes the archive and returns its bytes. The archive is closed afterwards either way.
  Result<ZipBytes, std::string> finish();

 private:
  MemoryZip(zip_t* archive, zip_source_t* source) : archive_(archive), source_(source) {}
  zip_t* archive_ = nullptr;
  zip_source_t* source_ = nullptr;  // kept past zip_close to read the written bytes
};

// Why one entry could not be read; `text` is libzip's (empty for kTooLarge).
struct ZipEntryError {
  enum class Kind { kUnopenable, kTooLarge, kUnreadable };
  Kind kind;
  std::string text;
};

// The expanded bytes of entry `index`, at most `cap` of them. The cap is checked on the stored
// size and again on what actually comes out, since the stored size may lie.
Result<std::string, ZipEntryError> read_zip_entry(zip_t* archive, zip_int64_t index, uint64_t cap);

}  // namespace zor_core::tools
