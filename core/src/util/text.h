// UTF-8 text helpers. "Characters" are Unicode scalar values: every count and cut here is by
// scalar value, never by byte. Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zor_core::text {

inline constexpr char32_t kReplacement = 0xFFFD;

// What a byte may start: the length of its sequence (0 for a byte that cannot start one) and the
// range of the second byte, narrower after E0, ED, F0 and F4 (no overlongs, no surrogates,
// nothing above U+10FFFF); the later bytes are 80..BF. The decoder, the validator and the JSON
// writer all read it.
struct Utf8Lead {
  uint8_t length;
  uint8_t low;
  uint8_t high;
};
constexpr Utf8Lead utf8_lead(uint8_t lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

// The length of the well-formed sequence at bytes[i], 0 when none starts there (i < size()).
// Inline: the JSON writer's and the validator's loops call it for every non-ASCII sequence.
inline size_t utf8_sequence_length(std::string_view bytes, size_t i) {
  const Utf8Lead lead = utf8_lead(static_cast<uint8_t>(bytes[i]));
  if (lead.length <= 1) return lead.length;
  if (bytes.size() - i < lead.length) return 0;
  const auto second = static_cast<uint8_t>(bytes[i + 1]);
  if (second < lead.low || second > lead.high) return 0;
  for (size_t k = 2; k < lead.length; ++k) {
    if ((static_cast<uint8_t>(bytes[i + k]) & 0xC0) != 0x80) return 0;
  }
  return lead.length;
}

bool is_valid_utf8(std::string_view bytes);
// Invalid sequences become U+FFFD, one per maximal subpart (the WHATWG / Unicode rule).
std::string lossy_utf8(std::string_view bytes);

// Decodes the scalar at bytes[pos] and advances pos; an invalid maximal subpart gives U+FFFD and
// advances past it. pos < bytes.size() is required.
char32_t decode_next(std::string_view bytes, size_t& pos);
void append_utf8(std::string& out, char32_t scalar);
std::u32string to_u32(std::string_view utf8);  // lossy
std::string from_u32(std::u32string_view scalars);

// Scalar count of valid UTF-8 (an invalid maximal subpart counts as one).
size_t char_count(std::string_view utf8);
// Byte offset of the n-th scalar (size() when the text is shorter).
size_t byte_offset_of_char(std::string_view utf8, size_t n);
// The first n scalars.
std::string_view take_chars(std::string_view utf8, size_t n);
// Everything after the first n scalars.
std::string_view drop_chars(std::string_view utf8, size_t n);

// The Unicode White_Space property (U+0009-000D, U+0020, U+0085, U+00A0, U+1680, U+2000-200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t scalar);
std::string_view trim(std::string_view utf8);
std::string_view trim_start(std::string_view utf8);
std::string_view trim_end(std::string_view utf8);
bool is_blank(std::string_view utf8);  // empty or White_Space only

std::string to_lower_ascii(std::string_view text);

// The text between double quotes as diagnostics show it: quote and backslash escaped, \n \r \t
// and \0 as such, other C0 and C1 controls as \u{hex}, the rest raw; invalid UTF-8 as U+FFFD.
void append_debug_quoted(std::string& out, std::string_view text);
std::string debug_quoted(std::string_view text);

}  // namespace zor_core::text
