/*
 * Checks gitignore-style matching at three levels: single patterns compiled by GlobPattern, whole
 * rule texts parsed into IgnoreRules, and the search for the excludes file in git config text. The
 * pattern tests are tables run through one helper, which compiles a pattern and compares its
 * answer for a path and a folder flag. The rule tests parse text into rules plus a list of errors,
 * then ask for ignore, whitelist or none. One of them works out the same answers from single
 * patterns, so that the rule lookup and the pattern matcher are held against each other.
 */
#include "tools/ignore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zor_core::tools {
namespace ignore_test {

// is_dir tells the matcher that the path names a folder, which decides patterns ending in a slash:
// build/ matches x/build only when it is set.
struct MatchCase {
  std::string pattern;
  std::string path;
  bool is_dir;
  bool matches;
};

// The braces flag goes to compile and holds for the whole table, so patterns that take braces as
// plain text and patterns that take them as alternatives need separate calls.
void check(const std::vector<MatchCase>& cases, bool braces) {
  for (const MatchCase& c : cases) {
    auto glob = GlobPattern::compile(c.pattern, braces);
    // ASSERT returns from this helper on a pattern that does not compile, so the rows after it are
    // not tried.
    ASSERT_TRUE(glob) << c.pattern << ": " << glob.error().message;
    EXPECT_EQ(glob->matches(c.path, c.is_dir), c.matches) << c.pattern << " vs " << c.path;
  }
}

TEST(GlobPattern, MatchesAsGitDoes) {
  check(
      {
          {"*.o", "a.o", false, true},
          {"*.o", "src/deep/a.o", false, true},
          {"*.o", "a.o.txt", false, false},
          {"*", ".hidden", false, true},
          {"build", "x/build", true, true},
          {"build/", "x/build", false, false},
          {"build/", "x/build", true, true},
          {"/build", "build", true, true},
          {"/build", "x/build", true, false},
          {"doc/frotz", "doc/frotz", false, true},
          {"doc/frotz", "a/doc/frotz", false, false},
          {"a/*.c", "a/x.c", false, true},
          {"a/*.c", "a/b/x.c", false, false},
          {"**/foo", "foo", false, true},
          {"**/foo", "a/b/foo", false, true},
          {"**/foo/bar", "x/foo/bar", false, true},
          {"abc/**", "abc/x/y", false, true},
          {"abc/**", "abc", true, false},
          {"a/**/b", "a/b", false, true},
          {"a/**/b", "a/x/y/b", false, true},
          {"a/**/b", "ab", false, false},
          {"a**b", "axxb", false, true},
          {"a**b", "ax/xb", false, false},
          {"**", "any/thing", false, true},
          {"?.txt", "a.txt", false, true},
          {"?.txt", "ab.txt", false, false},
          {"a?b", "a/b", false, false},
          {"[abc].txt", "b.txt", false, true},
          {"[!abc].txt", "b.txt", false, false},
          {"[^abc].txt", "d.txt", false, true},
          {"[a-c]x", "cx", false, true},
          {"[]]x", "]x", false, true},
          {"x[!/]y", "x/y", false, false},
          {"x[.-0]y", "x/y", false, false},
          {"x[.-0]y", "x0y", false, true},
          {"[[:digit:]]*.log", "7days.log", false, true},
          {"[[:digit:]]*.log", "days.log", false, false},
          {"[あ-う]", "い", false, true},
          {"\\*literal", "*literal", false, true},
          {"\\*literal", "xliteral", false, false},
          {"\\#x", "#x", false, true},
          {"a\\ ", "a ", false, true},
          {"{a,b}", "{a,b}", false, true},
          {"日本*.md", "docs/日本語.md", false, true},
      },
      false);
}

TEST(GlobPattern, BracesOnlyForTheOverride) {
  check(
      {
          {"*.{ts,tsx}", "src/a.ts", false, true},
          {"*.{ts,tsx}", "src/a.tsx", false, true},
          {"*.{ts,tsx}", "src/a.js", false, false},
          {"{src,lib}/*.rs", "lib/x.rs", false, true},
          {"{src,lib}/*.rs", "x/lib/x.rs", false, false},
          {"x,y", "x,y", false, true},
      },
      true);
}

TEST(GlobPattern, BadPatternsAreErrors) {
  // The brace rows set the flag because braces have a meaning only then; with it off, the table
  // above takes {a,b} as literal text.
  for (const auto& [pattern, braces] :
       std::vector<std::pair<std::string, bool>>{{"[", true},
                                                 {"a[b", false},
                                                 {"[z-a]", false},
                                                 {"[[:nope:]]", false},
                                                 {"trailing\\", false},
                                                 {"{a,b", true},
                                                 {"{a,{b}}", true}}) {
    EXPECT_FALSE(GlobPattern::compile(pattern, braces)) << pattern;
  }
  // The rules parser repeats this message behind its file label and line number.
  EXPECT_EQ(GlobPattern::compile("[", true).error().message,
            "unclosed character class (missing ']')");
}

TEST(IgnoreRules, LastMatchingLineDecides) {
  std::vector<std::string> errors;
  const IgnoreRules rules = IgnoreRules::parse(
      "\xEF\xBB\xBF# comment\r\n"
      "*.log\r\n"
      "!keep.log\n"
      "\n"
      "   \n"
      "spaced   \n"
      "escaped\\ \n"
      "\\!bang\n"
      "bad[\n"
      "!\n",
      "/w/.gitignore", errors);
  // Blank and comment lines count towards the number: bad[ is the ninth line, though only the
  // sixth that holds a pattern. The lone ! adds no error.
  EXPECT_EQ(errors, std::vector<std::string>{
                        "/w/.gitignore: line 9: unclosed character class (missing ']')"});
  // The path "# comment" would be ignored if the first line, past its byte order mark, were taken
  // for a pattern. The two escaped rows show that a space behind a backslash belongs to the name,
  // while the plain spaces after spaced are dropped.
  const std::vector<std::tuple<std::string, IgnoreMatch>> cases = {
      {"x.log", IgnoreMatch::kIgnore},         {"keep.log", IgnoreMatch::kWhitelist},
      {"a/keep.log", IgnoreMatch::kWhitelist}, {"x.txt", IgnoreMatch::kNone},
      {"spaced", IgnoreMatch::kIgnore},        {"escaped ", IgnoreMatch::kIgnore},
      {"escaped", IgnoreMatch::kNone},         {"!bang", IgnoreMatch::kIgnore},
      {"# comment", IgnoreMatch::kNone},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(rules.match(path, false), want) << path;
}

// The rules of a file are looked up by kind (names, extensions, suffixes, plain paths, the rest
// together), yet the answer must stay that of trying every line in turn, the last one deciding.
TEST(IgnoreRules, CombinedLookupAgreesWithLineByLine) {
  // Lines of different kinds overlap here, so an order lost between the separate lookups changes
  // an answer. For example, *.py[cod] ignores m.pyc and x.pyc, but the later !x.pyc turns the
  // second into a whitelist match.
  const std::vector<std::string> lines = {
      "*.log",     "!keep.log", "keep.log/", "build",      "!/build",     "**/dist",
      "!dist/",    "src/*.o",   "*.tar.gz",  "!a/b.c",     "a/b.c",       "*.py[cod]",
      "!x.pyc",    "**/*.tmp",  "!/t/*.tmp", "*~",         "docs/**/gen", "/only/top",
      "gen/",      "!*.c",      "*.c",       "**/cache/*", "!cache/keep", "Makefile",
      "!Makefile", "out/",      "*.",        "[ab].txt",   "!a.txt",      "a/**",
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  std::vector<std::string> errors;
  const IgnoreRules rules = IgnoreRules::parse(text, "t", errors);
  // A line with an error would be missing from the rules, and the dereference of compile below
  // would have no pattern to give.
  ASSERT_TRUE(errors.empty());
  struct Line {
    GlobPattern pattern;
    bool negated;
  };
  std::vector<Line> each;
  // The loop variable is a view, so taking off the '!' leaves the text in lines as it was.
  for (std::string_view line : lines) {
    const bool negated = line.starts_with('!');
    if (negated) line.remove_prefix(1);
    each.push_back({*GlobPattern::compile(line, false), negated});
  }
  const std::vector<std::string> paths = {
      "x.log",      "keep.log",  "d/keep.log", "build",      "sub/build",  "dist",     "a/dist",
      "src/a.o",    "src/d/a.o", "p.tar.gz",   "a/b.c",      "b.c",        "m.pyc",    "x.pyc",
      "y.tmp",      "t/y.tmp",   "t/u/y.tmp",  "f~",         "docs/x/gen", "docs/gen", "only/top",
      "z/only/top", "gen",       "c/cache/k",  "cache/keep", "Makefile",   "out",      "e.",
      "a.txt",      "b.txt",     "a/x/y",      "q.c",        "plain",
  };
  for (const std::string& path : paths) {
    // Both ways are asked because lines such as out/ count only for folders: out is ignored as a
    // folder and unmatched as a file.
    for (bool is_dir : {false, true}) {
      IgnoreMatch want = IgnoreMatch::kNone;
      // Going backwards makes the first hit the deciding line. The path build meets !/build before
      // build and is whitelisted; sub/build meets only build and is ignored.
      for (auto it = each.rbegin(); it != each.rend(); ++it) {
        if (it->pattern.matches(path, is_dir)) {
          want = it->negated ? IgnoreMatch::kWhitelist : IgnoreMatch::kIgnore;
          break;
        }
      }
      EXPECT_EQ(rules.match(path, is_dir), want) << path << (is_dir ? "/" : "");
    }
  }
}

// Section and key names are compared without regard to case, but [core "sub"] is a different
// section from [core]. Quotes keep the space in a value, a ; or # after it starts a comment, and
// the later of two settings counts. A key without '=', such as autocrlf, must not end the reading
// of its section. The ~ comes back unexpanded.
TEST(GitConfig, FindsCoreExcludesFile) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"[core]\n\texcludesFile = ~/.gitignore_global\n", "~/.gitignore_global"},
      {"[Core]\nEXCLUDESFILE=\"/a b/ignore\" ; note\n", "/a b/ignore"},
      {"[core]\nexcludesfile = /x # comment\n[user]\nname = n\n", "/x"},
      {"[core]\nexcludesfile = /first\nexcludesfile = /second\n", "/second"},
      {"[core \"sub\"]\nexcludesfile = /not\n", std::nullopt},
      {"[user]\nexcludesfile = /not\n", std::nullopt},
      {"[core]\n\tautocrlf\n\texcludesfile = /after/bool\n", "/after/bool"},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(git_config_excludes_file(text), want) << text;
}

}  // namespace ignore_test
}  // namespace zor_core::tools
