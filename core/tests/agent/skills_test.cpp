/*
 * Checks how skill files are parsed and how a folder of them is turned into a list of skills. The
 * parser tests feed text straight in and compare the fields or the error, while the discovery
 * tests build a real folder and compare both the skills returned and the warnings logged. A file
 * that cannot be used costs a warning and is left out, without stopping the rest of the scan.
 */
#include "agent/skills.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace zor_core::agent {
namespace skills_test {

namespace fs = std::filesystem;
using Kind = SkillFrontmatterError::Kind;

// Folds both outcomes into one string so that a table row needs a single expected value. A failed
// parse yields its error text, which then appears in the mismatch.
std::string parse_outcome(std::string_view text) {
  auto parsed = parse_skill_frontmatter(text);
  if (!parsed) return "error: " + parsed.error().display();
  return parsed->name + "|" + parsed->description + "|" + parsed->body;
}

TEST(SkillFrontmatter, SplitsFrontmatterAndBody) {
  // CRLF input comes back with plain line feeds in the body, and blank space around the body is
  // dropped. Keys other than name and description are ignored. An unquoted 123 is taken as the
  // text "123", and an alias resolves to the value of its anchor.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"---\nname: a\ndescription: b\n---\n\nStep 1\n\n", "a|b|Step 1"},
      {"---\r\nname: a\r\ndescription: b c\r\n---\r\nline 1\r\nline 2\r\n", "a|b c|line 1\nline 2"},
      {"---\nname: a\ndescription: b\n---\n", "a|b|"},
      {"---\nname: a\ndescription: b\nversion: 2\ntags: [x, y]\n---\nbody", "a|b|body"},
      {"---\nname: 123\ndescription: \"null\"\n---\nbody", "123|null|body"},
      {"---\nname: &n same\ndescription: *n\n---\nbody", "same|same|body"},
      {"---\nname: a\ndescription: b\n---\n\xe3\x80\x80 body \xe3\x80\x80\n", "a|b|body"},
      // The first closing fence ends the front matter; later ones belong to the body.
      {"---\nname: a\ndescription: b\n---\nx\n---\ny", "a|b|x\n---\ny"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(parse_outcome(text), want) << text;
  }
}

TEST(SkillFrontmatter, FenceProblemsGiveNoFrontmatter) {
  // The opening fence has to be the very first thing in the text; even an empty line ahead of it
  // means there is no front matter.
  for (std::string_view text : {
           "name: a\ndescription: b\n",
           "\n---\nname: a\ndescription: b\n---\nbody",
           "\xef\xbb\xbf---\nname: a\ndescription: b\n---\nbody",
           "---\nname: a\ndescription: b\n---",  // no line break after the closing fence
           "---\n---\nname: a\n",                // a closing fence on line 2 is not one
           "",
       }) {
    auto parsed = parse_skill_frontmatter(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().kind, Kind::kNoFrontmatter);
    EXPECT_EQ(parsed.error().display(), "SKILL.md に frontmatter がありません");
  }
}

TEST(SkillFrontmatter, YamlProblemsAreErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"---\n\n---\nbody", "missing field `name`"},
      {"---\nname: a\n---\nbody", "missing field `description`"},
      {"---\nname: a\nname: b\ndescription: c\n---\n", "duplicate key `name` at line 3, column 1"},
      {"---\nname: a\ndescription: c\nx: 1\nx: 2\n---\n", "duplicate key `x`"},
      {"---\nname: a\ndescription: c\nx: {k: 1, k: 2}\n---\n", "duplicate key `k`"},
      {"---\nname: [a]\ndescription: c\n---\n", "`name` must be text, found a sequence"},
      {"---\nname: a\ndescription: {k: v}\n---\n", "`description` must be text, found a mapping"},
      {"---\nname:\ndescription: c\n---\n", "`name` must be text, found null"},
      {"---\nname: ~\ndescription: c\n---\n", "`name` must be text, found null"},
      {"---\n- a\n- b\n---\n", "expected a mapping"},
      {"---\nname: [a\ndescription: c\n---\n", "line"},
      {"---\na: b: c\n---\n", "illegal map value at line 2"},
  };
  for (const auto& [text, want] : cases) {
    auto parsed = parse_skill_frontmatter(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().kind, Kind::kYaml) << text;
    const std::string shown = parsed.error().display();
    EXPECT_TRUE(shown.starts_with("SKILL.md frontmatter のパースに失敗: ")) << shown;
    EXPECT_NE(shown.find(want), std::string::npos) << text << " -> " << shown;
  }
}

TEST(SkillSummary, SerialisesNameThenDescription) {
  EXPECT_EQ(to_json(SkillSummary{"n", "d"}).dump(), R"({"name":"n","description":"d"})");
}

// {0} is the line ending and {1} the name, so skill("alpha") has the description "about alpha" and
// the body "Do alpha.".
std::string skill(std::string_view name, std::string_view eol = "\n") {
  return fmt::format("---{0}name: {1}{0}description: about {1}{0}---{0}Do {1}.{0}", eol, name);
}

class DiscoverSkillsTest : public ::testing::Test {
 protected:
  fs::path folder() const { return tmp_.path() / "skills"; }
  zor_test::TempDir tmp_;
};

TEST_F(DiscoverSkillsTest, FixtureFolderGivesSkillsAndWarnings) {
  tmp_.write("skills/alpha/SKILL.md", skill("alpha"));
  tmp_.write("skills/beta.md", skill("beta", "\r\n"));
  tmp_.write("skills/SKILL.md", skill("top"));
  // The extension is matched by exact case, so this file is passed over without a warning. The
  // test needs a file system that tells it apart from notes.md below.
  tmp_.write("skills/notes.MD", skill("ignored-case"));
  tmp_.write("skills/readme.txt", skill("ignored-txt"));
  // A subfolder without a SKILL.md is no error and leaves no warning.
  fs::create_directories(folder() / "no_skill_file");
  tmp_.write("skills/notes.md", "just notes\n");
  tmp_.write("skills/nodesc.md", "---\nname: nodesc\n---\nbody\n");
  // The byte \xff can't occur in UTF-8, so this file is expected to fail at reading, before its
  // front matter is parsed.
  tmp_.write("skills/bad.md", "---\nname: bad\ndescription: \xff\n---\n");
  tmp_.write("skills/dup1.md", skill("dup"));
  tmp_.write("skills/dup2.md", skill("dup"));
  tmp_.write("outside/SKILL.md", skill("outside"));
  // Only the link inside a real subfolder is followed far enough to be reported as outside. The
  // linked entries directly in the folder, link_entry.md and link_dir, are skipped silently, even
  // though the first one points to a file within the folder.
  fs::create_directories(folder() / "linked");
  fs::create_symlink(tmp_.path() / "outside/SKILL.md", folder() / "linked/SKILL.md");
  fs::create_symlink(folder() / "alpha/SKILL.md", folder() / "link_entry.md");
  fs::create_symlink(tmp_.path() / "outside", folder() / "link_dir");

  // The first of the two duplicates in listing order keeps the name.
  std::string first_dup;
  // Directory order is unspecified, so the winner is looked up instead of assumed. This relies on
  // the unchanged folder being listed in the same order again by discover_skills.
  for (const auto& e : fs::directory_iterator(folder())) {
    const std::string name = e.path().filename().string();
    if (first_dup.empty() && (name == "dup1.md" || name == "dup2.md")) first_dup = name;
  }

  zor_test::LogCapture logs;
  // The detour through ".." and the trailing slash must not show in the results: the expected
  // paths are the plain ones under folder().
  std::vector<SkillEntry> skills = discover_skills(tmp_.path() / "skills/../skills/");

  std::map<std::string, std::pair<std::string, fs::path>> found;
  for (const SkillEntry& s : skills) found[s.name] = {s.description, s.path};
  // A name returned twice would collapse into one map entry, and the sizes would then differ.
  ASSERT_EQ(found.size(), skills.size());
  EXPECT_EQ(found, (std::map<std::string, std::pair<std::string, fs::path>>{
                       {"alpha", {"about alpha", folder() / "alpha/SKILL.md"}},
                       {"beta", {"about beta", folder() / "beta.md"}},
                       {"top", {"about top", folder() / "SKILL.md"}},
                       {"dup", {"about dup", folder() / first_dup}},
                   }));

  // Groups the events by message, with one map of field names to values for each event.
  std::map<std::string, std::vector<std::map<std::string, std::string>>> warnings;
  for (const auto& e : logs.events()) {
    ASSERT_EQ(e.level, log::Level::kWarn) << e.message;
    EXPECT_EQ(e.target, "zor_core::agent::skills");
    std::map<std::string, std::string> fields;
    for (const auto& f : e.fields) fields[f.name] = f.value;
    warnings[e.message].push_back(fields);
  }
  const std::string second_dup = first_dup == "dup1.md" ? "dup2.md" : "dup1.md";
  // The path reported is that of the link's target, not of linked/SKILL.md.
  EXPECT_EQ(warnings["skill file is outside skills directory, skipping"],
            (std::vector<std::map<std::string, std::string>>{
                {{"path", (tmp_.path() / "outside/SKILL.md").string()}}}));
  EXPECT_EQ(warnings["duplicate skill name, skipping"],
            (std::vector<std::map<std::string, std::string>>{
                {{"name", "dup"}, {"path", (folder() / second_dup).string()}}}));
  ASSERT_EQ(warnings["failed to read skill file"].size(), 1u);
  EXPECT_EQ(warnings["failed to read skill file"][0]["path"], (folder() / "bad.md").string());
  EXPECT_FALSE(warnings["failed to read skill file"][0]["error"].empty());

  auto parse_failures = warnings["failed to parse skill frontmatter, skipping"];
  // The events arrive in listing order, so they are sorted to fix their places. Maps compare by
  // their first key, `error` ahead of `path`, and after "SKILL.md " the letter f sorts before the
  // bytes of に, which puts nodesc.md first.
  std::sort(parse_failures.begin(), parse_failures.end());
  ASSERT_EQ(parse_failures.size(), 2u);
  EXPECT_EQ(parse_failures[0]["path"], (folder() / "nodesc.md").string());
  EXPECT_EQ(parse_failures[0]["error"],
            "SKILL.md frontmatter のパースに失敗: missing field `description`");
  EXPECT_EQ(parse_failures[1]["path"], (folder() / "notes.md").string());
  EXPECT_EQ(parse_failures[1]["error"], "SKILL.md に frontmatter がありません");
  // The lookups above insert a message that is absent, so a size of 4 means that no fifth kind of
  // warning was logged.
  EXPECT_EQ(warnings.size(), 4u);
}

TEST_F(DiscoverSkillsTest, MissingFolderOrFileGivesNothingSilently) {
  zor_test::LogCapture logs;
  EXPECT_TRUE(discover_skills(tmp_.path() / "missing").empty());
  tmp_.write("file.md", skill("f"));
  // A regular file given as the folder counts as no folder, even when its own content is a valid
  // skill.
  EXPECT_TRUE(discover_skills(tmp_.path() / "file.md").empty());
  EXPECT_TRUE(logs.events().empty());
}

}  // namespace skills_test
}  // namespace zor_core::agent
