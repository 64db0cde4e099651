#include "tools/search_files.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"
#include "tools/documents/cache.h"
#include "tools/line_search.h"
#include "tools/shift_jis.h"

namespace zor_core::tools {
namespace search_files_test {

using nlohmann::json;

class SearchFilesTest : public ::testing::Test {
 protected:
  SearchFilesTest() : policy_(path_policy_new({dir_.path()})) {}

  ToolResult<std::string> search(json args, size_t budget = 100000) {
    if (!args.contains("path")) args["path"] = dir_.path().string();
    return search_files_run(policy_, budget, args.dump());
  }
  std::string ok(json args, size_t budget = 100000) {
    auto result = search(std::move(args), budget);
    EXPECT_TRUE(result) << (result ? "" : result.error().display());
    return result ? *result : "";
  }
  // The answer for `file`, read in blocks of `block_bytes`.
  std::string in_blocks(const std::string& file, json args, size_t block_bytes) {
    args["path"] = (dir_.path() / file).string();
    auto result = search_files_run(policy_, 100000, args.dump(), {.block_bytes = block_bytes});
    EXPECT_TRUE(result) << (result ? "" : result.error().display());
    return result ? *result : "";
  }

  zor_test::TempDir dir_;
  PathPolicy policy_;
};

TEST_F(SearchFilesTest, GroupsMatchesWithContextUnderTheirFile) {
  std::string lines;
  for (int i = 1; i <= 14; ++i)
    lines += (i == 10 || i == 14 ? fmt::format("合計 {}\r\n", i) : fmt::format("line {}\r\n", i));
  dir_.write("notes/budget.txt", lines);
  dir_.write("other.txt", "nothing\n");
  EXPECT_EQ(
      ok({{"pattern", "合計"}, {"context_lines", 1}}),
      "2件マッチ（1ファイル）\nnotes/budget.txt\n    9- line 9\n   10: 合計 10\n   11- line 11\n"
      "   ---\n   13- line 13\n   14: 合計 14");
  EXPECT_EQ(
      ok({{"pattern", "合計"}, {"context_lines", 2}}),
      "2件マッチ（1ファイル）\nnotes/budget.txt\n    8- line 8\n    9- line 9\n   10: 合計 10\n"
      "   11- line 11\n   12- line 12\n   13- line 13\n   14: 合計 14");
  EXPECT_EQ(ok({{"pattern", "LINE 3$"}, {"context_lines", 0}}),
            "1件マッチ（1ファイル）\nnotes/budget.txt\n    3: line 3");
  EXPECT_EQ(ok({{"pattern", "LINE"}, {"case_sensitive", true}}), "マッチはありませんでした");
  EXPECT_EQ(
      ok({{"path", (dir_.path() / "other.txt").string()}, {"pattern", "no"}, {"glob", "*.md"}}),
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
    for (size_t at = answer.find(": "); at != std::string::npos; at = answer.find(": ", at + 1))
      found.push_back(std::stoi(answer.substr(answer.rfind('\n', at) + 1)));
    EXPECT_EQ(found, c.lines) << c.pattern << "\n" << answer;
  }
}

TEST_F(SearchFilesTest, FindsShiftJisUtf16AndUnicodeClasses) {
  dir_.write("a_sjis.txt", *encode_shift_jis("一行目\n見積書の合計\n"));
  dir_.write("b_utf16.txt", std::string("\xFF\xFE\x08T\x08\x8A\n\0", 8));  // "合計\n"
  dir_.write("c_wide.txt", "番号１２３\n");
  dir_.write("d_binary.bin", std::string("合計\n\0合計\n", 15));
  EXPECT_EQ(ok({{"pattern", "合計"}, {"context_lines", 0}}),
            "3件マッチ（3ファイル）\na_sjis.txt\n    2: 見積書の合計\nb_utf16.txt\n    1: "
            "合計\nd_binary.bin\n    1: 合計");
  EXPECT_EQ(ok({{"pattern", "\\d{3}\\s*$"}, {"context_lines", 0}}),
            "1件マッチ（1ファイル）\nc_wide.txt\n    1: 番号１２３");
}

TEST_F(SearchFilesTest, StopsAtOneHundredMatchesAndCutsLongLines) {
  for (int count : {100, 101}) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "hit\n";
    dir_.write("many.txt", text);
    const std::string answer = ok({{"pattern", "hit"}, {"context_lines", 0}});
    EXPECT_TRUE(answer.starts_with("100件マッチ（1ファイル）")) << count;
    EXPECT_TRUE(
        answer.ends_with("\n  100: hit\n…（マッチが多いため 100 件で打ち切りました。pattern "
                         "を絞るか glob で対象を減らしてください）"))
        << count;
  }
  dir_.write("many.txt", std::string(1000, 'x') + "\nx\n");
  EXPECT_EQ(ok({{"pattern", "x"}, {"context_lines", 0}}, 100),
            "1件マッチ（1ファイル）\nmany.txt\n    1: " + std::string(300, 'x') +
                "…\n…（出力上限のため 1 件で打ち切りました。context_lines を下げるか glob "
                "で絞ってください）");
}

std::string utf16(std::u16string_view text, bool little_endian) {
  std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    out += little_endian ? std::string{low, high} : std::string{high, low};
  }
  return out;
}

std::string repeat(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// Plain files are read in blocks cut at line ends. Every block size from 1 byte up puts the
// edges everywhere: on the first line of a block, between a match and its context, inside a
// CRLF or a UTF-16 line feed; the answer must stay the one of a single block.
TEST_F(SearchFilesTest, AnswersAlikeWhereverBlockEdgesFall) {
  std::string hundred = "100件マッチ（1ファイル）\nf.txt";
  for (int i = 1; i <= 100; ++i) hundred += fmt::format("\n{:>5}: hit", i);
  hundred +=
      "\n…（マッチが多いため 100 件で打ち切りました。pattern を絞るか glob "
      "で対象を減らしてください）";
  const std::string sjis_text = *encode_shift_jis("一行目\n見積書の合計\n三\n四\n合計五\n");
  // U+0A41 U+3000 U+0A41 holds bytes 0A 00 at an odd offset (LE) and 00 0A at an even one (BE).
  const std::u16string_view utf16_text =
      u"一行目\n見積書の合計\n三\u0A41\u3000\u0A41\n四\n合計五\n";
  const std::string utf16_answer =
      "2件マッチ（1ファイル）\nf.txt\n    1- 一行目\n    2: 見積書の合計\n    3- "
      "三\u0A41\u3000\u0A41\n"
      "    4- 四\n    5: 合計五";
  const std::string japanese =
      "2件マッチ（1ファイル）\nf.txt\n    1- 一行目\n    2: 見積書の合計\n    3- 三\n    4- 四\n   "
      " 5: 合計五";
  const struct {
    const char* name;
    std::string bytes;
    const char* pattern;
    int context;
    std::string answer;
  } cases[] = {
      {"context across edges, last line without a line feed",
       "hit1\na2\na3\na4\na5\na6\nhit7\na8\na9\na10\na11\na12\nhit13", "hit", 2,
       "3件マッチ（1ファイル）\nf.txt\n    1: hit1\n    2- a2\n    3- a3\n   ---\n    5- a5\n    "
       "6- a6\n"
       "    7: hit7\n    8- a8\n    9- a9\n   ---\n   11- a11\n   12- a12\n   13: hit13"},
      {"CRLF, scanned", "x1\r\nhit2\r\nx3\r\n\r\nhit5\r\n", "hit", 1,
       "2件マッチ（1ファイル）\nf.txt\n    1- x1\n    2: hit2\n    3- x3\n    4- \n    5: hit5"},
      {"CRLF, line by line", "x1\r\nhit2\r\nx3\r\n\r\nhit5\r\n", "hit\\d$", 1,
       "2件マッチ（1ファイル）\nf.txt\n    1- x1\n    2: hit2\n    3- x3\n    4- \n    5: hit5"},
      {"UTF-8 mark", "\xEF\xBB\xBFhit1\nx\n", "^hit", 0,
       "1件マッチ（1ファイル）\nf.txt\n    1: hit1"},
      {"UTF-16LE", utf16(utf16_text, true), "合計", 1, utf16_answer},
      {"UTF-16BE", utf16(utf16_text, false), "合計", 1, utf16_answer},
      {"Shift_JIS", sjis_text, "合計", 1, japanese},
      {"NUL in a later line", "hit1\nx2\nhit3\0hit4\nhit5\n", "hit", 1,
       "2件マッチ（1ファイル）\nf.txt\n    1: hit1\n    2- x2\n    3: hit3"},
      {"100 matches", repeat("hit\n", 150), "hit", 0, hundred},
      {"long context line copied", repeat("é", 700) + "\r\nhit\n", "hit", 1,
       "1件マッチ（1ファイル）\nf.txt\n    1- " + repeat("é", 300) + "…\n    2: hit"},
      // One bad byte anywhere, even after a NUL, makes all of the file lossy UTF-8.
      {"Shift_JIS failing late", *encode_shift_jis("見積\nhit\n") + std::string("\0\n\xA0\n", 4),
       "積|hit", 0, "1件マッチ（1ファイル）\nf.txt\n    2: hit"},
      // Neither UTF-8 nor Shift_JIS from the first bytes: lossy UTF-8 up to the first NUL.
      {"binary head", std::string("\xFFhit1\n\0hit2\n", 12) + repeat("\xFE\x01", 40000), "hit", 0,
       "1件マッチ（1ファイル）\nf.txt\n    1: \uFFFDhit1"},
      {"UTF-16 of odd length", utf16(u"hit\n", true) + "x", "h", 0,
       "1件マッチ（1ファイル）\nf.txt\n    1: \uFFFD\uFFFDh"},
  };
  for (const auto& c : cases) {
    dir_.write("f.txt", c.bytes);
    const json args = {{"pattern", c.pattern}, {"context_lines", c.context}};
    EXPECT_EQ(in_blocks("f.txt", args, kSearchBlockBytes), c.answer) << c.name;
    for (size_t block = 1; block <= std::min<size_t>(c.bytes.size() + 1, 80); ++block)
      ASSERT_EQ(in_blocks("f.txt", args, block), c.answer) << c.name << ", blocks of " << block;
  }
}

// Blocks without the literals every match holds are skipped unsearched. The answer must be the
// one of searching them: the same files, lines and context, wherever block edges fall (a block
// holding only the context owed to a match before it is skipped too), and with letters that
// RE2 matches in another case or spelling (Ä/ä, the Kelvin sign for k, ſ for s).
TEST_F(SearchFilesTest, SkippingBlocksWithoutTheLiteralsChangesNoAnswer) {
  dir_.write("a.txt", "struct sockaddr_in6 {\n  int a;\n  int b;\n  int c;\n}\nfoo bar\n");
  dir_.write("b/c.txt", "Äpfel und Birnen\r\nkein Obst\r\n\r\nÄPFEL\r\nabc\r\n");
  dir_.write("b/d.txt", "\u212Aelvin scale\nplain kelvin\n\u017Fockaddr_in6  {\nabc\nend\n");
  dir_.write("e.txt", "one\ntwo\nthree\nabc start\nlast abc");
  const struct {
    const char* pattern;
    bool case_sensitive;
    int matches;  // in the answer with blocks of any size
  } cases[] = {
      {"sockaddr_in6", false, 2},
      {"\\bsockaddr_in6\\s*\\{", false, 1},  // \b is ASCII: none before ſ
      {"int [a-c];", false, 3},
      {"foo|birnen|three", false, 3},
      {"äpfel", false, 2},
      {"Äpfel", true, 1},
      {"KELVIN", false, 2},
      {"Kelvin", true, 0},
      {"^abc", false, 3},
      {"abc$", false, 3},
      {"\\w+\\s\\w+", false, 11},
      {"one\\ntwo", false, 0},
      {"(?i)START|scale", true, 2},
  };
  for (const auto& c : cases) {
    for (const int context : {0, 2}) {
      json args = {{"pattern", c.pattern},
                   {"case_sensitive", c.case_sensitive},
                   {"context_lines", context},
                   {"path", dir_.path().string()}};
      const auto answer = [&](size_t block, bool prefilter) {
        auto result = search_files_run(policy_, 100000, args.dump(),
                                       {.block_bytes = block, .prefilter = prefilter});
        EXPECT_TRUE(result) << (result ? "" : result.error().display());
        return result ? *result : "";
      };
      const std::string searched = answer(kSearchBlockBytes, false);
      EXPECT_TRUE(searched.starts_with(c.matches == 0 ? std::string("マッチはありませんでした")
                                                      : fmt::format("{}件マッチ", c.matches)))
          << c.pattern << "\n"
          << searched;
      for (size_t block : {size_t{1}, size_t{7}, size_t{20}, kSearchBlockBytes})
        EXPECT_EQ(answer(block, true), searched)
            << c.pattern << ", context " << context << ", blocks of " << block;
    }
  }
}

// Past the first 64 KiB the blocks come from further reads, and a line longer than a block is
// read on to its end.
TEST_F(SearchFilesTest, StreamsAFileLargerThanItsBlocks) {
  std::string text;
  for (int i = 1; i <= 6000; ++i) {
    if (i == 3000)
      text += std::string(150000, 'x') + " hit in a long line\n";
    else
      text += i % 250 == 0 ? fmt::format("hit {}\r\n", i) : fmt::format("filler {} 値\n", i);
  }
  text += "hit at the end";
  dir_.write("big.txt", text);
  const json args = {{"pattern", "hit"}, {"context_lines", 3}};
  const std::string whole = in_blocks("big.txt", args, kSearchBlockBytes);
  ASSERT_TRUE(whole.starts_with("25件マッチ（1ファイル）\nbig.txt\n  247- filler 247 値\n"))
      << whole.substr(0, 200);
  for (size_t block : {1, 5, 4096, 65536, 65537, 150000, 200000})
    EXPECT_EQ(in_blocks("big.txt", args, block), whole) << "blocks of " << block;
}

// Many files are searched on several threads; the answer stays that of one search in the walk's
// order, cut where the match limit or the budget falls, whichever file is done first.
TEST_F(SearchFilesTest, ManyFilesAnswerInWalkOrderUpToTheLimits) {
  std::vector<std::pair<std::string, std::vector<int>>> files;  // name, matching lines
  for (int k = 0; k < 60; ++k) {
    std::string text;
    std::vector<int> hits;
    for (int line = 1; line <= 40; ++line) {
      const bool hit = (line + k) % 7 == 0;
      text += hit ? fmt::format("hit {} {}\n", k, line) : "filler\n";
      if (hit) hits.push_back(line);
    }
    const std::string name = fmt::format("d{}/f{:02}.txt", k % 3, k);
    dir_.write(name, text);
    files.emplace_back(name, hits);
  }
  std::sort(files.begin(), files.end());
  // One search, file after file: each record costs its characters and 8.
  const auto expected = [&](size_t budget) {
    size_t matches = 0, spent = 0, shown_files = 0;
    std::string body;
    for (const auto& [name, hits] : files) {
      bool named = false;
      for (int line : hits) {
        if (matches >= kSearchMaxMatches || spent >= budget) break;
        const std::string text = fmt::format("hit {} {}", std::stoi(name.substr(4, 2)), line);
        if (!named)
          body += "\n" + name, ++shown_files, named = true;
        else
          body += "\n   ---";
        body += fmt::format("\n{:>5}: {}", line, text);
        ++matches;
        spent += text.size() + 8;
      }
    }
    std::string out = fmt::format("{}件マッチ（{}ファイル）", matches, shown_files) + body;
    if (matches < kSearchMaxMatches && spent >= budget)
      out += fmt::format(
          "\n…（出力上限のため {} 件で打ち切りました。context_lines を下げるか glob "
          "で絞ってください）",
          matches);
    if (matches >= kSearchMaxMatches)
      out +=
          "\n…（マッチが多いため 100 件で打ち切りました。pattern を絞るか glob "
          "で対象を減らしてください）";
    return out;
  };
  for (size_t budget : {100000, 700, 3000}) {
    const std::string want = expected(budget);
    for (int run = 0; run < 5; ++run)
      ASSERT_EQ(ok({{"pattern", "^hit"}, {"context_lines", 0}}, budget), want)
          << "budget " << budget << ", run " << run;
  }
}

// An extractor that is slow on "slow.pdf": it waits for its stop token (at most 20 s) and fails
// as a stopped extraction does; other documents hold the line "TOKEN".
class SlowExtractor : public DocumentExtractor {
 public:
  std::atomic<bool> stopped{false};
  Result<ExtractedDocument, ExtractFailure> extract(DocumentKind, const std::filesystem::path& path,
                                                    std::stop_token stop) override {
    if (path.filename() != "slow.pdf") return ExtractedDocument{{{"", "TOKEN"}}, {}};
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, std::chrono::seconds(20), [] { return false; });
    stopped = stop.stop_requested();
    return ExtractFailure{"stopped", true};
  }
};

// The folder's document time runs out inside one slow extraction: it is cut there and listed
// with the documents after it as not searched; plain files are still searched. The turn's stop
// cuts it too, and then the document is one that could not be read.
TEST_F(SearchFilesTest, DocumentTimeEndsASlowExtraction) {
  dir_.write("slow.pdf", "%PDF");
  dir_.write("tail.docx", "PK");
  dir_.write("tail.txt", "TOKEN");
  for (const bool turn_stopped : {false, true}) {
    auto extractor = std::make_shared<SlowExtractor>();
    DocumentReader reader(extractor);
    std::stop_source turn;
    if (turn_stopped) turn.request_stop();
    const json args = {{"path", dir_.path().string()}, {"pattern", "TOKEN"}};
    auto result = search_files_run(policy_, 100000, args.dump(),
                                   {.document_time = std::chrono::milliseconds(200)}, &reader,
                                   turn.get_token());
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_TRUE(extractor->stopped);
    EXPECT_NE(result->find("tail.txt\n    1: TOKEN"), std::string::npos) << *result;
    if (turn_stopped) {
      EXPECT_NE(result->find("中身を読み切れなかったファイル: slow.pdf（stopped）"),
                std::string::npos)
          << *result;
    } else {
      EXPECT_NE(result->find("（1 秒を超えたため中身を検索していません: slow.pdf, tail.docx）"),
                std::string::npos)
          << *result;
    }
  }
}

TEST_F(SearchFilesTest, Refusals) {
  auto bad = search({{"pattern", "("}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(
      bad.error().display().starts_with("検索パターン `(` を正規表現として解釈できません: "))
      << bad.error().display();
  auto outside = search({{"path", "/etc"}, {"pattern", "x"}});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().display(), refusal_text(PathRefusal::kOutsideWorkRoot));
}

}  // namespace search_files_test
}  // namespace zor_core::tools
