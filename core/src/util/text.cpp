/*
 * Decodes, validates, cuts and escapes UTF-8 one scalar at a time. Most functions share one loop:
 * a byte position starts at 0, decode_next moves it past a scalar or a malformed piece, and the
 * loop ends at the end of the text. A step consumes at least one byte, so the loops finish on
 * malformed input too. Functions that return a string_view point into the caller's bytes, which
 * must outlive the result.
 */
#include "util/text.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

namespace zor_core::text {
namespace {

// Decodes one scalar; on an invalid maximal subpart returns false and sets pos past it.
bool decode(std::string_view bytes, size_t& pos, char32_t& out) {
  // There is no bounds check here, so pos must be below bytes.size(); the callers' loop conditions
  // ensure it.
  const auto lead = static_cast<uint8_t>(bytes[pos]);
  const Utf8Lead table = utf8_lead(lead);
  const int len = table.length;
  if (len == 1) {
    out = lead;
    ++pos;
    return true;
  }
  if (len == 0) {
    ++pos;
    return false;
  }
  // Keeps the payload bits of the lead byte. For E2 82 AC the mask is 0xFF >> 4 = 0x0F, which
  // leaves 0x2; the loop then builds 0x82 and 0x20AC.
  char32_t scalar = lead & (0xFF >> (len + 1));
  size_t i = pos + 1;
  for (int k = 1; k < len; ++k, ++i) {
    if (i >= bytes.size()) break;
    const auto b = static_cast<uint8_t>(bytes[i]);
    // Only the second byte has a range that depends on the lead. E0 80 stops here at k == 1, so
    // the 80 is decoded next as an error of its own.
    const bool ok = k == 1 ? (b >= table.low && b <= table.high) : (b >= 0x80 && b <= 0xBF);
    if (!ok) break;
    scalar = (scalar << 6) | (b & 0x3F);
  }
  const bool complete = i - pos == static_cast<size_t>(len);
  // After a break, i rests on the byte that did not fit, which is not consumed: E2 82 41 fails
  // with pos on the 41, and the next call returns 'A'.
  pos = i;
  if (!complete) return false;
  out = scalar;
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    // Runs of ASCII, most of source code, logs and streams, are checked eight bytes at a time.
    if (n - i >= 8) {
      uint64_t word = 0;
      std::memcpy(&word, bytes.data() + i, sizeof word);
      // The mask tests the top bit of each byte, so byte order does not matter. When a bit is set,
      // the code below steps over one sequence and the loop tries a whole word again from there.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const size_t length = utf8_sequence_length(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // Only a starting size: U+FFFD takes three bytes and may replace a single one, so the output can
  // outgrow it.
  out.reserve(bytes.size() + 8);
  size_t pos = 0;
  while (pos < bytes.size()) append_utf8(out, decode_next(bytes, pos));
  return out;
}

char32_t decode_next(std::string_view bytes, size_t& pos) {
  char32_t scalar = 0;
  return decode(bytes, pos, scalar) ? scalar : kReplacement;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values above the Unicode range have no UTF-8 form; replacing them first keeps
  // the appended bytes well formed.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  // A scalar takes at least one byte, so the byte count is an upper bound and the string never
  // regrows.
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) out += decode_next(utf8, pos);
  return out;
}

std::string from_u32(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) append_utf8(out, c);
  return out;
}

size_t char_count(std::string_view utf8) {
  size_t n = 0;
  size_t pos = 0;
  while (pos < utf8.size()) {
    decode_next(utf8, pos);
    ++n;
  }
  return n;
}

size_t byte_offset_of_char(std::string_view utf8, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < utf8.size(); ++i) decode_next(utf8, pos);
  return pos;
}

std::string_view take_chars(std::string_view utf8, size_t n) {
  return utf8.substr(0, byte_offset_of_char(utf8, n));
}

std::string_view drop_chars(std::string_view utf8, size_t n) {
  // The offset is at most size(), so substr cannot throw; dropping more scalars than there are
  // gives an empty view.
  return utf8.substr(byte_offset_of_char(utf8, n));
}

bool is_white_space(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c < 0x80) return c == 0x20;
  if (c >= 0x2000 && c <= 0x200A) return true;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string_view trim_start(std::string_view utf8) {
  size_t pos = 0;
  while (pos < utf8.size()) {
    // Decodes on a copy, so pos still stands before the first scalar that is not white space when
    // the loop breaks.
    size_t next = pos;
    if (!is_white_space(decode_next(utf8, next))) break;
    pos = next;
  }
  return utf8.substr(pos);
}

// Scans forward over the whole text, moving the cut after each scalar to keep. Malformed bytes
// decode to U+FFFD, which is not white space, so they stay.
std::string_view trim_end(std::string_view utf8) {
  size_t end = 0;  // end of the last scalar that is not white space
  size_t pos = 0;
  while (pos < utf8.size()) {
    if (!is_white_space(decode_next(utf8, pos))) end = pos;
  }
  return utf8.substr(0, end);
}

std::string_view trim(std::string_view utf8) { return trim_end(trim_start(utf8)); }

bool is_blank(std::string_view utf8) { return trim_start(utf8).empty(); }

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte sequences are 0x80 or above and never match, so non-ASCII text passes
    // through unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void append_debug_quoted(std::string& out, std::string_view text) {
  out += '"';
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = decode_next(text, pos);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else {
          append_utf8(out, c);
        }
    }
  }
  out += '"';
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_debug_quoted(out, text);
  return out;
}

}  // namespace zor_core::text
