#include "tools/regex_prefilter.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/filtered_re2.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace zor_core::tools {
namespace regex_prefilter_test {

std::unique_ptr<RegexPrefilter> prefilter_for(const std::string& pattern, bool case_sensitive) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(case_sensitive);
  return RegexPrefilter::make(pattern, options);
}

// A text is skipped only when it lacks what every match holds, in whatever case or spelling
// RE2 would match it.
TEST(RegexPrefilterTest, SkipsOnlyTextsThatCannotMatch) {
  const struct {
    const char* pattern;
    bool case_sensitive;
    const char* text;
    bool may_match;
  } cases[] = {
      {"\\bsockaddr_in6\\s*\\{", false, "struct SOCKADDR_IN6 {", true},
      {"\\bsockaddr_in6\\s*\\{", false, "struct sockaddr_in {", false},
      {"\\bsockaddr_in6\\s*\\{", false, "", false},
      {"sockaddr", false, "at the end: sockADDR", true},
      {"sockaddr", false, "sockaddr at the start", true},
      {"sockaddr", false, "sockadd", false},
      // RE2 matches s as ſ and k as K (the Kelvin sign); the scan takes either for its letter.
      {"sockaddr", false, "\u017Fockaddr", true},
      {"key", false, "\u212Aey", true},
      {"key", false, "\u212Bey", false},
      // A case-sensitive pattern's literals come lowercased: both cases are looked for.
      {"ABC", true, "xABCx", true},
      {"ABC", true, "xABx", false},
      {"foo|bar", false, "a bar", true},
      {"foo|bar", false, "a baz and fo", false},
      {"abc(def|ghi)", false, "abcGHI", true},
      {"abc(def|ghi)", false, "abc def ghi", false},
      {"one\\ntwo", false, "one\ntwo", true},
      {"one\\ntwo", false, "one two", false},
      {"^start.*end$", false, "START or END", true},
      {"^start.*end$", false, "start or en", false},
  };
  for (const auto& c : cases) {
    const auto prefilter = prefilter_for(c.pattern, c.case_sensitive);
    ASSERT_NE(prefilter, nullptr) << c.pattern;
    EXPECT_EQ(prefilter->may_match(c.text), c.may_match) << c.pattern << " in " << c.text;
  }
}

// No prefilter where it could never skip a text: no literal of three bytes or more, or one
// beyond ASCII, which the scan does not spell out in its case variants.
TEST(RegexPrefilterTest, NoneWithoutAScannableLiteral) {
  for (const char* pattern : {"\\w+", "a.*b", "x?yz", "Äpfel", "合計", "(?:ab|cd)e?", "("})
    EXPECT_EQ(prefilter_for(pattern, false), nullptr) << pattern;
}

// The scan takes ſ and K for s and k, and no other rune for an ASCII letter: those two must be
// all that RE2's prefilter lowers into ASCII. Every rune of the Basic Multilingual Plane is
// tried, 16 alternatives to a pattern, each rune followed by "yz".
TEST(RegexPrefilterTest, OnlyLongSAndKelvinLowerIntoAscii) {
  std::set<std::string> ascii;
  size_t literals = 0;
  for (unsigned first = 0x80; first <= 0xFFFF; first += 16) {
    std::string pattern;
    for (unsigned rune = first; rune < first + 16; ++rune)
      if (rune < 0xD800 || rune > 0xDFFF)
        pattern += fmt::format("{}\\x{{{:X}}}yz", pattern.empty() ? "" : "|", rune);
    if (pattern.empty()) continue;
    re2::FilteredRE2 filter(0);
    RE2::Options options;
    options.set_log_errors(false);
    int id = 0;
    ASSERT_EQ(filter.Add(pattern, options, &id), RE2::NoError) << pattern;
    std::vector<std::string> atoms;
    filter.Compile(&atoms);
    literals += atoms.size();
    for (const std::string& atom : atoms)
      if (std::all_of(atom.begin(), atom.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        ascii.insert(atom);
  }
  EXPECT_EQ(ascii, (std::set<std::string>{"syz", "kyz"}));
  EXPECT_GT(literals, 60000u);  // the runes were seen one by one, not as one class
}

}  // namespace regex_prefilter_test
}  // namespace zor_core::tools
