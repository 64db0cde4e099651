/*
 * Checks text conversion and display helpers against tables of literal input and expected output:
 * choosing an encoding for a file's bytes, Shift_JIS in both directions, sizes as text, and
 * fitting lines into a budget. Decoding also reports whether the bytes were taken as UTF-8. The
 * double-byte table is compared pair by pair with the converter of the system's iconv, and the
 * encoder tests fix which bytes are chosen when several would decode to the same character.
 */
#include "tools/text_decode.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "tools/shift_jis.h"

namespace zor_core::tools {
namespace text_decode_test {

struct DecodeCase {
  std::string name;
  // Inputs with a zero byte are built with an explicit length, since a plain literal would end at
  // the first zero.
  std::string bytes;
  std::string text;
  // Also true for the lossy fallback, so it does not promise that the bytes were valid UTF-8.
  bool utf8;
};

// A UTF-8 mark stays in the text, while a UTF-16 mark is dropped. An encoding must fit the whole
// input: 82 A0 82 ends in half a pair, so the result is three replacement characters and not あ
// with one. UTF-16 with an odd length or a lone surrogate falls back in the same way, its mark
// becoming two replacement characters.
TEST(DecodeFileText, ChoosesTheEncodingAndFallsBackToLossyUtf8) {
  const std::vector<DecodeCase> cases = {
      {"ascii", "abc", "abc", true},
      {"empty", "", "", true},
      {"utf8 with mark", "\xEF\xBB\xBFhi", "\xEF\xBB\xBFhi", true},
      {"utf16le", std::string("\xFF\xFE\x41\x00\x42\x00", 6), "AB", false},
      {"utf16be with a pair", std::string("\xFE\xFF\x00\x41\xD8\x3D\xDE\x00", 8),
       "A\xF0\x9F\x98\x80", false},
      {"utf16le odd length", "\xFF\xFE\x41",
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "A",
       true},
      {"utf16le lone surrogate", std::string("\xFF\xFE\x00\xD8", 4),
       std::string("\xEF\xBF\xBD\xEF\xBF\xBD\x00\xEF\xBF\xBD", 10), true},
      {"utf8 mark then invalid", "\xEF\xBB\xBF\xFF", "\xEF\xBB\xBF\xEF\xBF\xBD", true},
      {"sjis hiragana a", "\x82\xA0", "あ", false},
      {"sjis mixed", "A\x83\x41\xB1\\~", "Aアｱ\\~", false},
      {"sjis 80", "\x80", "\xC2\x80", false},
      {"sjis controls stay", "\x82\xA0\x1A\x1C\x7F", "あ\x1A\x1C\x7F", false},
      {"sjis user-defined area", "\xF0\x40\xF9\xFC", "\xEE\x80\x80\xEE\x9D\x97", false},
      {"sjis nec ibm extensions", "\x87\x40\xFA\x40\xED\x40", "①ⅰ纊", false},
      {"single ff", "\xFF", "\xEF\xBF\xBD", true},
      {"sjis a0", "\xA0", "\xEF\xBF\xBD", true},
      {"sjis fd", "A\xFD", "A\xEF\xBF\xBD", true},
      {"sjis lead at end", "\x82\xA0\x82", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", true},
      {"sjis bad trail", "\x82 ", "\xEF\xBF\xBD ", true},
      {"sjis unmapped pair", "\x85\x40", "\xEF\xBF\xBD@", true},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedText got = decode_file_text(c.bytes);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.utf8, c.utf8);
  }
}

// The system's CP932 converter is an independent copy of the same table: every pair it maps
// must decode to the same character, and every pair decoded must be one it maps (or in the
// user-defined area, which both map the same way).
TEST(ShiftJis, DoubleBytesAgreeWithTheSystemCp932Converter) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP932 in iconv";
  size_t compared = 0;
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    // Bytes A0 to DF do not start a pair; A1 to DF are the single-byte half-width katakana.
    if (lead >= 0xA0 && lead <= 0xDF) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail == 0x7F) continue;
      char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      char out[8];
      char* in_ptr = in;
      char* out_ptr = out;
      size_t in_left = 2;
      size_t out_left = sizeof out;
      // Resets the converter, so that a pair it refused cannot affect the next one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // iconv moves out_ptr past what it wrote, and the bytes between out and out_ptr are the
      // character compared below.
      const bool mapped = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != size_t(-1);
      const std::optional<std::string> ours = decode_shift_jis(std::string_view(in, 2));
      SCOPED_TRACE(::testing::Message() << std::hex << lead << " " << trail);
      ASSERT_EQ(ours.has_value(), mapped);
      if (mapped) {
        EXPECT_EQ(*ours, std::string(out, out_ptr));
      }
      ++compared;
    }
  }
  iconv_close(cd);
  // There are 31 lead bytes from 81 to 9F and 29 from E0 to FC, so 60. The trail bytes 40 to FC
  // are 189, less 7F. The total shows that the loops passed over no pair unnoticed.
  EXPECT_EQ(compared, 60u * 188u);
}

// Not every encoding can be reversed: the yen sign and the overline are written as 5C and 7E,
// which decode as a backslash and a tilde.
TEST(ShiftJis, EncoderFollowsTheStandardsChoices) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Aアｱ\\~\x7F", "A\x83\x41\xB1\\~\x7F"},
      {"\xC2\x80", "\x80"},
      {"¥‾", "\\~"},
      {"−－", "\x81\x7C\x81\x7C"},  // U+2212 is written as U+FF0D
      {"①ⅰ", "\x87\x40\xFA\x40"},
      {"纊", "\xFA\x5C"},                    // not its NEC-selected pointer ED40
      {"≒￢∵", "\x81\xE0\x81\xCA\x81\xE6"},  // the first pointer, not the NEC row 13 one
      {"", ""},
  };
  for (const auto& [text, bytes] : cases) {
    auto encoded = encode_shift_jis(text);
    ASSERT_TRUE(encoded) << text;
    EXPECT_EQ(*encoded, bytes) << text;
  }
}

TEST(ShiftJis, EncoderReportsWhatItCannotEncode) {
  // Each character is reported once, in order of first appearance, so the second 😀 adds nothing.
  // U+E000 is refused here although the decoder produces it from F0 40.
  auto encoded = encode_shift_jis("a😀bé😀\xEE\x80\x80");
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().characters, (std::vector<char32_t>{0x1F600, 0xE9, 0xE000}));
}

TEST(ShiftJis, DecodedTextEncodesBackToTheSameBytes) {
  // Mixes double-byte characters, ASCII, a CRLF line end and half-width katakana, all of which
  // have one way back.
  const std::string bytes = "\x82\xA0 \x8A\xBF\x8E\x9A abc\r\n\xB1\xB2";
  auto text = decode_shift_jis(bytes);
  ASSERT_TRUE(text);
  auto back = encode_shift_jis(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, bytes);
}

// The unit is chosen before rounding, so 1048575 shows as 1024.0 KB and not as 1.0 MB. 1280 is
// exactly 1.25 KB and shows as 1.2. GB is the largest unit, however big the number.
TEST(FormatFileSize, BinaryUnitsWithOneDecimal) {
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.2 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {33554432, "32.0 MB"},
      {33554433, "32.0 MB"},
      {1073741824, "1.0 GB"},
      {UINT64_MAX, "17179869184.0 GB"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(format_file_size(n), want) << n;
}

// A line costs its characters plus one for its line break, the last line included: ab and cd need
// 3 + 3 = 6, so a budget of 5 gives only ab. When not even the first line fits, its beginning is
// returned and cut is set. That holds for abcdef with a budget of 6 too, where all its text is
// shown but the break does not fit.
TEST(TakeLinesWithinBudget, TakesWholeLinesOrCutsTheFirst) {
  struct Case {
    std::vector<std::string_view> lines;
    size_t budget;
    LineSelection want;
  };
  const std::vector<Case> cases = {
      {{"ab", "cd"}, 6, {"ab\ncd", 2, false, false}},
      {{"ab", "cd"}, 5, {"ab", 1, true, false}},
      {{"ab", "cd"}, 4, {"ab", 1, true, false}},
      {{"abcdef"}, 3, {"abc", 1, true, true}},
      {{"abcdef"}, 6, {"abcdef", 1, true, true}},
      {{"abcdef"}, 7, {"abcdef", 1, false, false}},
      {{"あいう", "え"}, 4, {"あいう", 1, true, false}},
      {{"あいう"}, 2, {"あい", 1, true, true}},
      {{"", ""}, 2, {"\n", 2, false, false}},
      {{}, 0, {"", 0, false, false}},
      {{"a"}, 0, {"", 1, true, true}},
  };
  for (const Case& c : cases) {
    const LineSelection got = take_lines_within_budget(c.lines, c.budget);
    SCOPED_TRACE(::testing::Message()
                 << "budget " << c.budget << " first " << (c.lines.empty() ? "-" : c.lines[0]));
    EXPECT_EQ(got.text, c.want.text);
    EXPECT_EQ(got.shown, c.want.shown);
    EXPECT_EQ(got.truncated, c.want.truncated);
    EXPECT_EQ(got.cut, c.want.cut);
  }
  // Owned strings are accepted as well as views, with the same result.
  const std::vector<std::string> owned = {"x", "y"};
  EXPECT_EQ(take_lines_within_budget(owned, 4).text, "x\ny");
}

}  // namespace text_decode_test
}  // namespace zor_core::tools
