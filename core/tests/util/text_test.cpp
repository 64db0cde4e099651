/*
 * Checks the text helpers on literal cases, on good and bad sequences at shifting offsets and on
 * seeded random bytes. The rule that ties them together is that an ill-formed maximal subpart
 * counts as one character: repairing and decoding to UTF-32 turn it into one U+FFFD, while
 * counting and cutting treat it as a unit but leave its bytes alone. Repair cases and
 * line-splitting rules are parameterised suites, where a table feeds one test body and the name
 * field names each test.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <random>

#include "util/text_lines.h"

namespace zor_core::text {
namespace text_test {

struct LossyCase {
  const char* name;
  std::string bytes;
  std::string want;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LossyCase; failures then show the case name.
void PrintTo(const LossyCase& c, std::ostream* os) { *os << c.name; }

const std::string kFffd = "\xEF\xBF\xBD";

class LossyUtf8Test : public testing::TestWithParam<LossyCase> {};

TEST_P(LossyUtf8Test, ReplacesEachMaximalSubpartOnce) {
  const LossyCase& c = GetParam();
  EXPECT_EQ(lossy_utf8(c.bytes), c.want);
  // Text is valid exactly when repair leaves it unchanged, and repaired text must itself be valid,
  // so each row tests the validator and the repair against each other.
  EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.want);
  EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.bytes)));
}

// A byte that cannot continue the sequence ends the subpart. ED allows only 80 to 9F next, so ED
// A0 80 gives three replacements; in the last row F1 80 80, E1 80 and C2 are each a cut sequence
// and give one apiece. Literals are split before a letter such as b because a hex escape would
// otherwise swallow it as another digit. Case names may hold only letters, digits and underscores,
// as they become part of the test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, LossyUtf8Test,
    testing::Values(
        LossyCase{"ascii", "plain text", "plain text"},
        LossyCase{"japanese_and_emoji", "日本語\xF0\x9F\x98\x80", "日本語\xF0\x9F\x98\x80"},
        LossyCase{"empty", "", ""},
        LossyCase{"truncated_three_byte_at_end", "a\xE3\x81", "a" + kFffd},
        LossyCase{"truncated_four_byte_in_middle",
                  "\xF0\x9F\x98"
                  "b",
                  kFffd + "b"},
        LossyCase{"truncated_two_byte_at_end", "\xC3", kFffd},
        LossyCase{"lone_continuations", "\x80\xBF", kFffd + kFffd},
        LossyCase{"overlong_slash", "\xC0\xAF", kFffd + kFffd},
        LossyCase{"overlong_three_byte", "\xE0\x80\x80", kFffd + kFffd + kFffd},
        LossyCase{"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
        LossyCase{"above_max", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
        LossyCase{"invalid_lead", "\xF5x\xFF", kFffd + "x" + kFffd},
        // The example of the Unicode standard (U+FFFD substitution of maximal subparts).
        LossyCase{"unicode_example",
                  "a\xF1\x80\x80\xE1\x80\xC2"
                  "b\x80"
                  "c\x80\xBF"
                  "d",
                  "a" + kFffd + kFffd + kFffd + "b" + kFffd + "c" + kFffd + kFffd + "d"}),
    [](const testing::TestParamInfo<LossyCase>& info) { return std::string(info.param.name); });

TEST(Text, CountsAndCutsByScalarValue) {
  // The characters take 1, 3, 4 and 1 bytes, so character 3 starts at byte 1 + 3 + 4 = 8. Counts
  // past the end are clamped: taking 10 gives everything and dropping 10 gives nothing.
  const std::string s =
      "aあ\xF0\x9F\x98\x80"
      "b";
  EXPECT_EQ(char_count(s), 4u);
  EXPECT_EQ(take_chars(s, 2), "aあ");
  EXPECT_EQ(drop_chars(s, 2),
            "\xF0\x9F\x98\x80"
            "b");
  EXPECT_EQ(take_chars(s, 10), s);
  EXPECT_EQ(drop_chars(s, 10), "");
  EXPECT_EQ(byte_offset_of_char(s, 3), 8u);
  EXPECT_EQ(take_chars(s, 0), "");
}

TEST(Text, InvalidSubpartCountsAsOneCharacter) {
  const std::string s =
      "a\xE3\x81"
      "b";
  EXPECT_EQ(char_count(s), 3u);
  EXPECT_EQ(take_chars(s, 2), "a\xE3\x81");
  EXPECT_EQ(drop_chars(s, 2), "b");
}

TEST(Text, WhiteSpaceIsTheUnicodeProperty) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680',
                     U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(is_white_space(c)) << static_cast<uint32_t>(c);
  }
  // Zero-width space, Mongolian vowel separator, BOM and the replacement are not white space.
  for (char32_t c : {U'a', U'\u200B', U'\u180E', U'\uFEFF', U'\u0000', kReplacement}) {
    EXPECT_FALSE(is_white_space(c)) << static_cast<uint32_t>(c);
  }
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("\u3000 a\u3000b\t\r\n\u3000"), "a\u3000b");
  EXPECT_EQ(trim_start("\u00A0 x "), "x ");
  EXPECT_EQ(trim_end(" x\u2029"), " x");
  EXPECT_EQ(trim("\u200Bx\u200B"), "\u200Bx\u200B");
  EXPECT_EQ(trim_end("x\xE3\x81"), "x\xE3\x81");  // a cut sequence is kept, never split
  EXPECT_EQ(trim("\u3000\u3000"), "");
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \u3000\t"));
  EXPECT_FALSE(is_blank(" .\u3000"));
}

TEST(Text, ScalarArraysRoundTrip) {
  const std::string s = "aé日\xF0\x9F\x98\x80";
  EXPECT_EQ(to_u32(s), U"aé日\U0001F600");
  EXPECT_EQ(from_u32(to_u32(s)), s);
  EXPECT_EQ(to_u32("a\xFF"), U"a\uFFFD");
  // A surrogate and a value above 10FFFF have no UTF-8 form, so each becomes one U+FFFD.
  EXPECT_EQ(from_u32(std::u32string{0xD800, 0x110000, U'x'}), kFffd + kFffd + "x");
}

// ASCII is checked a word at a time: a bad or a valid multi-byte sequence is seen wherever it
// falls against the words.
TEST(Text, ValidityHoldsAtEveryOffsetInAsciiRuns) {
  // Offsets 0 to 19 meet every position of an eight-byte word at least twice, and the tails either
  // put ASCII behind the sequence or end the text inside it.
  for (size_t at = 0; at < 20; ++at) {
    SCOPED_TRACE(at);
    const std::string ascii(at, 'a');
    EXPECT_FALSE(is_valid_utf8(ascii + "\xFF" + std::string(17, 'b')));
    EXPECT_FALSE(is_valid_utf8(ascii + "\xE3\x81"));
    EXPECT_TRUE(is_valid_utf8(ascii + "\xE3\x81\x82" + std::string(9, 'c')));
  }
}

// The bounded, seeded form of the fuzz target: random bytes biased towards UTF-8 lead and
// continuation bytes.
TEST(Text, RandomBytesKeepTheDecoderInvariants) {
  std::mt19937 rng(20240611);
  const uint8_t interesting[] = {0x00, 0x20, 0x41, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                                 0xDF, 0xE0, 0xE3, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  for (int round = 0; round < 5000; ++round) {
    // Lengths run from 0 to 23. About half the bytes come from the table, since uniform bytes
    // would rarely form whole or nearly whole sequences.
    std::string bytes(rng() % 24, '\0');
    for (char& b : bytes) {
      b = static_cast<char>(rng() % 2 ? interesting[rng() % std::size(interesting)] : rng() % 256);
    }
    SCOPED_TRACE(testing::PrintToString(bytes));
    const std::string fixed = lossy_utf8(bytes);
    ASSERT_TRUE(is_valid_utf8(fixed));
    if (is_valid_utf8(bytes)) {
      ASSERT_EQ(fixed, bytes);
    }
    ASSERT_EQ(from_u32(to_u32(bytes)), fixed);
    ASSERT_EQ(char_count(bytes), to_u32(bytes).size());
    const size_t half = char_count(bytes) / 2;
    // The halves are cut from the raw bytes, so joined they must give back the input itself and
    // not its repaired form.
    ASSERT_EQ(std::string(take_chars(bytes, half)) + std::string(drop_chars(bytes, half)), bytes);
    ASSERT_EQ(trim(trim(bytes)), trim(bytes));
  }
}

TEST(Text, DebugQuotedEscapesQuotesAndControlsOnly) {
  // The NUL in the third row is appended as a one-character string because a plain literal
  // converted to std::string would end there.
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t" + std::string(1, '\0'), R"("\n\r\t\0")"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"\xC2\x85\xC2\xA0", "\"\\u{85}\xC2\xA0\""},  // NEL is a control, NBSP is not
      {"日本 é", R"("日本 é")"},
      {"a\xFF|\xE6\x97", "\"a" + kFffd + "|" + kFffd + "\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.text), c.want) << c.text;
}

TEST(Text, LowersAsciiOnly) { EXPECT_EQ(to_lower_ascii("AbC-ÄÉ"), "abc-ÄÉ"); }

TEST(Text, CollapsesUnicodeWhiteSpaceRunsToOneSpace) {
  EXPECT_EQ(collapse_white_space(" \t a\u3000\u00a0 b\r\n c \n"), "a b c");
  EXPECT_EQ(collapse_white_space("\u2028 \u3000"), "");
  EXPECT_EQ(collapse_white_space("一つ"), "一つ");
}

struct SplitCase {
  const char* name;
  LineSplit how;
  std::string text;
  std::vector<std::string> want;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitLinesTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitLinesTest, GivesTheLinesOfItsRule) {
  const SplitCase& c = GetParam();
  // The pieces are views into c.text, which outlives them here; they are copied to strings only
  // for the comparison.
  const std::vector<std::string_view> got = split_lines(c.text, c.how);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.want);
  // Appending keeps what the vector held.
  std::vector<std::string_view> appended{"kept"};
  split_lines_into(c.text, appended, c.how);
  ASSERT_EQ(appended.size(), c.want.size() + 1);
  EXPECT_EQ(appended[0], "kept");
}

// Dropping a carriage return before a line feed leaves a last one that no line feed follows;
// dropping at line end removes that one too. So a, CR, LF, b, CR ends in b with its CR under
// kBeforeLf and in a bare b under kAtEnd, while kPlain keeps both. The flag adds an empty last
// line after a final line feed, and one for empty text.
constexpr LineSplit kPlain{};
constexpr LineSplit kBeforeLf{CarriageReturn::kDroppedBeforeLineFeed, false};
constexpr LineSplit kAtEnd{CarriageReturn::kDroppedAtLineEnd, false};
constexpr LineSplit kBeforeLfFinal{CarriageReturn::kDroppedBeforeLineFeed, true};
constexpr LineSplit kAtEndFinal{CarriageReturn::kDroppedAtLineEnd, true};

INSTANTIATE_TEST_SUITE_P(
    Rules, SplitLinesTest,
    testing::Values(SplitCase{"plain_keeps_cr", kPlain, "a\r\nb\r", {"a\r", "b\r"}},
                    SplitCase{"plain_final_lf_starts_no_line", kPlain, "a\n\nb\n", {"a", "", "b"}},
                    SplitCase{"plain_empty_text_has_no_line", kPlain, "", {}},
                    SplitCase{
                        "before_lf_keeps_a_last_cr", kBeforeLf, "a\r\n\r\nb\r", {"a", "", "b\r"}},
                    SplitCase{"at_end_drops_a_last_cr", kAtEnd, "a\r\nb\r", {"a", "b"}},
                    SplitCase{"at_end_drops_one_cr_only", kAtEnd, "a\r\r\n", {"a\r"}},
                    SplitCase{"final_empty_after_lf", kBeforeLfFinal, "a\r\n", {"a", ""}},
                    SplitCase{"final_empty_of_empty_text", kAtEndFinal, "", {""}},
                    SplitCase{"final_empty_not_without_lf", kAtEndFinal, "a\nb\r", {"a", "b"}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

}  // namespace text_test
}  // namespace zor_core::text
