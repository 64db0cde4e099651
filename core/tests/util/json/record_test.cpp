/*
 * Pins down how JSON becomes records: which inputs are accepted, what absent or null members turn
 * into, and the exact wording and column of each refusal. Reply-shaped texts run through a
 * parameterized table, while settings-shaped ones are read twice, directly from the text and from
 * a parsed value, to compare the two routes. The later tests check the wording helpers on their
 * own and walk the field tables that drive the reading. The records and their tables come from
 * sample_records.h, so a change to a field's order, name or default there changes the results
 * expected here.
 */
#include "util/json/record.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "util/json/sample_records.h"

namespace zor_sample {
namespace record_test {

using zor_core::json::from_text;
using zor_core::json::from_value;
using zor_core::json::parse_value;

// Flattens a reply into one line, so that a table row can state the whole result as a string. A
// dash stands for an absent optional text, while tool calls print their strings bare: a call read
// from {} shows as [||], and one with just an id of c as [c||].
std::string show_reply(const WireResponse& r) {
  std::string out = fmt::format("choices={}", r.choices.size());
  for (const WireChoice& c : r.choices) {
    out += fmt::format(" content={} reasoning={} calls={}", c.message.content.value_or("-"),
                       c.message.reasoning_content.value_or("-"), c.message.tool_calls.size());
    for (const WireRespToolCall& call : c.message.tool_calls) {
      out += fmt::format(" [{}|{}|{}]", call.id, call.function.name, call.function.arguments);
    }
  }
  // The error and usage parts appear when the member itself was present, even if it was empty. An
  // empty error object therefore gives error=-, while a reply without one has no such part.
  if (r.error) out += fmt::format(" error={}", r.error->code.value_or("-"));
  if (r.usage) out += fmt::format(" prompt={}", r.usage->prompt_tokens.value_or(0));
  return out;
}

// One row of the table. The name also becomes the test's name, so it must be unique and made of
// letters, digits or underscores.
struct ReplyCase {
  std::string name;
  std::string text;
  std::string want;  // the read record shown, or the error's display
};

// googletest calls this to print a parameter; without it a failure would show the raw bytes of the
// struct.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ReplyRecords : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyRecords, FollowTheReadingRules) {
  const ReplyCase& c = GetParam();
  auto read = from_text<WireResponse>(c.text);
  // display() includes the position, so rows for refused texts check the column too. For a scalar
  // it is the last byte read: in {"error":{"code":5}} the 5 is byte 18. A map is refused before
  // its brace is consumed, so ArgumentsAsObject reports column 63, the colon, and not 64.
  EXPECT_EQ(read ? show_reply(*read) : read.error().display(), c.want);
}

// A record may also be written as an array of its fields in table order. In PositionalForm the
// outer array is the response, the next the list of choices, the next one choice and the fourth
// its message: null content, reasoning r, then a list with one call made of the id c and the
// function pair f and {}. DuplicateKey is refused at the closing quote of the second key, column
// 23, before its value is read.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplyRecords,
    testing::Values(
        ReplyCase{"Plain", R"({"choices":[{"message":{"content":"hi"},"finish_reason":"stop"}]})",
                  "choices=1 content=hi reasoning=- calls=0"},
        ReplyCase{"ChoicesMissingNullOrEmpty", R"({"choices":null})", "choices=0"},
        ReplyCase{"EmptyObject", "{}", "choices=0"},
        ReplyCase{"MessageMissing", R"({"choices":[{}]})",
                  "missing field `message` at line 1 column 14"},
        ReplyCase{"MessageNull", R"({"choices":[{"message":null}]})",
                  "invalid type: null, expected struct WireRespMessage at line 1 column 27"},
        ReplyCase{"ToolCallDefaults", R"({"choices":[{"message":{"tool_calls":[{},{"id":"c"}]}}]})",
                  "choices=1 content=- reasoning=- calls=2 [||] [c||]"},
        ReplyCase{"ToolCallIdNull", R"({"choices":[{"message":{"tool_calls":[{"id":null}]}}]})",
                  "invalid type: null, expected a string at line 1 column 48"},
        ReplyCase{"ArgumentsAsObject",
                  R"({"choices":[{"message":{"tool_calls":[{"function":{"arguments":{}}}]}}]})",
                  "invalid type: map, expected a string at line 1 column 63"},
        ReplyCase{"NumericErrorCode", R"({"error":{"code":5}})",
                  "invalid type: integer `5`, expected a string at line 1 column 18"},
        ReplyCase{"EmptyErrorObject", R"({"error":{}})", "choices=0 error=-"},
        ReplyCase{"CountTooLarge", R"({"usage":{"prompt_tokens":4294967296}})",
                  "invalid value: integer `4294967296`, expected u32 at line 1 column 36"},
        ReplyCase{"CountNegative", R"({"usage":{"prompt_tokens":-1}})",
                  "invalid value: integer `-1`, expected u32 at line 1 column 28"},
        ReplyCase{"CountLargest", R"({"usage":{"prompt_tokens":4294967295}})",
                  "choices=0 prompt=4294967295"},
        ReplyCase{"DuplicateKey", R"({"choices":[],"choices":[]})",
                  "duplicate field `choices` at line 1 column 23"},
        ReplyCase{"UnknownKeysSkipped",
                  R"({"id":"x","choices":[{"index":0,"logprobs":{"a":[1,{"b":null}]},)"
                  R"("message":{"reasoning":"r","content":"a"}}],"created":1.5})",
                  "choices=1 content=a reasoning=- calls=0"},
        ReplyCase{"PositionalForm", R"([[[[null, "r", [["c", ["f", "{}"]]]]]]])",
                  "choices=1 content=- reasoning=r calls=1 [c|f|{}]"},
        ReplyCase{"TrailingValue", R"({"choices":[]} {})",
                  "trailing characters at line 1 column 16"},
        // Unknown members are skipped without the nesting limit.
        ReplyCase{"DeepUnknownMember",
                  "{\"x\":" + std::string(200, '[') + std::string(200, ']') + "}", "choices=0"}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

// The same record read from a text and from the parsed value gives the same message; only the
// text's error carries a position.
TEST(SettingsLikeRecords, TextAndValueGiveTheSameMessages) {
  struct Case {
    std::string text;
    // The message without a position; the value route's display() must equal it exactly.
    std::string want;
  };
  // Each text is valid JSON and fails on types or fields alone, since parse_value has to accept it
  // first. The length in a short array's message is the index where reading stopped, not the
  // array's size: ["off"] gives kind, preset falls back to its default, and system at index 2 is
  // required but missing, hence length 2. A key spelled twice the same way can't stand here,
  // because a parsed object holds one entry per key; an alias beside its main name can, and is
  // reported under the main name.
  const Case cases[] = {
      {R"({"font_size": 256})", "invalid value: integer `256`, expected u8"},
      {R"({"font_size": -1})", "invalid value: integer `-1`, expected u8"},
      {R"({"font_size": 14.0})", "invalid type: floating point `14.0`, expected u8"},
      {R"({"font_size": "14"})", R"(invalid type: string "14", expected u8)"},
      {R"({"font_size": true})", "invalid type: boolean `true`, expected u8"},
      {R"({"theme": null})", "invalid type: null, expected a string"},
      {R"({"context_windows": {"m": 1.5}})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"context_windows": {"m": -5}})", "invalid value: integer `-5`, expected u64"},
      {R"({"work_roots": ["a", 1]})", "invalid type: integer `1`, expected a string"},
      {R"({"work_roots": null})", "invalid type: null, expected a sequence"},
      {R"({"runtime_paths": {"python": 3}})", "invalid type: integer `3`, expected a string"},
      {R"({"runtime_paths": []})", "invalid type: sequence, expected a map"},
      {R"({"sound": null})", "invalid type: null, expected struct SoundSetting"},
      {R"({"sound": {}})", "missing field `kind`"},
      {R"({"sound": {"kind": "off"}})", "missing field `system`"},
      {R"({"sound": []})", "invalid length 0, expected struct SoundSetting with 4 elements"},
      {R"({"sound": ["off"]})", "invalid length 2, expected struct SoundSetting with 4 elements"},
      {R"({"max_rounds": 5, "max_turns": 5})", "duplicate field `max_rounds`"},
      {"null", "invalid type: null, expected struct Settings"},
      {"3", "invalid type: integer `3`, expected struct Settings"},
      {R"("x")", R"(invalid type: string "x", expected struct Settings)"},
      {"[true]", "invalid type: boolean `true`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto text = from_text<MiniSettings>(c.text);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message, c.want);
    EXPECT_TRUE(text.error().has_position());
    auto parsed = parse_value(c.text);
    ASSERT_TRUE(parsed.has_value());
    auto value = from_value<MiniSettings>(*parsed);
    ASSERT_FALSE(value.has_value());
    // A parsed value has no line or column left, so display() is the bare message here.
    EXPECT_EQ(value.error().display(), c.want);
  }
}

// The expected values are those of mini_settings_defaults(), not of a plain MiniSettings{}, which
// would give a font size of 0 and an empty theme.
TEST(SettingsLikeRecords, AbsentMembersTakeTheInitialRecordsValues) {
  for (const char* text : {"{}", "[]"}) {
    SCOPED_TRACE(text);
    auto read = from_text<MiniSettings>(text);
    ASSERT_TRUE(read.has_value()) << read.error().display();
    EXPECT_EQ(read->theme, "dark");
    EXPECT_EQ(read->font_size, 14);
    EXPECT_EQ(read->sound.system, "SystemAsterisk");
    EXPECT_FALSE(read->last_version.has_value());
  }
  // An array may stop early if the remaining fields have defaults: here two of eight are given.
  auto positional = from_text<MiniSettings>(R"(["light", 12])");
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(positional->theme, "light");
  EXPECT_EQ(positional->font_size, 12);
  // kind is required within a sound object, but that rule applies when a sound is present. With
  // the whole member absent, the initial record's sound is taken as it is.
  EXPECT_EQ(positional->sound.kind, "off");
}

TEST(SettingsLikeRecords, AliasesMapsAndOptionalTexts) {
  // A repeated key inside a map is not a duplicate field: the later entry wins, so m ends as 2000.
  // A null for an optional text reads as absent.
  auto read = from_text<MiniSettings>(
      R"({"max_turns": 7, "context_windows": {"m": 1000, "m": 2000}, "last_version": null,)"
      R"( "runtime_paths": {"py": "/usr/bin/python3"}, "sound": ["file", "", "x", true]})");
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_EQ(read->max_rounds, 7u);
  EXPECT_EQ(read->context_windows, (std::map<std::string, std::uint64_t>{{"m", 2000}}));
  EXPECT_FALSE(read->last_version.has_value());
  EXPECT_EQ(read->runtime_paths.at("py"), "/usr/bin/python3");
  EXPECT_EQ(read->sound.preset, "");
  EXPECT_TRUE(read->sound.repeat);

  // The alias and the main name fill the same field, so giving both is a duplicate. Column 30 is
  // the closing quote of max_turns.
  auto text_dup = from_text<MiniSettings>(R"({"max_rounds": 10, "max_turns": 20})");
  ASSERT_FALSE(text_dup.has_value());
  EXPECT_EQ(text_dup.error().display(), "duplicate field `max_rounds` at line 1 column 30");
}

// Nine elements for eight fields. The text route reads forward and stops at the surplus 0 in
// column 55; the value route knows the array's size and reports 9.
TEST(SettingsLikeRecords, ArraysLongerThanTheRecord) {
  const std::string text = R"(["t", 1, 2, {}, {}, null, ["k", "p", "s", false], [], 0])";
  auto from_text_form = from_text<MiniSettings>(text);
  ASSERT_FALSE(from_text_form.has_value());
  EXPECT_EQ(from_text_form.error().display(), "trailing characters at line 1 column 55");
  auto from_value_form = from_value<MiniSettings>(*parse_value(text));
  ASSERT_FALSE(from_value_form.has_value());
  EXPECT_EQ(from_value_form.error().display(),
            "invalid length 9, expected fewer elements in array");
}

TEST(ValueReading, ConsumingAndBorrowingGiveTheSameRecord) {
  const nlohmann::json original =
      *parse_value(R"({"theme": "light", "work_roots": ["/a", "/b"], "extra": [1]})");
  auto borrowed = from_value<MiniSettings>(original);
  // The consuming overload may take strings out of its argument, so it gets a copy and the
  // original stays available for the last check.
  nlohmann::json moved = original;
  auto consumed = from_value<MiniSettings>(std::move(moved));
  ASSERT_TRUE(borrowed.has_value());
  ASSERT_TRUE(consumed.has_value());
  EXPECT_EQ(borrowed->theme, "light");
  EXPECT_EQ(consumed->theme, "light");
  EXPECT_EQ(consumed->work_roots, borrowed->work_roots);
  // Reading from a const value must leave it unchanged.
  EXPECT_EQ(original["theme"], "light");
}

TEST(ValueReading, EnumerationsUseTheValueWording) {
  struct Case {
    std::string value;
    std::string want;
  };
  // A variant without data may be written as its name or as an object with that name and null. An
  // object must have exactly one key, so both the empty one and the one with two keys are refused.
  const Case cases[] = {
      {R"("exact")", "ok"},
      {R"({"exact": null})", "ok"},
      {R"({"exact": 1})", "invalid type: integer `1`, expected unit"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"exact": null, "linked": null})", "invalid value: map, expected map with a single key"},
      {"5", "invalid type: integer `5`, expected string or map"},
      {R"("fuzzy")", "unknown variant `fuzzy`, expected one of `linked`, `exact`, `semantic`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto read = from_value<SearchSessionsMode>(*parse_value(c.value));
    EXPECT_EQ(read ? std::string("ok") : read.error().display(), c.want);
  }
  // index carries a number, so its bare name is not enough.
  auto alone = from_value<DocxTarget>(nlohmann::json("index"));
  ASSERT_FALSE(alone.has_value());
  EXPECT_EQ(alone.error().message, "invalid type: unit variant, expected newtype variant");
  auto two = from_value<DocxTarget>(*parse_value(R"({"text_contains": "x"})"));
  ASSERT_TRUE(two.has_value());
  // The setter for text_contains stored the string alternative; std::get would throw if the number
  // were still held.
  EXPECT_EQ(std::get<std::string>(two->by), "x");
}

TEST(FoundWording, StringsAreEscapedAndFloatsHaveNoExponent) {
  namespace j = zor_core::json;
  // The NUL is added as a std::string of length 1, because a literal appended as a C string would
  // end there. Control characters without a short escape appear as hex in braces, and characters
  // beyond ASCII stay as they are.
  EXPECT_EQ(j::found_string("a\"b\\c\td\ne\rf" + std::string(1, '\0') + "\x01\x7f日本"),
            R"(string "a\"b\\c\td\ne\rf\0\u{1}\u{7f}日本")");
  EXPECT_EQ(j::float_text(2.5), "2.5");
  EXPECT_EQ(j::float_text(3), "3.0");
  EXPECT_EQ(j::float_text(-0.0), "-0.0");
  // All digits are written out: 1e21 becomes a 1 with 21 zeros, then .0 to mark it as a float.
  EXPECT_EQ(j::float_text(1e21), "1000000000000000000000.0");
  EXPECT_EQ(j::float_text(1.5e-7), "0.00000015");
  // The shortest digits that read back to the same double; this sum is not the double nearest to
  // 0.3, so it needs 17 of them.
  EXPECT_EQ(j::float_text(0.1 + 0.2), "0.30000000000000004");
}

// From three variants on the wording changes to a list after "expected one of", as the fuzzy case
// above shows.
TEST(EnumerationText, NamesOneOrTwoVariantsWithoutOneOf) {
  EXPECT_EQ(zor_core::json::unknown_variant("x", {"a"}), "unknown variant `x`, expected `a`");
  EXPECT_EQ(zor_core::json::unknown_variant("x", {"a", "b"}),
            "unknown variant `x`, expected `a` or `b`");
}

// The tables as the schema generator walks them.
TEST(FieldTables, DescribeNamesPresenceKindsAndShownDefaults) {
  namespace j = zor_core::json;
  const j::RecordInfo& search = j::RecordOf<SearchSessionsArgs>::info();
  ASSERT_EQ(search.fields.size(), 4u);
  EXPECT_EQ(search.expected(), "struct SearchSessionsArgs");
  EXPECT_EQ(search.fields[0].presence, j::Presence::kRequired);
  // nullopt means that there is no default to show, which differs from a default of JSON null as
  // on the optional field below.
  EXPECT_FALSE(search.fields[0].default_value.has_value());
  EXPECT_EQ(search.fields[1].kind->tag, j::KindTag::kEnum);
  EXPECT_FALSE(search.fields[1].default_value.has_value());  // enumerations show none
  EXPECT_EQ(search.fields[2].default_value, nlohmann::json(nullptr));
  EXPECT_EQ(search.fields[3].default_value, nlohmann::json(false));

  const j::RecordInfo& settings = j::RecordOf<MiniSettings>::info();
  // Taken from the initial record: the member's own initializer is 0.
  EXPECT_EQ(settings.fields[1].default_value, nlohmann::json(14));
  EXPECT_EQ(settings.fields[2].kind->tag, j::KindTag::kU64);
  EXPECT_EQ(settings.fields[2].aliases, std::vector<std::string>{"max_turns"});
  EXPECT_EQ(settings.fields[3].default_value, nlohmann::json::object());
  EXPECT_EQ(settings.fields[6].default_value, std::nullopt);  // a record
  EXPECT_EQ(settings.fields[7].default_value, nlohmann::json::array());

  const j::RecordInfo& edit = j::RecordOf<DocxEditArgs>::info();
  const j::Kind& ops = *edit.fields[2].kind;
  ASSERT_EQ(ops.tag, j::KindTag::kList);
  ASSERT_EQ(ops.element->tag, j::KindTag::kRecord);
  const j::RecordInfo& op = ops.element->record();
  // Compares addresses, not contents. It holds because json_record returns a function-local
  // static, so a nested kind and a direct lookup reach the same table.
  EXPECT_EQ(&op, &j::RecordOf<DocxOp>::info());  // one identity per type
  EXPECT_EQ(op.description, "one edit");
  const j::EnumInfo& target = op.fields[0].kind->enumeration();
  EXPECT_EQ(target.name, "DocxTarget");
  // A plain std::uint64_t maps to kUnsigned; kU64 above comes from naming json::U64 in the table.
  EXPECT_EQ(target.variants[0].data->tag, j::KindTag::kUnsigned);
  EXPECT_EQ(target.variants[0].description, "paragraph number");
  const j::EnumInfo& action = op.fields[1].kind->enumeration();
  // A null data pointer marks a variant without a payload, so code that walks the variants must
  // test it before following it.
  EXPECT_EQ(action.variants[2].data, nullptr);
  EXPECT_EQ(action.variants[2].description, "drops the paragraph");
  EXPECT_EQ(j::RecordOf<CheckStepArgs>::info().fields[0].kind->tag, j::KindTag::kUnsigned);
}

}  // namespace record_test
}  // namespace zor_sample
