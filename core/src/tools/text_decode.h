// The text helpers the file tools share: reading a text file's bytes as text, writing a byte
// count as a short size, and joining lines within a character budget. Characters are Unicode
// scalar values. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zor_core::tools {

struct DecodedText {
  std::string text;  // UTF-8
  // True when the text was taken as UTF-8 (valid, or read lossily with U+FFFD); false when it
  // was decoded from UTF-16 or Shift_JIS. edit_file writes back in the same encoding.
  bool utf8 = true;
};

// Valid UTF-8 as it is (a byte-order mark stays as U+FEFF); else UTF-16LE or UTF-16BE after
// their byte-order marks, or Shift_JIS; when that decoding meets a malformed sequence, all the
// bytes read as lossy UTF-8. Never fails.
DecodedText decode_file_text(std::string_view bytes);

// "512 B", "1.5 KB", "32.0 MB", "1.0 GB": binary units, one decimal, ties to even.
std::string format_file_size(uint64_t bytes);

struct LineSelection {
  std::string text;        // the chosen lines joined by "\n"
  size_t shown = 0;        // lines in text, a shortened first line included
  bool truncated = false;  // not every line fits
  bool cut = false;        // the first line alone was too long and is shortened
};

// Takes lines while their characters plus one line break each stay within `budget`; when not
// even the first fits, its first `budget` characters.
LineSelection take_lines_within_budget(std::span<const std::string_view> lines, size_t budget);
LineSelection take_lines_within_budget(std::span<const std::string> lines, size_t budget);

}  // namespace zor_core::tools
