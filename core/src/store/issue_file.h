// The issue Markdown file: YAML front matter between "---" fences, then the "## Summary",
// "## Log" and "## Links" sections. render_issue_file writes the whole text; parse_issue_file
// reads it back (LF line ends, no byte-order mark: the vault normalises before parsing).
//
// The front matter is written by a small writer of its own that quotes every value that would
// not read back as the same text (numbers, booleans, nulls, dates, indicators, ": "), and read
// from the YAML parser's events: a known key given twice or with a non-text value fails, aliases
// are refused, unknown keys are dropped, and the YAML text is capped at kMaxFrontmatterBytes.
// Pure, thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/issues.h"
#include "util/result.h"

namespace zor_core::store {

inline constexpr std::string_view kNoFrontmatterText =
    "issue file has no frontmatter (missing `---` fence)";
inline constexpr std::size_t kMaxFrontmatterBytes = 64 * 1024;

struct MessageLink {
  std::string message_id;
  std::string linked_by;
  bool operator==(const MessageLink&) const = default;
};

struct Frontmatter {
  std::string id;
  std::string title;
  std::optional<std::string> created_from;
  std::string created_at;
  std::string updated_at;
  bool operator==(const Frontmatter&) const = default;
};

struct IssueFile {
  Frontmatter frontmatter;
  std::string summary;
  std::vector<store::SummaryEntry> log;
  std::vector<MessageLink> links;
};

struct IssueFileError {
  enum class Kind { kNoFrontmatter, kYaml };
  Kind kind = Kind::kNoFrontmatter;
  std::string message;  // the YAML reader's or writer's message (kYaml)
  // "issue file has no frontmatter (missing `---` fence)" or "issue frontmatter: {message}".
  std::string display() const;
};

Result<std::string, IssueFileError> render_issue_file(const store::Issue& issue,
                                                      const std::vector<store::SummaryEntry>& log,
                                                      const std::vector<MessageLink>& links);
Result<IssueFile, IssueFileError> parse_issue_file(std::string_view text);

// The YAML text between the fences; the error is the reader's message.
Result<Frontmatter, std::string> read_issue_frontmatter(std::string_view yaml);

}  // namespace zor_core::store
