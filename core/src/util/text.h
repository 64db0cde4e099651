// UTF-8 text helpers. "Characters" are Unicode scalar values: every count and cut here is by
// scalar value, never by byte. Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zor_core::text {

inline constexpr char32_t kReplacement = 0xFFFD;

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
