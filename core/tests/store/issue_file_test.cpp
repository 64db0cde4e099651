/*
 * Checks the text form of an issue in both directions: rendering to frontmatter plus Summary, Log
 * and Links sections, and parsing that text back. One test pins the exact bytes, one sends awkward
 * values through both steps, and the others feed hand-written text to the parser, or to the
 * frontmatter reader alone, to fix what is refused, skipped or tolerated.
 */
#include "store/issue_file.h"

#include <gtest/gtest.h>

namespace zor_core::store {
namespace issue_file_test {

store::Issue issue_with_title(std::string title) {
  store::Issue issue;
  issue.id = "01JABCDEFGHJKMNPQRSTVWXYZ0";
  issue.title = std::move(title);
  issue.summary = "first line\nsecond line";
  issue.created_at = "2026-01-02T03:04:05Z";
  issue.updated_at = "2026-01-02T03:04:06.5Z";
  return issue;
}

TEST(IssueFile, RendersTheExactLayout) {
  store::Issue issue = issue_with_title("Plain title");
  issue.summary = "S";
  issue.created_from = "m1";
  // A log entry must stay on one line, so its newline is written as backslash-n and its backslash
  // is doubled. An entry with no corrector is written as ai.
  const std::vector<store::SummaryEntry> log = {{"a\\b\nc", std::nullopt, "t1"},
                                                {"x", std::string("human"), "t2"}};
  const std::vector<MessageLink> links = {{"m1", "hook"}, {"m2", "main"}};
  EXPECT_EQ(render_issue_file(issue, log, links).value(),
            "---\n"
            "id: \"01JABCDEFGHJKMNPQRSTVWXYZ0\"\n"
            "title: Plain title\n"
            "created_from: m1\n"
            "created_at: \"2026-01-02T03:04:05Z\"\n"
            "updated_at: \"2026-01-02T03:04:06.5Z\"\n"
            "---\n## Summary\n\nS\n\n## Log\n\n"
            "- [t1] (corrected_by: ai) a\\\\b\\nc\n"
            "- [t2] (corrected_by: human) x\n\n"
            "## Links\n\n- m1 (hook)\n- m2 (main)\n");
  issue.created_from.reset();
  // An absent created_from leaves out its whole line, while empty lists still keep their headings.
  const std::string bare = render_issue_file(issue, {}, {}).value();
  EXPECT_EQ(bare.find("created_from"), std::string::npos);
  EXPECT_TRUE(bare.ends_with("S\n\n## Log\n\n## Links\n"));
}

TEST(IssueFile, RoundTripsAwkwardTitlesAndSummaries) {
  // Unquoted, many of these would read back as something other than the same string: 123 as a
  // number, true as a boolean, ~ as null, and #tag as a comment.
  for (const std::string title :
       {"123", "true", "~", "null", "NULL", "a: b", "- dash", "2026-01-02", "say \"hi\"", "#tag",
        "back\\slash", "two\nlines", "", " padded ", "日本語のタイトル", "ends:"}) {
    SCOPED_TRACE(title);
    const store::Issue issue = issue_with_title(title);
    // The text holds a real newline and also a literal backslash followed by n, which stay
    // distinct only because backslashes are escaped too. The empty corrector must come back as an
    // empty string, not as absent.
    const std::vector<store::SummaryEntry> log = {{"multi\nline\\n", std::string(""), "t"}};
    const std::vector<MessageLink> links = {{"m1", "a (b)"}};
    auto text = render_issue_file(issue, log, links);
    ASSERT_TRUE(text);
    auto parsed = parse_issue_file(text.value());
    ASSERT_TRUE(parsed) << parsed.error().display();
    EXPECT_EQ(parsed.value().frontmatter.title, title);
    EXPECT_EQ(parsed.value().frontmatter.id, issue.id);
    EXPECT_EQ(parsed.value().frontmatter.updated_at, issue.updated_at);
    EXPECT_EQ(parsed.value().summary, issue.summary);
    EXPECT_EQ(parsed.value().log, log);
    EXPECT_EQ(parsed.value().links, links);
  }
}

TEST(IssueFile, RefusesMissingFences) {
  // In order: no text, a blank line before the opening fence, a fence with a trailing space, and
  // no closing fence. Each gives the same error.
  for (const std::string_view text :
       {"", "\n---\nid: a\n---\n", "--- \nid: a\n---\n", "---\nid: a\ntitle: b\n"}) {
    auto parsed = parse_issue_file(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().display(), kNoFrontmatterText);
  }
}

TEST(IssueFile, ReadsBodyLinesLeniently) {
  // Sections may come in any order, and a missing Summary reads as empty. Lines that don't fit are
  // dropped without an error: m2 for its trailing space, t2 for its missing corrector. An indented
  // log line and an empty pair of parentheses are accepted.
  const std::string_view text =
      "---\nid: i\ntitle: t\ncreated_at: c\nupdated_at: u\n---\n"
      "## Links\n\n- m1 (hook)\n- m2 (main) \n- m3 ()\n"
      "## Log\n\n   - [t1] (corrected_by: ai) kept\n- [t2] no corrector\n";
  auto parsed = parse_issue_file(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed.value().summary, "");
  ASSERT_EQ(parsed.value().log.size(), 1u);
  EXPECT_EQ(parsed.value().log[0].summary, "kept");
  EXPECT_EQ(parsed.value().links, (std::vector<MessageLink>{{"m1", "hook"}, {"m3", ""}}));
}

TEST(IssueFrontmatter, ReadsFieldsAndRefusesBadOnes) {
  struct Case {
    std::string_view yaml;
    std::string_view error_start;  // empty: reads
  };
  // Key order is free, unknown keys are ignored and a null created_from counts as absent. Names
  // are case-sensitive, so Title doesn't supply title. Empty text and ~ both read as having no
  // fields, which is reported as the missing id.
  const Case cases[] = {
      {"tags: [a, b]\nupdated_at: u\ncreated_at: c\ntitle: t\nid: i\nextra: {x: 1}\n", ""},
      {"id: i\ntitle: t\ncreated_from: null\ncreated_at: c\nupdated_at: u\n", ""},
      {"id: i\ntitle: t\ntitle: u\ncreated_at: c\nupdated_at: u\n", "duplicate field `title`"},
      {"id: i\ntitle: t\ncreated_at: c\n", "missing field `updated_at`"},
      {"id: i\nupdated_at: u\n", "missing field `title`"},
      {"", "missing field `id`"},
      {"~\n", "missing field `id`"},
      {"id: i\nTitle: t\ncreated_at: c\nupdated_at: u\n", "missing field `title`"},
      {"id: i\ntitle: {a: 1}\ncreated_at: c\nupdated_at: u\n", "invalid type: a mapping"},
      {"id: &x i\ntitle: *x\ncreated_at: c\nupdated_at: u\n", "invalid type: an alias"},
      {"- a\n- b\n", "invalid type: a sequence"},
      {"id: [unclosed\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto read = read_issue_frontmatter(c.yaml);
    // This case also has an empty error_start, so it must be picked out before the branch that
    // expects success. Its message isn't pinned.
    if (c.yaml.starts_with("id: [unclosed")) {
      EXPECT_FALSE(read);
    } else if (c.error_start.empty()) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read.value().title, "t");
      EXPECT_EQ(read.value().created_from, std::nullopt);
    } else {
      ASSERT_FALSE(read);
      EXPECT_TRUE(read.error().starts_with(c.error_start)) << read.error();
    }
  }
  EXPECT_FALSE(read_issue_frontmatter(std::string(kMaxFrontmatterBytes + 1, ' ')));
  auto wrapped = parse_issue_file("---\nid: i\n---\n");
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().display(), "issue frontmatter: missing field `title`");
}

}  // namespace issue_file_test
}  // namespace zor_core::store
