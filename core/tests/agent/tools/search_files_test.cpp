/*
 * Searches files written to a temporary folder and compares the answer text, mostly as a whole, so
 * a change of wording or layout fails here. Each test lays out its files first, then calls ok or
 * search, which fill in the folder as the path if none is given and pass the arguments on as JSON
 * with an output budget. The path policy has that folder as its one root.
 */
#include "agent/tools/search_files.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/shift_jis.h"
#include "support/temp_dir.h"

namespace zor_core::agent::tools {
namespace {

using nlohmann::json;

class SearchFilesTest : public ::testing::Test {
 protected:
  SearchFilesTest() : policy_(path_policy_new({dir_.path()})) {}

  AgentResult<std::string> search(json args, size_t budget = 100000) {
    if (!args.contains("path")) args["path"] = dir_.path().string();
    return search_files_run(policy_, budget, args.dump());
  }
  std::string ok(json args, size_t budget = 100000) {
    auto result = search(std::move(args), budget);
    EXPECT_TRUE(result) << (result ? "" : result.error().display());
    return result ? *result : "";
  }

  // Must stay above policy_: members are built in declaration order, and the policy is made from
  // this folder's path.
  zor_test::TempDir dir_;
  PathPolicy policy_;
};

TEST_F(SearchFilesTest, GroupsMatchesWithContextUnderTheirFile) {
  std::string lines;
  for (int i = 1; i <= 14; ++i) lines += (i == 10 || i == 14 ? fmt::format("合計 {}\r\n", i) : fmt::format("line {}\r\n", i));
  dir_.write("notes/budget.txt", lines);
  dir_.write("other.txt", "nothing\n");
  EXPECT_EQ(ok({{"pattern", "合計"}, {"context_lines", 1}}),
            "2件マッチ（1ファイル）\nnotes/budget.txt\n    9- line 9\n   10: 合計 10\n   11- line 11\n"
            "   ---\n   13- line 13\n   14: 合計 14");
  EXPECT_EQ(ok({{"pattern", "合計"}, {"context_lines", 2}}),
            "2件マッチ（1ファイル）\nnotes/budget.txt\n    8- line 8\n    9- line 9\n   10: 合計 10\n"
            "   11- line 11\n   12- line 12\n   13- line 13\n   14: 合計 14");
  EXPECT_EQ(ok({{"pattern", "LINE 3$"}, {"context_lines", 0}}), "1件マッチ（1ファイル）\nnotes/budget.txt\n    3: line 3");
  EXPECT_EQ(ok({{"pattern", "LINE"}, {"case_sensitive", true}}), "マッチはありませんでした");
  EXPECT_EQ(ok({{"path", (dir_.path() / "other.txt").string()}, {"pattern", "no"}, {"glob", "*.md"}}),
            "1件マッチ（1ファイル）\nother.txt\n    1: nothing");
}

// Lines are found by a scan of the whole text first; it must miss no line the line-by-line
// search matches, and match nothing across a line feed.
TEST_F(SearchFilesTest, FindsEveryMatchingLineWhereverItIs) {
  dir_.write("f.txt", "one\r\ntwo\r\n\r\nthree two\r\ntwo");
  const struct {
    const char* pattern;
    std::vector<int> lines;
  } cases[] = {
      {"two", {2, 4, 5}},  {"^two", {2, 5}},        {"^", {1, 2, 3, 4, 5}}, {"^$", {3}},
      {"o\\b", {2, 4, 5}}, {"\\bt\\w*", {2, 4, 5}}, {"e\\s+t", {4}},        {"one\\s*two", {}},
      {"e[^x]+t", {4}},    {"(?i)^TWO", {2, 5}},
  };
  for (const auto& c : cases) {
    const std::string answer = ok({{"pattern", c.pattern}, {"context_lines", 0}});
    std::vector<int> found;
    // Each ": " follows a line number, as no text in f.txt contains one. From there it goes back
    // to the line feed, and stoi skips the indent: "\n    4: three two" gives 4.
    for (size_t at = answer.find(": "); at != std::string::npos; at = answer.find(": ", at + 1))
      found.push_back(std::stoi(answer.substr(answer.rfind('\n', at) + 1)));
    EXPECT_EQ(found, c.lines) << c.pattern << "\n" << answer;
  }
}

TEST_F(SearchFilesTest, FindsShiftJisUtf16AndUnicodeClasses) {
  dir_.write("a_sjis.txt", *encode_shift_jis("一行目\n見積書の合計\n"));
  dir_.write("b_utf16.txt", std::string("\xFF\xFE\x08T\x08\x8A\n\0", 8));  // "合計\n"
  dir_.write("c_wide.txt", "番号１２３\n");
  // The length is given because the text holds a NUL, where a plain literal would end. Only the
  // match before the NUL is reported.
  dir_.write("d_binary.bin", std::string("合計\n\0合計\n", 15));
  EXPECT_EQ(ok({{"pattern", "合計"}, {"context_lines", 0}}),
            "3件マッチ（3ファイル）\na_sjis.txt\n    2: 見積書の合計\nb_utf16.txt\n    1: 合計\nd_binary.bin\n    1: 合計");
  EXPECT_EQ(ok({{"pattern", "\\d{3}\\s*$"}, {"context_lines", 0}}), "1件マッチ（1ファイル）\nc_wide.txt\n    1: 番号１２３");
}

TEST_F(SearchFilesTest, StopsAtOneHundredMatchesAndCutsLongLines) {
  // Exactly 100 matches already bring the cut-off note, the same as 101.
  for (int count : {100, 101}) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "hit\n";
    dir_.write("many.txt", text);
    const std::string answer = ok({{"pattern", "hit"}, {"context_lines", 0}});
    EXPECT_TRUE(answer.starts_with("100件マッチ（1ファイル）")) << count;
    EXPECT_TRUE(answer.ends_with("\n  100: hit\n…（マッチが多いため 100 件で打ち切りました。pattern を絞るか glob で対象を減らしてください）"))
        << count;
  }
  // The first match is cut to 300 characters and shown although it exceeds the budget of 100; the
  // second is dropped.
  dir_.write("many.txt", std::string(1000, 'x') + "\nx\n");
  EXPECT_EQ(ok({{"pattern", "x"}, {"context_lines", 0}}, 100),
            "1件マッチ（1ファイル）\nmany.txt\n    1: " + std::string(300, 'x') +
                "…\n…（出力上限のため 1 件で打ち切りました。context_lines を下げるか glob で絞ってください）");
}

TEST_F(SearchFilesTest, Refusals) {
  auto bad = search({{"pattern", "("}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().display().starts_with("検索パターン `(` を正規表現として解釈できません: ")) << bad.error().display();
  auto outside = search({{"path", "/etc"}, {"pattern", "x"}});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().display(), refusal_text(PathRefusal::kOutsideWorkRoot));
}

}  // namespace
}  // namespace zor_core::agent::tools
