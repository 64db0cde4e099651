#include "util/json_write.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "util/text.h"

namespace zor_core::json {
namespace {

constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

template <typename Json>
std::string dump(const Json& value, int indent) {
  // ensure_ascii off: everything but the quote, the backslash and controls stays raw UTF-8.
  return value.dump(indent, ' ', false, kReplace);
}

// The escapes of the library's writer: the short forms where it has them, else \u00xx.
void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t plain = 0;  // start of the run not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text, plain, text.size() - plain);
}

// Whether none of eight bytes needs a look of its own: no byte >= 0x80, below 0x20, '"' or '\\'.
// (The tests may flag a word that holds none; such a word only takes the byte-wise path.)
bool plain_word(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  const auto below = [](uint64_t x, uint64_t n) { return (x - kOnes * n) & ~x & kHigh; };
  const uint64_t quote = w ^ (kOnes * '"');
  const uint64_t backslash = w ^ (kOnes * '\\');
  return ((w & kHigh) | below(w, 0x20) | below(quote, 1) | below(backslash, 1)) == 0;
}

// Escapes valid UTF-8 in one pass, eight plain bytes at a time; false (with `out` as it was)
// at the first invalid sequence.
bool append_escaped_if_valid(std::string& out, std::string_view text) {
  const size_t mark = out.size();
  const size_t n = text.size();
  size_t plain = 0;
  size_t i = 0;
  while (i < n) {
    if (n - i >= 8 && plain_word(text.data() + i)) {
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Japanese is mostly three-byte sequences whose lead needs no range of its own.
      if (c >= 0xE1 && c <= 0xEF && c != 0xED && n - i >= 3 &&
          (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80 &&
          (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80) {
        i += 3;
        continue;
      }
      const size_t len = text::utf8_sequence_length(text, i);
      if (len == 0) {
        out.resize(mark);
        return false;
      }
      i += len;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(text, plain, i - plain);
    append_escaped(out, text.substr(i, 1));
    plain = ++i;
  }
  out.append(text, plain, n - plain);
  return true;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  out += '"';
  // The library's replacement of invalid UTF-8 is the lossy decoder's.
  if (!append_escaped_if_valid(out, text)) append_escaped(out, text::lossy_utf8(text));
  out += '"';
}

std::string write_compact(const nlohmann::ordered_json& value) { return dump(value, -1); }
std::string write_compact(const nlohmann::json& value) { return dump(value, -1); }
std::string write_pretty(const nlohmann::ordered_json& value) { return dump(value, 2); }
std::string write_pretty(const nlohmann::json& value) { return dump(value, 2); }

double f32_value(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  // fmt writes a float in its own shortest round-trip form; read back as a double, that text
  // is what the writer then prints. from_chars, unlike strtod, ignores the locale.
  const std::string shortest = fmt::format("{}", value);
  double out = 0;
  std::from_chars(shortest.data(), shortest.data() + shortest.size(), out);
  return out;
}

}  // namespace zor_core::json
