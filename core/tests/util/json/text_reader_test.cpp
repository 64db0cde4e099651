/*
 * Pins down the JSON text reader by its results: the exact error text with line and column, the
 * type a number gets, decoded strings, repeated keys and the nesting limit. A table of broken
 * inputs goes through both parse_value and check_syntax, which must answer alike. The later tests
 * read sample records with from_text, where a member the record doesn't know is skipped under
 * looser rules than a known one: its depth is unlimited and its numbers get no range check, but
 * its syntax must still hold.
 */
#include "util/json/text_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "util/json/record.h"
#include "util/json/sample_records.h"

namespace zor_core::json {
namespace text_reader_test {

struct SyntaxCase {
  // Becomes part of the generated test name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  std::string name;
  std::string text;
  std::string want;  // display of the error
};

// GoogleTest finds this through the argument's namespace and prints the case name for a failed
// parameter instead of its bytes.
void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.name; }

class SyntaxErrors : public testing::TestWithParam<SyntaxCase> {};

// The value builder and the syntax-only check give the same text for every broken input.
TEST_P(SyntaxErrors, GiveTheMessageAndPosition) {
  const SyntaxCase& c = GetParam();
  auto built = parse_value(c.text);
  // Ends the test if the text parses after all, because the next line reads an error that exists
  // only without a value.
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().display(), c.want);
  auto checked = check_syntax(c.text);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().display(), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SyntaxErrors,
    testing::Values(
        SyntaxCase{"Empty", "", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"ByteOrderMark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        SyntaxCase{"FormFeedIsNoWhiteSpace", "\f1", "expected value at line 1 column 1"},
        SyntaxCase{"TrailingCharacters", "{} x", "trailing characters at line 1 column 4"},
        SyntaxCase{"TrailingCommaInObject", R"({"theme": "dark",})",
                   "trailing comma at line 1 column 18"},
        SyntaxCase{"TrailingCommaInArray", "[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"TrailingCommaOnLaterLine", "[\n1,\n]", "trailing comma at line 3 column 1"},
        SyntaxCase{"MissingComma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"MissingColon", R"({"a" 1})", "expected `:` at line 1 column 6"},
        SyntaxCase{"MissingMemberComma", R"({"a": 1 "b": 2})",
                   "expected `,` or `}` at line 1 column 9"},
        SyntaxCase{"KeyNotString", "{1: 2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"OpenList", "[", "EOF while parsing a list at line 1 column 1"},
        SyntaxCase{"OpenObject", R"({"a": 1)", "EOF while parsing an object at line 1 column 7"},
        SyntaxCase{"OpenString", R"("abc)", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"ShortIdent", "nul", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"BadIdent", "trux", "expected ident at line 1 column 4"},
        SyntaxCase{"NoValue", "[}", "expected value at line 1 column 2"},
        SyntaxCase{"InvalidEscape", R"("\x")", "invalid escape at line 1 column 3"},
        SyntaxCase{"ShortHexEscape", R"("\u12")", "EOF while parsing a string at line 1 column 6"},
        SyntaxCase{"BadHexEscape", R"("\u12G4")", "invalid escape at line 1 column 7"},
        SyntaxCase{"LeadingSurrogateAlone", R"("\ud800")",
                   "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"TrailingSurrogateFirst", R"("\udc00")",
                   "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"SurrogateWithoutPair", R"("\ud800\u0041")",
                   "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"ControlCharacter", "\"a\x01\"",
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                   "column 3"},
        SyntaxCase{"InvalidUtf8", "\"a\xFF\"", "invalid unicode code point at line 1 column 4"},
        SyntaxCase{"LeadingZero", "01", "invalid number at line 1 column 2"},
        SyntaxCase{"MinusAlone", "-", "EOF while parsing a value at line 1 column 1"},
        SyntaxCase{"MinusLetter", "-a", "invalid number at line 1 column 2"},
        SyntaxCase{"PointAtEnd", "1.", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"PointWithoutDigits", "1.e5", "invalid number at line 1 column 3"},
        SyntaxCase{"ExponentWithoutDigits", "1e+]", "invalid number at line 1 column 4"},
        SyntaxCase{"OutOfRange", "[1e400]", "number out of range at line 1 column 6"},
        SyntaxCase{"Level128", std::string(128, '['),
                   "recursion limit exceeded at line 1 column 128"},
        SyntaxCase{"Level128InObjects", std::string(127, '[') + "{\"a\":",
                   "recursion limit exceeded at line 1 column 128"}),
    [](const testing::TestParamInfo<SyntaxCase>& info) { return info.param.name; });

// The passing side of the Level128 cases above: 127 open lists are fine in both functions, and one
// more is the first to fail.
TEST(TextReader, ReadsOneHundredTwentySevenLevels) {
  const std::string text = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(check_syntax(text).has_value());
  EXPECT_TRUE(parse_value(text).has_value());
}

// A whole number takes the first type that can hold it: 18446744073709551615 still fits unsigned,
// and one more turns it into a float. A fraction or an exponent makes a float even when the value
// is whole, as in 1e2. -0 is a float because an integer can't keep the sign, and 1e-400 sinks to
// zero where 1e400 is an error.
TEST(TextReader, NumbersAreUnsignedThenSignedThenFloat) {
  using V = nlohmann::json::value_t;
  struct Case {
    const char* text;
    V type;
  };
  const Case cases[] = {
      {"0", V::number_unsigned},
      {"18446744073709551615", V::number_unsigned},
      {"18446744073709551616", V::number_float},
      {"-1", V::number_integer},
      {"-9223372036854775808", V::number_integer},
      {"-9223372036854775809", V::number_float},
      {"-0", V::number_float},
      {"1.0", V::number_float},
      {"1e2", V::number_float},
      {"1E-2", V::number_float},
      {"1e-400", V::number_float},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = parse_value(c.text);
    ASSERT_TRUE(value.has_value()) << value.error().display();
    EXPECT_EQ(value->type(), c.type);
  }
  // The type alone would not show a rounded value, so the limits of both integer types are
  // compared exactly.
  EXPECT_EQ(parse_value("18446744073709551615")->get<std::uint64_t>(), UINT64_MAX);
  EXPECT_EQ(parse_value("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
  // -0.0 == 0.0 is true, so only the sign bit can tell that the minus was kept.
  EXPECT_TRUE(std::signbit(parse_value("-0")->get<double>()));
  EXPECT_EQ(parse_value("0.1")->get<double>(), 0.1);
  EXPECT_EQ(parse_value("1e-400")->get<double>(), 0.0);
}

TEST(TextReader, DecodesEscapesAndKeepsRawUtf8) {
  auto value = parse_value(R"(["\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "日本語"])");
  ASSERT_TRUE(value.has_value()) << value.error().display();
  EXPECT_EQ((*value)[0], "\"\\/\b\f\n\r\t");
  // The surrogate pair is joined into one code point, 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
  // and written as four bytes of UTF-8, not as two halves of three bytes each.
  EXPECT_EQ((*value)[1], "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ((*value)[2], "日本語");
}

// Strings are scanned eight bytes at a time: whatever ends a plain run (a quote, an escape, a
// control character) and bad UTF-8 are found at every offset, after ASCII or after Japanese.
TEST(TextReader, StringRunsEndAtTheRightByteAtEveryOffset) {
  // The leads are 0, 9 and 3 bytes long, so the run of x also starts at different places within an
  // eight-byte step.
  for (const std::string lead : {"", "日本語", "aé"}) {
    // Lengths 0 to 16 put the end of the run at each place of two whole steps and at the first
    // byte of a third.
    for (size_t at = 0; at < 17; ++at) {
      SCOPED_TRACE(testing::Message() << lead << " + " << at);
      const std::string head = lead + std::string(at, 'x');
      EXPECT_EQ(parse_value("\"" + head + "\"")->get<std::string>(), head);
      // After the escape a new run begins with a three-byte character, so scanning has to resume
      // properly too.
      EXPECT_EQ(parse_value("[\"" + head + "\\n\u3042\"]")->at(0).get<std::string>(),
                head + "\n\u3042");
      auto control = parse_value("\"" + head + "\x01\"");
      ASSERT_FALSE(control);
      EXPECT_TRUE(control.error().message.starts_with("control character"))
          << control.error().message;
      // The sequence lacks its third byte and the quote stands in that place. The quote must still
      // end the string, or the error would be an early end of text instead.
      auto bad = parse_value("\"" + head + "\xE3\x81\" ");
      ASSERT_FALSE(bad);
      EXPECT_EQ(bad.error().message, "invalid unicode code point");
    }
  }
}

TEST(TextReader, ObjectMembersNamedTwiceKeepTheLastValue) {
  auto sorted = parse_value(R"({"b": 1, "a": 2, "b": 3})");
  ASSERT_TRUE(sorted.has_value());
  EXPECT_EQ(sorted->dump(), R"({"a":2,"b":3})");
  auto ordered = parse_ordered_value(R"({"b": 1, "a": 2, "b": 3})");
  ASSERT_TRUE(ordered.has_value());
  // The ordered form keeps b where it was first seen but gives it the last value, 3.
  EXPECT_EQ(ordered->dump(), R"({"b":3,"a":2})");
}

// Unknown members are skipped without the nesting limit and without recursion.
TEST(TextReader, SkipsDeepUnknownValuesAndFailsCleanlyOnAMillionOpenBrackets) {
  // Far beyond the 127 levels allowed elsewhere, yet accepted because x is no member of the
  // record.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto read = from_text<zor_sample::SetCwdArgs>(R"({"x": )" + deep + R"(, "path": "a"})");
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_EQ(read->path, "a");

  const std::string open(1'000'000, '[');
  const std::string text = R"({"path": "a", "x": )" + open;
  auto broken = from_text<zor_sample::SetCwdArgs>(text);
  ASSERT_FALSE(broken.has_value());
  // The whole text is one line and all of it is read before the end is noticed, so the column
  // equals its length.
  EXPECT_EQ(broken.error().display(),
            "EOF while parsing a list at line 1 column " + std::to_string(text.size()));

  // Without a record nothing is skipped, so the same brackets meet the nesting limit here.
  auto checked = check_syntax(open);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().message, kRecursionLimitExceeded);
}

TEST(TextReader, KnownMembersKeepTheNestingLimit) {
  auto read = from_text<nlohmann::json>(std::string(128, '[') + std::string(128, ']'));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().display(), "recursion limit exceeded at line 1 column 128");
  // The record's own object is the first level.
  auto payload =
      from_text<zor_sample::ToolPayload>(R"({"name": "x", "args": )" + std::string(127, '['));
  ASSERT_FALSE(payload.has_value());
  // The text before the brackets is 22 bytes long. The record's object is level 1, so the 127th
  // bracket is level 128 and stands at column 22 + 127 = 149.
  EXPECT_EQ(payload.error().display(), "recursion limit exceeded at line 1 column 149");
}

TEST(TextReader, SkippedValuesMustBeWellFormed) {
  auto read = from_text<zor_sample::SetCwdArgs>(R"({"unknown_key": [1,}, "path": "a"})");
  ASSERT_FALSE(read.has_value());
  // A comma followed by the wrong closing sign is a missing value; "trailing comma" is kept for
  // the bracket that really closes the list.
  EXPECT_EQ(read.error().display(), "expected value at line 1 column 20");
  auto bad_key = from_text<zor_sample::SetCwdArgs>(R"({"unknown_key": {"a": 1, 2: 3}})");
  ASSERT_FALSE(bad_key.has_value());
  EXPECT_EQ(bad_key.error().message, kKeyMustBeAString);
  // Only syntax is checked in skipped numbers.
  EXPECT_TRUE(from_text<zor_sample::SetCwdArgs>(R"({"x": 1e400, "path": "a"})").has_value());
}

}  // namespace text_reader_test
}  // namespace zor_core::json
