#include "util/json_write.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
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

}  // namespace

void append_string(std::string& out, std::string_view text) {
  out += '"';
  // The library's replacement of invalid UTF-8 is the lossy decoder's.
  if (text::is_valid_utf8(text)) {
    append_escaped(out, text);
  } else {
    append_escaped(out, text::lossy_utf8(text));
  }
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
