/*
 * Writes an issue as a Markdown text with YAML front matter and reads such a text back. The writer
 * puts the fields between two "---" fences, then the Summary, Log and Links sections in that
 * order. The reader cuts the text at the fences, has the YAML walked by an event handler, and
 * looks up each section by its heading. The two halves must change together, because the headings,
 * the corrector marker and the log escaping are shared or mirrored between them. Front matter
 * errors fail the whole parse, while a log or link line that does not match its form is skipped.
 */
#include "store/issue_file.h"

#include <fmt/format.h>

#include <array>
#include <set>

#include "util/text.h"
#include "util/text_lines.h"
#include "util/yaml_events.h"

namespace zor_core::store {
namespace {

// A section's lines: a CR ending a line goes, and a final LF leaves one more, empty line.
constexpr text::LineSplit kSectionLines{text::CarriageReturn::kDroppedAtLineEnd, true};

constexpr std::string_view kOpeningFence = "---\n";
constexpr std::string_view kSummaryHeading = "## Summary";
constexpr std::string_view kLogHeading = "## Log";
constexpr std::string_view kLinksHeading = "## Links";
constexpr std::string_view kCorrectedBy = "] (corrected_by: ";
constexpr std::string_view kAiCorrector = "ai";

// ---- Writing ---------------------------------------------------------------------------------

bool is_reserved_word(std::string_view text) {
  // Compared in lower case, so a title such as "No" or "NULL" is quoted and stays text instead of
  // turning into a boolean or null.
  static constexpr std::array<std::string_view, 11> kWords = {
      "true", "false", "yes", "no", "on", "off", "y", "n", "null", "~", ".nan"};
  const std::string lower = text::to_lower_ascii(text);
  for (std::string_view word : kWords) {
    if (lower == word) return true;
  }
  return false;
}

// Plain only when nothing in the text could make a YAML reader see another kind or structure:
// it starts with a letter (or a non-ASCII character), holds no indicator, no ": " or " #", and
// no control or line-break character.
bool can_be_plain(std::string_view text) {
  // An empty text must be quoted too: nothing after "key: " would read as null.
  if (text.empty() || is_reserved_word(text)) return false;
  const auto first = static_cast<unsigned char>(text.front());
  // A leading digit is refused, which puts timestamps such as "2025-03-04T05:06:07Z" in quotes and
  // keeps YAML readers from taking them for a date or number.
  if (!(std::isalpha(first) != 0 || first >= 0x80)) return false;
  // A plain scalar loses its trailing space, and a trailing colon would make it look like a
  // mapping key.
  if (text.back() == ' ' || text.back() == ':') return false;
  // Only these pairs matter: ": " would start a mapping and " #" a comment, while "a:b" and "C#"
  // can stay plain.
  if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos) {
    return false;
  }
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
    if (std::string_view("{}[],&*!|>'\"%@`\\").find(c) != std::string_view::npos) return false;
  }
  // NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR are line breaks to some readers.
  return text.find("\xc2\x85") == std::string_view::npos &&
         text.find("\xe2\x80\xa8") == std::string_view::npos &&
         text.find("\xe2\x80\xa9") == std::string_view::npos;
}

// Gives a scalar that always fits on one line, since every line break YAML knows is escaped. That
// also keeps a value holding "\n---" from ending the front matter early when parse_issue_file
// looks for the closing fence.
std::string double_quoted(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20 || u == 0x7f) {
      out += fmt::format("\\x{:02x}", u);
    } else if (text.substr(i, 2) == "\xc2\x85") {
      // NEL is two bytes in UTF-8; the extra step here and the loop's own pass over both. The
      // substr comparisons cut off at the end of the text, so a truncated sequence there falls
      // through and is copied byte by byte.
      out += "\\N";
      ++i;
    } else if (text.substr(i, 3) == "\xe2\x80\xa8" || text.substr(i, 3) == "\xe2\x80\xa9") {
      // The third byte tells the two apart: a8 is LINE SEPARATOR (\L), a9 is PARAGRAPH SEPARATOR
      // (\P).
      out += text[i + 2] == '\xa8' ? "\\L" : "\\P";
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  out += '"';
  return out;
}

std::string yaml_scalar(std::string_view text) {
  return can_be_plain(text) ? std::string(text) : double_quoted(text);
}

std::string render_frontmatter(const store::Issue& issue) {
  std::string out;
  const auto line = [&out](std::string_view key, std::string_view value) {
    out += fmt::format("{}: {}\n", key, yaml_scalar(value));
  };
  line("id", issue.id);
  line("title", issue.title);
  // Left out when unset; the reader takes a missing key and an explicit null alike as no value.
  if (issue.created_from) line("created_from", *issue.created_from);
  line("created_at", issue.created_at);
  line("updated_at", issue.updated_at);
  return out;
}

// Backslashes first, then line feeds, so "\\n" in the text stays apart from an escaped LF.
std::string escape_log_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Undoes escape_log_text in one pass from the left, consuming each pair whole. An escaped
// backslash followed by the letter n therefore gives a backslash and an n, not a line feed; two
// separate replacements would confuse them. A backslash before any other character, or at the very
// end, is kept as it is.
std::string unescape_log_text(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == 'n')) {
      out.push_back(text[i + 1] == 'n' ? '\n' : '\\');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Without items only the heading line is written, so the section still exists. With items a blank
// line follows the heading, and the last item ends in a line feed.
template <typename T, typename F>
std::string section(std::string_view heading, const std::vector<T>& items, F line_of) {
  if (items.empty()) return fmt::format("{}\n", heading);
  std::string out = fmt::format("{}\n\n", heading);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += '\n';
    out += line_of(items[i]);
  }
  out += '\n';
  return out;
}

// ---- Reading the front matter ------------------------------------------------------------------

// Only the root mapping's own keys and values matter, and an alias is refused instead of
// expanded.
class FrontmatterReader : public yaml::Handler {
 public:
  Frontmatter& fields() { return fields_; }
  const std::set<std::string>& seen() const { return seen_; }

  // A null root passes so that an empty document goes on to the "missing field" error, which says
  // more than a type error would. In both callbacks nullopt means go on and a text is the problem
  // to report.
  std::optional<std::string> on_root(const yaml::Node& root) override {
    if (root.kind == yaml::Kind::kMapping || root.kind == yaml::Kind::kNull) return std::nullopt;
    return fmt::format("invalid type: {}, expected a mapping at {}", yaml::kind_name(root.kind),
                       yaml::at(root.mark));
  }

  std::optional<std::string> on_root_entry(const yaml::Node& key,
                                           const yaml::Node& value) override {
    if (key.kind != yaml::Kind::kText) return std::nullopt;
    // text_field gives nullptr for created_from as well as for unknown keys, so that name has to
    // be tested by itself. Unknown keys are ignored whatever their value, even when repeated.
    const bool known = key.text == "created_from" || text_field(key.text) != nullptr;
    if (!known) return std::nullopt;
    // The key is recorded before its value is checked, so a second created_from is a duplicate
    // even if the first was null.
    if (!seen_.insert(key.text).second) {
      return fmt::format("duplicate field `{}` at {}", key.text, yaml::at(value.mark));
    }
    if (value.kind == yaml::Kind::kNull && key.text == "created_from") return std::nullopt;
    // Null ends up here for the four required fields, since only created_from may be null.
    if (value.kind != yaml::Kind::kText) {
      return fmt::format("invalid type: {}, expected a string for `{}` at {}",
                         yaml::kind_name(value.kind), key.text, yaml::at(value.mark));
    }
    if (std::string* field = text_field(key.text)) {
      *field = value.text;
    } else {
      fields_.created_from = value.text;
    }
    return std::nullopt;
  }

 private:
  // The pointer leads into fields_, so writing through it fills the result directly.
  std::string* text_field(std::string_view key) {
    if (key == "id") return &fields_.id;
    if (key == "title") return &fields_.title;
    if (key == "created_at") return &fields_.created_at;
    if (key == "updated_at") return &fields_.updated_at;
    return nullptr;
  }

  std::set<std::string> seen_;
  Frontmatter fields_;
};

// ---- Reading the body ------------------------------------------------------------------------

std::string_view find_section(std::string_view body, std::string_view heading) {
  // Returns a view into body, from just after the heading to the next line starting with "## ", or
  // to the end. A heading counts only at the start of a line, and the first match wins. A missing
  // section gives an empty view, which the callers read as an empty summary or list.
  size_t start = std::string_view::npos;
  if (body.starts_with(heading)) {
    start = heading.size();
  } else {
    const size_t at_line = body.find(fmt::format("\n{}", heading));
    if (at_line == std::string_view::npos) return {};
    // The 1 skips the line feed that the search matched. For "\n## Log\n- x", at_line is 0 and the
    // heading 6 long, so the section starts at 7.
    start = at_line + 1 + heading.size();
  }
  std::string_view rest = body.substr(start);
  const size_t end = rest.find("\n## ");
  return end == std::string_view::npos ? rest : rest.substr(0, end + 1);
}

// Takes apart "- [time] (corrected_by: who) text". Only the start is trimmed: an entry with an
// empty summary ends in ") ", and losing that space would make the line fail to match.
std::optional<store::SummaryEntry> parse_log_line(std::string_view line) {
  line = text::trim_start(line);
  if (!line.starts_with("- [")) return std::nullopt;
  line.remove_prefix(3);
  const size_t mark = line.find(kCorrectedBy);
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(mark + kCorrectedBy.size());
  const size_t close = rest.find(") ");
  if (close == std::string_view::npos) return std::nullopt;
  store::SummaryEntry entry;
  entry.created_at = std::string(line.substr(0, mark));
  const std::string_view corrector = rest.substr(0, close);
  // Mirrors the writer, which puts "ai" where corrected_by is unset; the marker comes back as
  // unset, not as a name.
  if (corrector != kAiCorrector) entry.corrected_by = std::string(corrector);
  entry.summary = unescape_log_text(rest.substr(close + 2));
  return entry;
}

std::optional<MessageLink> parse_link_line(std::string_view line) {
  line = text::trim_start(line);
  if (!line.starts_with("- ") || !line.ends_with(')')) return std::nullopt;
  line.remove_prefix(2);
  const size_t open = line.find(" (");
  if (open == std::string_view::npos || open + 2 >= line.size()) return std::nullopt;
  // The 3 stands for " (" and the final ")". For "m1 (user)" the size is 9 and open is 2, so 4
  // characters are taken from index 4: "user".
  return MessageLink{std::string(line.substr(0, open)),
                     std::string(line.substr(open + 2, line.size() - open - 3))};
}

}  // namespace

std::string IssueFileError::display() const {
  if (kind == Kind::kNoFrontmatter) return std::string(kNoFrontmatterText);
  return fmt::format("issue frontmatter: {}", message);
}

Result<std::string, IssueFileError> render_issue_file(const store::Issue& issue,
                                                      const std::vector<store::SummaryEntry>& log,
                                                      const std::vector<MessageLink>& links) {
  // The closing fence has no line feed of its own; the final join adds it. The same join puts a
  // blank line between sections, because each part already ends in a line feed.
  const std::string head = fmt::format("---\n{}---", render_frontmatter(issue));
  const std::string summary = fmt::format("{}\n\n{}\n", kSummaryHeading, issue.summary);
  const std::string log_part = section(kLogHeading, log, [](const store::SummaryEntry& e) {
    return fmt::format("- [{}] (corrected_by: {}) {}", e.created_at,
                       e.corrected_by.value_or(std::string(kAiCorrector)),
                       escape_log_text(e.summary));
  });
  const std::string links_part = section(kLinksHeading, links, [](const MessageLink& link) {
    return fmt::format("- {} ({})", link.message_id, link.linked_by);
  });
  return fmt::format("{}\n{}\n{}\n{}", head, summary, log_part, links_part);
}

Result<Frontmatter, std::string> read_issue_frontmatter(std::string_view yaml) {
  // Checked before the walk, so an oversized text is never handed to the YAML reader.
  if (yaml.size() > kMaxFrontmatterBytes) {
    return fmt::format("front matter is larger than {} bytes", kMaxFrontmatterBytes);
  }
  FrontmatterReader reader;
  if (auto problem = yaml::walk_events(yaml, yaml::Aliases::kReport, reader)) return *problem;
  // An empty or null document reads as a mapping without fields.
  for (std::string_view key : {"id", "title", "created_at", "updated_at"}) {
    // Tests that the key was there, not that it holds something, so an empty title passes. With
    // several missing, the first in this order is named.
    if (!reader.seen().contains(std::string(key))) return fmt::format("missing field `{}`", key);
  }
  return std::move(reader.fields());
}

Result<IssueFile, IssueFileError> parse_issue_file(std::string_view text) {
  const IssueFileError no_fence{IssueFileError::Kind::kNoFrontmatter, {}};
  if (!text.starts_with(kOpeningFence)) return no_fence;
  const std::string_view rest = text.substr(kOpeningFence.size());
  const size_t close = rest.find("\n---");
  if (close == std::string_view::npos) return no_fence;
  // The line feed before the closing fence stays with the YAML. In "---\nid: a\n---\nB" close is
  // 5, so the YAML is "id: a\n" and the body starts at 9, past the four characters of "\n---".
  const std::string_view yaml = rest.substr(0, close + 1);
  std::string_view body = rest.substr(close + 4);
  if (body.starts_with('\n')) body.remove_prefix(1);

  auto frontmatter = read_issue_frontmatter(yaml);
  if (!frontmatter) return IssueFileError{IssueFileError::Kind::kYaml, frontmatter.error()};
  IssueFile file;
  file.frontmatter = std::move(frontmatter).value();
  // The section's view includes the blank lines around the text, so they are trimmed off here.
  file.summary = std::string(text::trim(find_section(body, kSummaryHeading)));
  for (std::string_view line : text::split_lines(find_section(body, kLogHeading), kSectionLines)) {
    // Blank lines and free notes between entries give nullopt and are passed over; the entries
    // keep their order in the file.
    if (auto entry = parse_log_line(line)) file.log.push_back(std::move(*entry));
  }
  for (std::string_view line :
       text::split_lines(find_section(body, kLinksHeading), kSectionLines)) {
    if (auto link = parse_link_line(line)) file.links.push_back(std::move(*link));
  }
  return file;
}

}  // namespace zor_core::store
