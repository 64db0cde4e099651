#include "llm/body_text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "util/text.h"

namespace zor_core::llm {
namespace {

constexpr std::string_view kNotAStreamText = "the reply is not an event stream ({}): {}";

// The charset parameter of a Content-Type value, unquoted; empty when absent.
std::string charset_of(std::string_view content_type) {
  size_t pos = 0;
  while ((pos = content_type.find(';', pos)) != std::string_view::npos) {
    ++pos;
    std::string_view param = text::trim(content_type.substr(pos));
    const size_t end = param.find(';');
    param = param.substr(0, end);
    const size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (text::to_lower_ascii(text::trim(param.substr(0, eq))) != "charset") continue;
    std::string_view value = text::trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return {};
}

// The bytes in the named encoding, as UTF-8 with U+FFFD for what does not decode; none when
// the encoding is unknown.
std::optional<std::string> decode_with(std::string_view bytes, const std::string& charset) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(charset.c_str(), &status);
  if (U_FAILURE(status) || !conv) return std::nullopt;
  std::u16string units(bytes.size() * 2 + 2, u'\0');
  status = U_ZERO_ERROR;
  const int32_t n = ucnv_toUChars(conv, reinterpret_cast<UChar*>(units.data()),
                                  static_cast<int32_t>(units.size()), bytes.data(),
                                  static_cast<int32_t>(bytes.size()), &status);
  ucnv_close(conv);
  if (U_FAILURE(status)) return std::nullopt;
  units.resize(static_cast<size_t>(n));
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    text::append_utf8(out, c);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

struct Magic {
  std::string_view bytes;
  std::string_view name;
};
constexpr Magic kCompressed[] = {{"\x1F\x8B", "gzip"}, {"\x28\xB5\x2F\xFD", "zstd"}};
// The registered content codings but identity. A value outside them ("none", "utf-8", sent by
// servers that mean nothing by it) leaves the body read as text.
constexpr std::string_view kCodings[] = {"aes128gcm",    "br",         "compress", "dcb",
                                         "dcz",          "deflate",    "exi",      "gzip",
                                         "pack200-gzip", "x-compress", "x-gzip",   "zstd"};

bool is_space(char32_t c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || u_isUWhiteSpace(c);
}

}  // namespace

std::string media_type(std::string_view content_type) {
  return text::to_lower_ascii(text::trim(content_type.substr(0, content_type.find(';'))));
}

bool is_json_media(std::string_view media) {
  return media == "application/json" || media.ends_with("+json");
}

std::string decode_body_text(std::string_view bytes, std::string_view content_type) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return text::lossy_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFE\xFF")) return decode_with(bytes.substr(2), "UTF-16BE").value_or("");
  if (bytes.starts_with("\xFF\xFE")) return decode_with(bytes.substr(2), "UTF-16LE").value_or("");
  const std::string charset = charset_of(content_type);
  const std::string lower = text::to_lower_ascii(charset);
  if (!charset.empty() && lower != "utf-8" && lower != "utf8") {
    if (auto decoded = decode_with(bytes, charset)) return *decoded;
  }
  return text::lossy_utf8(bytes);
}

bool is_hidden_char(char32_t c) {
  const auto category = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
  return !u_isprint(static_cast<UChar32>(c)) || category == U_LINE_SEPARATOR ||
         category == U_PARAGRAPH_SEPARATOR;
}

std::string visible_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = text::decode_next(text, pos);
    if (c == '\r' && pos < text.size() && text[pos] == '\n') continue;
    if (c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029) {
      out += '\n';
    } else if (c == '\t' || c == '\n' || !is_hidden_char(c)) {
      text::append_utf8(out, c);
    }
  }
  return out;
}

std::string unasked_codings(std::string_view content_encoding) {
  std::vector<std::string> named;
  while (!content_encoding.empty()) {
    const size_t comma = content_encoding.find(',');
    const std::string coding = text::to_lower_ascii(text::trim(content_encoding.substr(0, comma)));
    content_encoding =
        comma == std::string_view::npos ? std::string_view() : content_encoding.substr(comma + 1);
    const bool known =
        std::find(std::begin(kCodings), std::end(kCodings), coding) != std::end(kCodings);
    if (known && std::find(named.begin(), named.end(), coding) == named.end()) {
      named.push_back(coding);
    }
  }
  return fmt::format("{}", fmt::join(named, ", "));
}

std::string compressed_body_text(std::string_view codings) {
  return fmt::format("a body compressed with {}, which was not asked for", codings);
}

std::string quote_body_head(std::string_view bytes, std::string_view content_type,
                            std::string_view content_encoding) {
  if (const std::string codings = unasked_codings(content_encoding); !codings.empty()) {
    return compressed_body_text(codings);
  }
  if (bytes.empty()) return "an empty body";
  for (const Magic& magic : kCompressed) {
    if (bytes.starts_with(magic.bytes)) return compressed_body_text(magic.name);
  }
  const std::string decoded = decode_body_text(bytes, content_type);
  std::string out;
  size_t chars = 0;
  bool space = false;  // a run of white space waits for the next printable character
  bool more = false;
  for (size_t pos = 0; pos < decoded.size();) {
    const char32_t c = text::decode_next(decoded, pos);
    if (is_space(c)) {
      space = !out.empty();
      continue;
    }
    if (c == text::kReplacement || is_hidden_char(c)) continue;
    if (chars + (space ? 1 : 0) >= kQuotedChars) {
      more = true;
      break;
    }
    if (space) {
      out += ' ';
      ++chars;
      space = false;
    }
    text::append_utf8(out, c);
    ++chars;
  }
  if (out.empty()) {
    const bool blank =
        std::all_of(bytes.begin(), bytes.end(), [](char b) { return b == '\r' || b == '\n'; });
    if (blank) return fmt::format("{} bytes of blank lines", bytes.size());
    return fmt::format("{} bytes with no printable text", bytes.size());
  }
  if (more) out += "…";
  return out;
}

LlmError not_an_event_stream(std::string_view content_type, std::string_view what) {
  const std::string media = media_type(content_type);
  return LlmError::decode(
      fmt::format(fmt::runtime(kNotAStreamText), media.empty() ? "no Content-Type" : media, what));
}

}  // namespace zor_core::llm
