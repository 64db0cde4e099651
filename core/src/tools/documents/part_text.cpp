#include "tools/documents/part_text.h"

#include <fmt/format.h>

#include <algorithm>

#include "tools/documents/document.h"
#include "tools/documents/xml_tree.h"
#include "util/text.h"

namespace zor_core::tools {
namespace {

using xml_tree::XmlEventKind;
using xml_tree::XmlReader;

// Result<std::string, std::string> takes a bare string as its error; a text value goes in here.
Result<std::string, std::string> text_value(std::string text) {
  Result<std::string, std::string> result;
  *result = std::move(text);
  return result;
}

// normalize_text_lines applied while the text arrives, keeping at most `max_chars` characters
// of its result. Only the line being read is held besides the kept text, and no more of it than
// could still be kept: past that, white space is dropped (it could only be trimmed or cut) and
// the next other character fills the kept text.
class NormalizedText {
 public:
  explicit NormalizedText(size_t max_chars) : max_chars_(max_chars) {}

  void add(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size() && !full_) {
      const size_t start = pos;
      const char32_t c = text::decode_next(text, pos);
      if (c == U'\n') {
        end_line();
      } else if (line_chars_ == 0 && text::is_white_space(c)) {
        // leading white space of a line
      } else if (line_chars_ + separator_chars() < room()) {
        line_.append(text.substr(start, pos - start));
        ++line_chars_;
      } else if (!text::is_white_space(c)) {
        keep_line(line_);
        full_ = true;
      }
    }
  }

  std::string finish() && {
    if (!full_) end_line();
    return std::move(out_);
  }

 private:
  size_t room() const { return max_chars_ - out_chars_; }
  size_t separator_chars() const { return kept_any_ ? (empty_pending_ ? 2 : 1) : 0; }

  void end_line() {
    const std::string_view line = text::trim_end(line_);
    if (!line.empty()) {
      keep_line(line);
    } else if (kept_any_) {
      empty_pending_ = true;
    }
    line_.clear();
    line_chars_ = 0;
  }

  // The separator before the line, then the line, as far as they fit.
  void keep_line(std::string_view line) {
    std::string piece(separator_chars(), '\n');
    piece += line;
    const std::string_view fitting = text::take_chars(piece, room());
    out_ += fitting;
    out_chars_ += text::char_count(fitting);
    if (out_chars_ == max_chars_) full_ = true;
    kept_any_ = true;
    empty_pending_ = false;
  }

  size_t max_chars_;
  std::string out_;
  size_t out_chars_ = 0;
  std::string line_;  // the line being read, leading white space dropped
  size_t line_chars_ = 0;
  bool kept_any_ = false;       // a non-empty line was kept
  bool empty_pending_ = false;  // an empty line came after it
  bool full_ = false;
};
}  // namespace

std::string_view local_name(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::optional<std::string> attribute_by_local_name(std::string_view tag, std::string_view local) {
  // Attributes after a malformed one are still looked at: scan from each space.
  auto attributes = xml_tree::read_attributes(tag);
  if (attributes) {
    for (const auto& attribute : *attributes) {
      if (local_name(attribute.name) == local) return text::lossy_utf8(attribute.raw_value);
    }
    return std::nullopt;
  }
  // A malformed attribute stops the library's list: read the well-formed ones one by one.
  size_t pos = 0;
  while ((pos = tag.find_first_of(" \t\r\n", pos)) != std::string_view::npos) {
    ++pos;
    const size_t eq = tag.find('=', pos);
    if (eq == std::string_view::npos) break;
    size_t q = eq + 1;
    while (q < tag.size() && (tag[q] == ' ' || tag[q] == '\t' || tag[q] == '\r' || tag[q] == '\n'))
      ++q;
    if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\'')) continue;
    const size_t close = tag.find(tag[q], q + 1);
    if (close == std::string_view::npos) break;
    std::string_view name = tag.substr(pos, eq - pos);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (name.find_first_of(" \t\r\n\"'<>") == std::string_view::npos && local_name(name) == local) {
      return text::lossy_utf8(tag.substr(q + 1, close - q - 1));
    }
    pos = close + 1;
  }
  return std::nullopt;
}

Result<std::string, std::string> collect_part_text(std::string_view xml,
                                                   std::string_view text_element,
                                                   const std::vector<std::string_view>& breaks,
                                                   size_t max_chars, std::stop_token stop) {
  const std::string_view text_local = local_name(text_element);
  auto is_break = [&](std::string_view name) {
    return std::any_of(breaks.begin(), breaks.end(),
                       [&](std::string_view b) { return local_name(b) == local_name(name); });
  };
  XmlReader reader(xml);
  NormalizedText out(max_chars);
  size_t depth = 0;
  size_t events = 0;
  while (true) {
    if (stop_due(stop, events)) return std::string(kDocumentStopped);
    auto event = reader.next();
    if (!event) return fmt::format(fmt::runtime(kOfficeXmlUnreadable), event.error());
    if (!event->has_value()) break;
    const auto& e = **event;
    const std::string_view raw = xml.substr(e.span.start, e.span.size());
    switch (e.kind) {
      case XmlEventKind::kStartTag:
        if (local_name(e.name) == text_local) ++depth;
        break;
      case XmlEventKind::kEndTag:
        if (local_name(e.name) == text_local) {
          if (depth > 0) --depth;
        } else if (is_break(e.name)) {
          out.add("\n");
        }
        break;
      case XmlEventKind::kEmptyTag:
        if (is_break(e.name)) out.add("\n");
        break;
      case XmlEventKind::kText:
        if (depth > 0) out.add(raw);
        break;
      case XmlEventKind::kReference:
        if (depth > 0) {
          if (auto decoded = decode_xml_reference(raw)) out.add(*decoded);
        }
        break;
      default:
        break;
    }
  }
  return text_value(std::move(out).finish());
}

std::string normalize_text_lines(std::string_view text) {
  std::vector<std::string_view> kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text::trim(text.substr(start, end - start));
    if (!line.empty() || (!kept.empty() && !kept.back().empty())) kept.push_back(line);
    start = end + 1;
  }
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '\n';
    out += kept[i];
  }
  return out;
}

}  // namespace zor_core::tools
