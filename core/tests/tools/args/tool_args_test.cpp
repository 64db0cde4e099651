/*
 * Pins the exact results of reading tool arguments from JSON text, chiefly the wording and
 * position of error messages. Each table row names a small parse function, which passes its text
 * through outcome() to read_tool_args and turns either the record or the error into one string to
 * compare. Two further tests go below that layer: one calls from_text directly to check the
 * lenient index field without positions, the other calls rewrite_integer_names on bare strings.
 */
#include "tools/args/tool_args.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "util/json/sample_records.h"

namespace zor_sample {
namespace tool_args_test {

using zor_core::tools::args::read_tool_args;

// Folds success and failure into one string, with "read: " marking success. T has to be named by
// the caller: only then does a captureless lambda convert to the function pointer, as a lambda
// gives nothing to deduce T from.
template <typename T>
std::string outcome(std::string_view text, std::string (*show)(const T&)) {
  auto read = read_tool_args<T>(text);
  if (!read) return read.error();
  return "read: " + show(*read);
}

// Record with one required string, used for the general rules. Unknown members are skipped, a
// repeated one is an error, and an array may supply the fields by position, so ["a"] reads as
// path=a.
std::string set_cwd(std::string_view text) {
  return outcome<SetCwdArgs>(text, [](const SetCwdArgs& a) { return "path=" + a.path; });
}
// Covers an optional unsigned number. Null reads as none, -5 is an invalid value, and anything
// held as floating point is an invalid type. That includes -0 and 18446744073709551616, which is
// one more than 64 bits can hold.
std::string read_tool_history(std::string_view text) {
  return outcome<ReadToolHistoryArgs>(text, [](const ReadToolHistoryArgs& a) {
    return a.limit ? "limit=" + std::to_string(*a.limit) : std::string("limit=none");
  });
}
// Covers an enumeration, given either as a string or as an object with one member whose value is
// null, so {"exact": null} equals "exact". An empty object, a second member or a bare null is
// refused.
std::string search_sessions(std::string_view text) {
  return outcome<SearchSessionsArgs>(text, [](const SearchSessionsArgs& a) {
    // Indexed by the enumerator's numeric value, so the order here must match the declaration
    // order of the enumeration.
    static const char* const kNames[] = {"linked", "exact", "semantic"};
    return fmt::format("query={} mode={}", a.query, kNames[static_cast<int>(a.mode)]);
  });
}
// Covers nested records and variants that carry data. The successful row gives one operation by
// member names and one as a two-element array; only their number is shown, not their contents.
std::string docx_edit(std::string_view text) {
  return outcome<DocxEditArgs>(text, [](const DocxEditArgs& a) {
    return fmt::format("path={} ops={}", a.path, a.ops.size());
  });
}
// Covers the lenient index field, whose error position depends on what follows the value: with
// {"index": "x"} it is the closing brace at column 14, but before a comma it is the value's last
// quote at column 13.
std::string check_step(std::string_view text) {
  return outcome<CheckStepArgs>(
      text, [](const CheckStepArgs& a) { return fmt::format("index={}", a.index); });
}

struct EdgeCase {
  std::string name;
  // A plain function pointer hides the record type, so rows for different records fit in one
  // table.
  std::string (*parse)(std::string_view);
  std::string text;
  std::string want;  // "read: ..." or the message with its position, before " (in ...)"
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; otherwise it would
// fall back to dumping the bytes of the struct.
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class ToolArgsEdge : public testing::TestWithParam<EdgeCase> {};

TEST_P(ToolArgsEdge, GivesTheExactText) {
  const EdgeCase& c = GetParam();
  const std::string want = c.want.starts_with("read: ") ? c.want : c.want + " (in " + c.text + ")";
  EXPECT_EQ(c.parse(c.text), want);
}

// Columns count bytes from 1, and 0 means nothing was read. In {"path": "日本"} x each Japanese
// character takes three bytes, which puts the x at column 20. A scalar of the wrong type is
// reported at its last byte, an array just before its bracket. In RewriteReachesQuotedValue the
// quoted input changes inside the message, while the appended input keeps "expected usize", so the
// rewrite must not touch that suffix. Row names become test names, so they must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, ToolArgsEdge,
    testing::Values(
        EdgeCase{"Empty", set_cwd, "", "EOF while parsing a value at line 1 column 0"},
        EdgeCase{"Spaces", set_cwd, "   ", "EOF while parsing a value at line 1 column 3"},
        EdgeCase{"IdeographicSpace", set_cwd, "\u3000", "expected value at line 1 column 1"},
        EdgeCase{"EmptyObject", set_cwd, "{}", "missing field `path` at line 1 column 2"},
        EdgeCase{"NumberForText", set_cwd, R"({"path": 5})",
                 "invalid type: integer `5`, expected a string at line 1 column 10"},
        EdgeCase{"Duplicate", set_cwd, R"({"path": "a", "path": "b"})",
                 "duplicate field `path` at line 1 column 20"},
        EdgeCase{"UnknownMemberSkipped", set_cwd, R"({"path": "a", "recursive": true})",
                 "read: path=a"},
        EdgeCase{"ArrayForm", set_cwd, R"(["a"])", "read: path=a"},
        EdgeCase{"EmptyArray", set_cwd, "[]",
                 "invalid length 0, expected struct SetCwdArgs with 1 element at line 1 column 2"},
        EdgeCase{"ArrayTooLong", set_cwd, R"(["a", "b"])",
                 "trailing characters at line 1 column 7"},
        EdgeCase{"TrailingText", set_cwd, R"({"path": "a"} x)",
                 "trailing characters at line 1 column 15"},
        EdgeCase{"ArrayForText", set_cwd, R"({"path": ["a"]})",
                 "invalid type: sequence, expected a string at line 1 column 9"},
        EdgeCase{"StringForRecord", set_cwd, R"("a.txt")",
                 R"(invalid type: string "a.txt", expected struct SetCwdArgs at line 1 column 7)"},
        EdgeCase{"NullForRecord", set_cwd, "null",
                 "invalid type: null, expected struct SetCwdArgs at line 1 column 4"},
        EdgeCase{"ThreeLines", set_cwd, "{\n  \"path\": 5\n}",
                 "invalid type: integer `5`, expected a string at line 2 column 11"},
        EdgeCase{"JapaneseCountsBytes", set_cwd, R"({"path": "日本"} x)",
                 "trailing characters at line 1 column 20"},
        EdgeCase{"DigitsAsString", read_tool_history, R"({"limit": "10"})",
                 R"(invalid type: string "10", expected integer at line 1 column 14)"},
        EdgeCase{"Negative", read_tool_history, R"({"limit": -5})",
                 "invalid value: integer `-5`, expected integer at line 1 column 12"},
        EdgeCase{"Fraction", read_tool_history, R"({"limit": 2.5})",
                 "invalid type: floating point `2.5`, expected integer at line 1 column 13"},
        EdgeCase{"NegativeZeroIsFloat", read_tool_history, R"({"limit": -0})",
                 "invalid type: floating point `-0.0`, expected integer at line 1 column 12"},
        EdgeCase{"Beyond64BitsIsFloat", read_tool_history, R"({"limit": 18446744073709551616})",
                 "invalid type: floating point `18446744073709552000.0`, expected integer at line "
                 "1 column 30"},
        EdgeCase{"OptionalNull", read_tool_history, R"({"limit": null})", "read: limit=none"},
        EdgeCase{
            "RewriteReachesQuotedValue", read_tool_history, R"({"limit": "expected usize"})",
            R"(invalid type: string "expected integer", expected integer at line 1 column 26)"},
        EdgeCase{"UnknownVariant", search_sessions, R"({"mode": "fuzzy"})",
                 "unknown variant `fuzzy`, expected one of `linked`, `exact`, `semantic` at line "
                 "1 column 16"},
        EdgeCase{"NumberForEnum", search_sessions, R"({"mode": 5})",
                 "expected value at line 1 column 10"},
        EdgeCase{"NullForDefaultedEnum", search_sessions, R"({"query": "x", "mode": null})",
                 "expected value at line 1 column 24"},
        EdgeCase{"UnitVariantObjectForm", search_sessions,
                 R"({"query": "q", "mode": {"exact": null}})", "read: query=q mode=exact"},
        EdgeCase{"UnitVariantWithData", search_sessions, R"({"mode": {"exact": 1}})",
                 "invalid type: integer `1`, expected unit at line 1 column 20"},
        EdgeCase{"EnumObjectWithoutMember", search_sessions, R"({"mode": {}})",
                 "expected value at line 1 column 11"},
        EdgeCase{"EnumObjectWithSecondMember", search_sessions,
                 R"({"query":"q","mode": {"exact": null , "x": 1}})",
                 "expected value at line 1 column 36"},
        EdgeCase{"ArrayFormSetsMode", search_sessions, R"(["x", "semantic"])",
                 "read: query=x mode=semantic"},
        EdgeCase{"NewtypeVariantAlone", docx_edit,
                 R"({"path": "a.docx", "ops": [{"target": "index", "action": "remove"}]})",
                 "invalid type: unit variant, expected newtype variant at line 1 column 45"},
        EdgeCase{"NestedRecordsRead", docx_edit,
                 R"({"path": "a.docx", "ops": [{"target": {"index": 2}, "action": "remove"},)"
                 R"( [{"text_contains": "x"}, {"set_text": "y"}]]})",
                 "read: path=a.docx ops=2"},
        EdgeCase{"LenientIndexAtClose", check_step, R"({"index": "x"})",
                 R"(expected integer, got "x" at line 1 column 14)"},
        EdgeCase{"LenientIndexBeforeComma", check_step, R"({"index": "x", "note": 1})",
                 R"(expected integer, got "x" at line 1 column 13)"}),
    [](const testing::TestParamInfo<EdgeCase>& info) { return info.param.name; });

TEST(LenientUnsigned, ReadsNumbersAndDigitStringsAndWordsItsOwnFailures) {
  struct Case {
    // Raw JSON placed directly after the "index" key, so string cases carry their own quotes.
    std::string value;
    std::string want;
  };
  // A string may have one leading plus and leading zeros, but no sign alone, minus or space, and
  // must fit 64 bits: 18446744073709551615 passes, one more fails. Numbers must be written as
  // integers, so 2e3 is refused although it equals 2000. Messages echo the parsed value, not the
  // source: 2e3 becomes 2000.0, arrays lose their spaces, and a quote inside a string appears
  // unescaped.
  const Case cases[] = {
      {"3", "index=3"},
      {R"("2")", "index=2"},
      {R"("+2")", "index=2"},
      {R"("007")", "index=7"},
      {R"("18446744073709551615")", "index=18446744073709551615"},
      {R"("18446744073709551616")", R"(expected integer, got "18446744073709551616")"},
      {R"("-1")", R"(expected integer, got "-1")"},
      {R"(" 2")", R"(expected integer, got " 2")"},
      {R"("")", R"(expected integer, got "")"},
      {R"("+")", R"(expected integer, got "+")"},
      {R"("a\"b")", R"(expected integer, got "a"b")"},
      {"-1", "expected integer, got -1"},
      {"1.0", "expected integer, got 1.0"},
      {"2e3", "expected integer, got 2000.0"},
      {"null", "expected integer, got null"},
      {"true", "expected integer, got true"},
      {R"([1, {"a": 2}])", R"(expected integer, got [1,{"a":2}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string text = "{\"index\":" + c.value + "}";
    // Calls the reader beneath read_tool_args, so the error is a struct and its message has
    // neither the position nor the input appended.
    auto read = zor_core::json::from_text<CheckStepArgs>(text);
    const std::string got = read ? fmt::format("index={}", read->index) : read.error().message;
    EXPECT_EQ(got, c.want);
  }
}

TEST(RewriteIntegerNames, ReplacesEveryWholeNumberNameAndKeepsTheRest) {
  // Five type names are replaced wherever they occur, and the separators between them stay as they
  // were.
  EXPECT_EQ(zor_core::tools::args::rewrite_integer_names(
                "expected usize, expected u32; expected u64 expected i32 expected i64"),
            "expected integer, expected integer; expected integer expected integer expected "
            "integer");
  // Only the listed names count: f32 and u8 stay, although they look like the others.
  EXPECT_EQ(
      zor_core::tools::args::rewrite_integer_names("expected f32, expected u8, expected a string"),
      "expected f32, expected u8, expected a string");
  // The first "expected " is followed by no type name. The search has to resume early enough to
  // find the second one, or u32 would stay.
  EXPECT_EQ(zor_core::tools::args::rewrite_integer_names("expected expected u32"),
            "expected expected integer");
}

}  // namespace tool_args_test
}  // namespace zor_sample
