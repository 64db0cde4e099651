// Plain files read as text in blocks of whole lines, whatever their size, for search_files. A
// file is read as UTF-8, UTF-16 after a byte-order mark, or Shift_JIS when its first 64 KiB are
// not UTF-8 (a UTF-8 mark is dropped); when a UTF-16 or Shift_JIS block does not decode, all of
// the file is read again as lossy UTF-8, as read_file shows it.
// A FileBlocks owns its buffer and the descriptors of the last file's folders, kept from file to
// file, and the file it reads, closed when feed_text returns. Errors are those of opening or
// reading. One FileBlocks belongs to one thread; FileBlocks share nothing.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tools/path_guard.h"
#include "util/result.h"

namespace zor_core::tools {

// Takes the next block of whole lines (only the last may end without a line feed) and whether
// it is the last; false once it wants no more.
using TextFeed = std::function<bool(std::string_view text, bool last)>;

// The bytes of one open file, read into a buffer kept from file to file and handed out in
// blocks of whole lines: its memory is about a block plus the longest line.
class FileBlocks {
 public:
  // Blocks of about `block_bytes` bytes, cut at a line end; a line longer than a block is held
  // whole.
  explicit FileBlocks(size_t block_bytes) : block_bytes_(std::max<size_t>(block_bytes, 1)) {}
  // With `cancel`, reading a file ends as soon as it is set (what was fed stays fed).
  FileBlocks(size_t block_bytes, const std::atomic<bool>* cancel)
      : block_bytes_(std::max<size_t>(block_bytes, 1)), cancel_(cancel) {}
  ~FileBlocks() { close(); }
  FileBlocks(const FileBlocks&) = delete;
  FileBlocks& operator=(const FileBlocks&) = delete;

  // Feeds the text of the file at `path` to `feed` until it wants no more or the file ends.
  // Before the lossy re-read `restart` is called, so the caller can drop what it took from the
  // first reading. The error of opening or reading the file; what was fed before stays fed.
  std::error_code feed_text(const std::filesystem::path& path, const TextFeed& feed,
                            const std::function<void()>& restart);

 private:
  // How a plain file's bytes become text. kLossy is the fallback when a UTF-16 or Shift_JIS file
  // does not decode somewhere: then, as read_file shows it, all of its bytes are lossy UTF-8.
  enum class Encoding { kUtf8, kUtf16Le, kUtf16Be, kShiftJis, kLossy };

  std::error_code feed_file(const std::filesystem::path& path, const TextFeed& feed,
                            const std::function<void()>& restart);
  Result<bool, std::error_code> feed_blocks(Encoding encoding, const TextFeed& feed);
  Encoding sniff_encoding();
  static std::optional<std::string_view> block_text(std::string_view bytes, Encoding encoding,
                                                    std::string& decoded);

  std::error_code open(const std::filesystem::path& path);
  std::error_code rewind();
  void close();
  std::error_code fill(size_t want);
  std::string_view held() const { return {data_.get() + start_, end_ - start_}; }
  bool at_end() const { return eof_; }
  void consume(size_t n) { start_ += n; }
  Result<std::string_view, std::error_code> next(Encoding encoding);
  std::error_code rewound();
  void grow(size_t want);

  static size_t cut_after(std::string_view bytes, size_t p, Encoding encoding);
  static size_t last_line_end(std::string_view bytes, size_t to, Encoding encoding);
  static size_t first_line_end(std::string_view bytes, size_t from, Encoding encoding);

  size_t block_bytes_;
  const std::atomic<bool>* cancel_ = nullptr;
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
  size_t start_ = 0;  // held bytes are [start_, end_)
  size_t end_ = 0;
  bool eof_ = false;
  uint64_t read_ = 0;               // bytes read since the file was opened or rewound
  uint64_t file_end_ = UINT64_MAX;  // reading stops there (just after a NUL byte)
  int fd_ = -1;
  NoLinkOpener folders_;  // the folders of the files read, kept open for the next file
};

}  // namespace zor_core::tools
