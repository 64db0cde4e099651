#include "tools/text_blocks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "tools/path_guard.h"
#include "tools/shift_jis.h"
#include "tools/text_decode.h"
#include "util/text.h"

namespace zor_core::tools {
namespace {

namespace fs = std::filesystem;

constexpr size_t kSniffBytes = 65536;

std::error_code last_errno() { return std::error_code(errno, std::generic_category()); }

bool sample_is_utf8(std::string_view bytes) {
  const std::string_view sample = bytes.substr(0, kSniffBytes);
  if (text::is_valid_utf8(sample)) return true;
  if (bytes.size() <= kSniffBytes) return false;
  for (size_t cut = 1; cut <= 3; ++cut)
    if (text::is_valid_utf8(sample.substr(0, sample.size() - cut))) return true;
  return false;
}

// Whether Shift_JIS is still possible for a file beginning with `head`: the head decodes, or it
// would if its last byte, maybe the first half of a character, were left out.
bool shift_jis_possible(std::string_view head, bool whole_file) {
  if (decode_shift_jis(head)) return true;
  return !whole_file && !head.empty() && decode_shift_jis(head.substr(0, head.size() - 1));
}

}  // namespace

std::error_code FileBlocks::feed_text(const fs::path& path, const TextFeed& feed,
                                      const std::function<void()>& restart) {
  const std::error_code error = feed_file(path, feed, restart);
  close();
  return error;
}

std::error_code FileBlocks::feed_file(const fs::path& path, const TextFeed& feed,
                                      const std::function<void()>& restart) {
  if (auto error = open(path)) return error;
  if (auto error = fill(kSniffBytes + 1)) return error;
  const Encoding encoding = sniff_encoding();
  TRY(const bool decoded, feed_blocks(encoding, feed));
  if (decoded) return {};
  restart();
  if (auto error = rewind()) return error;
  auto lossy = feed_blocks(Encoding::kLossy, feed);
  return lossy ? std::error_code() : lossy.error();
}

// Feeds the file from where it stands to `feed`; false when a block does not decode. A file
// that may not decode is read to its end even after the feed wants no more, since one bad block
// anywhere makes all of it lossy UTF-8.
Result<bool, std::error_code> FileBlocks::feed_blocks(Encoding encoding, const TextFeed& feed) {
  const bool may_fail = encoding != Encoding::kUtf8 && encoding != Encoding::kLossy;
  bool feeding = true;
  std::string decoded;
  for (;;) {
    if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) return true;
    TRY(const std::string_view bytes, next(encoding));
    if (bytes.empty()) return true;
    const auto text = block_text(bytes, encoding, decoded);
    if (!text) return false;
    if (feeding) feeding = feed(*text, held().size() == bytes.size() && at_end());
    if (!feeding && !may_fail) return true;
    consume(bytes.size());
  }
}

// UTF-16 after its mark (consumed), Shift_JIS when the first 64 KiB are not UTF-8, else the
// bytes as they are (a UTF-8 mark consumed). `head` holds more than 64 KiB or the whole file.
FileBlocks::Encoding FileBlocks::sniff_encoding() {
  const std::string_view head = held();
  if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) {
    consume(2);
    return head[0] == '\xFF' ? Encoding::kUtf16Le : Encoding::kUtf16Be;
  }
  Encoding encoding = Encoding::kUtf8;
  if (head.starts_with("\xEF\xBB\xBF")) {
    consume(3);
  } else if (!sample_is_utf8(head)) {
    // A head that is not Shift_JIS either makes the whole file lossy UTF-8: no block of it is
    // decoded twice.
    encoding = shift_jis_possible(head, eof_) ? Encoding::kShiftJis : Encoding::kLossy;
  }
  // The search of a text ends at its first NUL byte, so nothing after one is read (a binary
  // file costs its first block). A Shift_JIS file is read on: a bad byte anywhere makes it lossy.
  if (encoding != Encoding::kShiftJis) {
    if (const size_t nul = held().find('\0'); nul != std::string_view::npos) {
      file_end_ = start_ + nul + 1;
      end_ = std::min<size_t>(end_, file_end_);
      eof_ = end_ == file_end_;
    }
  }
  return encoding;
}

// The text of one block; nullopt when it does not decode.
std::optional<std::string_view> FileBlocks::block_text(std::string_view bytes, Encoding encoding,
                                                       std::string& decoded) {
  switch (encoding) {
    case Encoding::kUtf8:
      return bytes;
    case Encoding::kLossy:
      decoded = text::lossy_utf8(bytes);
      return decoded;
    case Encoding::kShiftJis: {
      auto text = decode_shift_jis(bytes);
      if (!text) return std::nullopt;
      decoded = std::move(*text);
      return decoded;
    }
    case Encoding::kUtf16Le:
    case Encoding::kUtf16Be: {
      // decode_file_text reads UTF-16 after its mark; it falls back to UTF-8 when that fails.
      std::string marked(encoding == Encoding::kUtf16Le ? "\xFF\xFE" : "\xFE\xFF");
      marked += bytes;
      DecodedText text = decode_file_text(marked);
      if (text.utf8) return std::nullopt;
      decoded = std::move(text.text);
      return decoded;
    }
  }
  return std::nullopt;
}

std::error_code FileBlocks::open(const fs::path& path) {
  close();
  if (capacity_ > 4 * std::max(block_bytes_, kSniffBytes + 1)) {
    data_.reset();  // after a giant line
    capacity_ = 0;
  }
  auto opened = folders_.regular_file(path);
  if (!opened) return opened.error();
  fd_ = *opened;
  file_end_ = UINT64_MAX;
  return rewound();
}

std::error_code FileBlocks::rewind() {
  return ::lseek(fd_, 0, SEEK_SET) < 0 ? last_errno() : rewound();
}

void FileBlocks::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Reads until `want` bytes are held or the file has ended.
std::error_code FileBlocks::fill(size_t want) {
  if (end_ - start_ >= want) return {};
  if (start_ > 0) {
    std::memmove(data_.get(), data_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (capacity_ < want) grow(want);
  while (end_ < want && !eof_) {
    // No more than asked for (at least the sniffed head), and nothing past the end set.
    size_t room = std::min(capacity_ - end_, std::max(want - end_, kSniffBytes));
    if (file_end_ - read_ < room) room = static_cast<size_t>(file_end_ - read_);
    if (room == 0) {
      eof_ = true;
      break;
    }
    const ssize_t n = ::read(fd_, data_.get() + end_, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_errno();
    eof_ = n == 0;
    end_ += static_cast<size_t>(n);
    read_ += static_cast<uint64_t>(n);
  }
  return {};
}

// The held bytes up to the last line end within a block, or up to the first one after it
// when a line is longer; at the end of the file, what is left (empty when nothing is).
Result<std::string_view, std::error_code> FileBlocks::next(Encoding encoding) {
  if (auto error = fill(block_bytes_)) return error;
  if (eof_ && held().size() <= block_bytes_) return held();
  size_t cut = last_line_end(held(), block_bytes_, encoding);
  for (size_t from = block_bytes_ - 1; cut == std::string_view::npos;) {
    cut = first_line_end(held(), from, encoding);
    if (cut != std::string_view::npos || eof_) break;
    // A UTF-16LE line feed's second byte may not have been read yet: look one byte back.
    from = held().size() - 1;
    if (auto error = fill(held().size() + block_bytes_)) return error;
  }
  return cut == std::string_view::npos ? held() : held().substr(0, cut);
}

std::error_code FileBlocks::rewound() {
  start_ = end_ = 0;
  read_ = 0;
  eof_ = false;
  return {};
}

void FileBlocks::grow(size_t want) {
  const size_t capacity = std::max({want, 2 * capacity_, block_bytes_, kSniffBytes + 1});
  auto data = std::make_unique_for_overwrite<char[]>(capacity);
  if (end_ > 0) std::memcpy(data.get(), data_.get(), end_);
  data_ = std::move(data);
  capacity_ = capacity;
}

// Just after the line feed whose first byte is at `p`; npos when the byte there is not one in
// the encoding. UTF-16 line feeds sit at even offsets (the mark is already consumed).
size_t FileBlocks::cut_after(std::string_view bytes, size_t p, Encoding encoding) {
  if (encoding == Encoding::kUtf16Le)
    return p % 2 == 0 && p + 1 < bytes.size() && bytes[p + 1] == '\0' ? p + 2
                                                                      : std::string_view::npos;
  if (encoding == Encoding::kUtf16Be)
    return p % 2 == 1 && bytes[p - 1] == '\0' ? p + 1 : std::string_view::npos;
  return p + 1;
}

size_t FileBlocks::last_line_end(std::string_view bytes, size_t to, Encoding encoding) {
  for (size_t p = std::min(to, bytes.size()); p > 0;) {
    p = bytes.rfind('\n', p - 1);
    if (p == std::string_view::npos) break;
    if (const size_t cut = cut_after(bytes, p, encoding); cut != std::string_view::npos) return cut;
  }
  return std::string_view::npos;
}

size_t FileBlocks::first_line_end(std::string_view bytes, size_t from, Encoding encoding) {
  for (size_t p = from; (p = bytes.find('\n', p)) != std::string_view::npos; ++p)
    if (const size_t cut = cut_after(bytes, p, encoding); cut != std::string_view::npos) return cut;
  return std::string_view::npos;
}

}  // namespace zor_core::tools
