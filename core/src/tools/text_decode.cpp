/*
 * Turns file bytes into UTF-8 text by trying the strictest reading first: valid UTF-8, then the
 * encoding a byte-order mark names, then Shift_JIS. A strict decoder that fails yields no text at
 * all, so a file is either decoded whole or read lossily whole, never a mixture. The size and
 * line-budget helpers are independent of the decoding and keep no state between calls.
 */
#include "tools/text_decode.h"

#include <fmt/format.h>

#include <optional>

#include "tools/shift_jis.h"
#include "util/text.h"

namespace zor_core::tools {
namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = kKiB * 1024;
constexpr uint64_t kGiB = kMiB * 1024;

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// UTF-16 in either byte order; nullopt on an odd byte at the end or an unpaired surrogate.
std::optional<std::string> decode_utf16(std::string_view bytes, bool little_endian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  // Needs i + 1 in range, which the even length ensures. The uint8_t casts keep bytes from 0x80 up
  // from being sign-extended into the other half of the unit.
  auto unit = [&](size_t i) -> char32_t {
    const auto a = static_cast<uint8_t>(bytes[i]);
    const auto b = static_cast<uint8_t>(bytes[i + 1]);
    return little_endian ? (b << 8 | a) : (a << 8 | b);
  };
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); i += 2) {
    char32_t u = unit(i);
    if (is_low_surrogate(u)) return std::nullopt;
    if (is_high_surrogate(u)) {
      if (i + 3 >= bytes.size()) return std::nullopt;
      const char32_t low = unit(i + 2);
      if (!is_low_surrogate(low)) return std::nullopt;
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra step then passes over
      // the low half, which would otherwise be rejected as unpaired.
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    text::append_utf8(out, u);
  }
  return out;
}

template <typename Line>
LineSelection take_lines(std::span<const Line> lines, size_t budget) {
  LineSelection out;
  size_t used = 0;
  for (const Line& line : lines) {
    const std::string_view view(line);
    // The line break is charged to the last line too: with budget 5, "ab" and "cd" cost 3 each, so
    // only "ab" is taken.
    used += text::char_count(view) + 1;
    if (used > budget) {
      out.truncated = true;
      if (out.shown == 0) {
        out.text = std::string(text::take_chars(view, budget));
        out.shown = 1;
        out.cut = true;
      }
      return out;
    }
    if (out.shown > 0) out.text.push_back('\n');
    out.text.append(view);
    ++out.shown;
  }
  return out;
}

}  // namespace

DecodedText decode_file_text(std::string_view bytes) {
  // Cannot catch marked UTF-16, since the bytes FF and FE never occur in valid UTF-8.
  if (text::is_valid_utf8(bytes)) return DecodedText{std::string(bytes), true};
  std::optional<std::string> decoded;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    // The bytes after the mark cannot be valid UTF-8 here: the whole would have been.
  } else if (bytes.starts_with("\xFF\xFE")) {
    decoded = decode_utf16(bytes.substr(2), true);
  } else if (bytes.starts_with("\xFE\xFF")) {
    decoded = decode_utf16(bytes.substr(2), false);
  } else {
    decoded = decode_shift_jis(bytes);
  }
  if (decoded) return DecodedText{std::move(*decoded), false};
  // Starts again from all the bytes, mark included, not from what a decoder was given.
  return DecodedText{text::lossy_utf8(bytes), true};
}

std::string format_file_size(uint64_t n) {
  const double size = static_cast<double>(n);
  // The unit is chosen from the exact integer before rounding: 1023 stays in bytes, 1024 becomes
  // "1.0 KB".
  if (n < kKiB) return fmt::format("{:.0f} B", size);
  if (n < kMiB) return fmt::format("{:.1f} KB", size / static_cast<double>(kKiB));
  if (n < kGiB) return fmt::format("{:.1f} MB", size / static_cast<double>(kMiB));
  return fmt::format("{:.1f} GB", size / static_cast<double>(kGiB));
}

LineSelection take_lines_within_budget(std::span<const std::string_view> lines, size_t budget) {
  return take_lines(lines, budget);
}

LineSelection take_lines_within_budget(std::span<const std::string> lines, size_t budget) {
  return take_lines(lines, budget);
}

}  // namespace zor_core::tools
