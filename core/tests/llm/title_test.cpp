/*
 * Pins three small helpers with literal inputs and outputs: turning model text into a one-line
 * title, looking up or reading a model's context length, and reducing a base URL to its API root.
 * Titles run as a parameterized suite, where each table row travels through one shared test body
 * and is reported under its own name. The other tests call their function directly, and
 * std::nullopt stands for no usable length. No state is shared, so the tests can run in any order.
 */
#include "llm/title.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>

#include "llm/context_probe.h"

namespace zor_core::llm {
namespace title_test {

struct TitleCase {
  const char* name;
  std::string input;
  std::string want;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TitleCase. Failures then show the row name instead of a raw dump of the struct.
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

// A count of zero or less skips the loop and gives an empty string.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

class CleanTitleTest : public testing::TestWithParam<TitleCase> {};

TEST_P(CleanTitleTest, GivesTheExpectedLine) {
  EXPECT_EQ(clean_title(GetParam().input), GetParam().want);
}

// The line is cut before trimming, so a leading line feed leaves an empty title. The limit counts
// characters, not bytes: fifty 3-byte kana (150 bytes) become forty (120 bytes). Quote marks go
// even when unpaired, and digits stay unless they form a list marker such as "1. ". Row names
// become test names, so they must be unique and use letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanTitleTest,
    testing::Values(TitleCase{"numbered_first_line", "1. 会議の要約\n詳細はこちら", "会議の要約"},
                    TitleCase{"crlf_first_line", "要約\r\n二行目", "要約"},
                    TitleCase{"two_number_signs_keep_one", "## word", "# word"},
                    TitleCase{"bullet", "-  箇条書き", "箇条書き"},
                    TitleCase{"corner_brackets", "「会議の要約」", "会議の要約"},
                    TitleCase{"only_opening_mark", "「会議の要約", "会議の要約"},
                    TitleCase{"only_closing_mark", "会議の要約』", "会議の要約"},
                    TitleCase{"unpaired_marks", "\"会議'", "会議"},
                    TitleCase{"year_digits_kept", "2024年の計画", "2024年の計画"},
                    TitleCase{"fifty_japanese_cut_to_forty", repeat("あ", 50), repeat("あ", 40)},
                    TitleCase{"inner_white_space_collapsed", "a  b\t\tc\u3000\u3000d", "a b c d"},
                    TitleCase{"ideographic_space_trimmed", "\u3000タイトル\u3000", "タイトル"},
                    TitleCase{"empty", "", ""}, TitleCase{"white_space_only", " \t\u3000", ""},
                    TitleCase{"starts_with_line_feed", "\nタイトル", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// "glm-5" is a prefix of "glm-5.2" yet has a different window, so matching by prefix would mix
// them up. Case and a leading space also count as differences.
TEST(KnownContextWindow, MatchesExactIdsOnly) {
  EXPECT_EQ(known_context_window("glm-5"), 200000u);
  EXPECT_EQ(known_context_window("glm-5.2"), 1048576u);
  EXPECT_EQ(known_context_window("north-mini-code-free"), 256000u);
  EXPECT_EQ(known_context_window("GLM-5"), std::nullopt);
  EXPECT_EQ(known_context_window(" glm-5"), std::nullopt);
  EXPECT_EQ(known_context_window("glm"), std::nullopt);
}

TEST(ReadContextLength, TakesTheFirstContextLengthKeyInByteOrder) {
  using nlohmann::json;
  EXPECT_EQ(read_context_length(json::parse(R"({"model_info":{"llama.context_length":131072}})")),
            131072u);
  EXPECT_EQ(read_context_length(json::parse(R"({"model_info":{".context_length":5}})")), 5u);
  // A number written with a fraction or exponent parses as floating point and is refused, even
  // when its value is whole, as 131072.0 is.
  EXPECT_EQ(read_context_length(json::parse(R"({"model_info":{"a.context_length":131072.0}})")),
            std::nullopt);
  EXPECT_EQ(read_context_length(json::parse(R"({"model_info":{"a.context_length":1.3e5}})")),
            std::nullopt);
  EXPECT_EQ(read_context_length(json::parse(R"({"model_info":{"a.context_length":-1}})")),
            std::nullopt);
  // "a..." sorts before "b...": its text value decides, the integer is never tried.
  EXPECT_EQ(read_context_length(json::parse(
                R"({"model_info":{"b.context_length":4096,"a.context_length":"8192"}})")),
            std::nullopt);
  // The key must end in ".context_length" with the dot. A bare "context_length" doesn't match,
  // while an empty prefix before the dot does.
  EXPECT_EQ(read_context_length(json::parse(R"({"model_info":{"context_length":4096}})")),
            std::nullopt);
  EXPECT_EQ(read_context_length(json::parse(R"({"model_info":[]})")), std::nullopt);
  EXPECT_EQ(read_context_length(json::parse(R"({"details":{}})")), std::nullopt);
  EXPECT_EQ(read_context_length(json::parse(R"([1])")), std::nullopt);
}

TEST(ApiRootUrl, StripsSlashesThenOneV1) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://localhost:11434/v1/", "http://localhost:11434"},
      {"http://localhost:11434/v1", "http://localhost:11434"},
      {"http://localhost:11434/v1//", "http://localhost:11434"},
      {"http://host/v2/", "http://host/v2"},
      {"http://host//v1", "http://host/"},
      {"http://host/v1/v1", "http://host/v1"},
      {"///", ""},
      {"", ""},
  };
  for (const auto& [base, want] : cases) EXPECT_EQ(api_root_url(base), want) << base;
}

}  // namespace title_test
}  // namespace zor_core::llm
