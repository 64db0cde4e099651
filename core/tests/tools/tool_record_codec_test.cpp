/*
 * Checks how tool and hook records are read from JSON and written back. Most record cases go
 * through one helper that reads the same text twice, directly and as an already parsed value, and
 * expects the same record or the same message from both. Reading from text adds a position to an
 * error, reading from a value cannot. Tool payloads are read from text alone, with a very deeply
 * nested input run on a small stack. The last test writes records in compact and indented form and
 * reads one back.
 */
#include "tools/tool_record_codec.h"

#include <gtest/gtest.h>

#include <string>

#include "support/small_stack.h"
#include "util/json/text_reader.h"

namespace zor_core::tools {
namespace tool_record_codec_test {

using json::JsonForm;

// One text read by a record reader from the text and from its parsed value: the read record in
// compact form, or the error. Only the text's error carries a position.
struct RecordCase {
  std::string name;
  std::string text;
  std::string want;             // compact record or error message, both forms
  // Left empty when both forms agree. They differ for an array with too many elements, which the
  // text reader reports as trailing characters and the value reader as a wrong length.
  std::string want_value = {};  // when the value form differs
};

// GoogleTest finds this function by the argument's type and prints just the case name, not a dump
// of the record's members.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

// Turns either outcome into one string, so that success and failure can share one expected text.
// The message is used without its position, because only one of the two forms has it.
template <typename T>
std::string show(const json::JsonResult<T>& read) {
  if (!read) return read.error().message;
  if constexpr (std::is_same_v<T, ToolDef>) {
    return json::to_text(*read);
  } else if constexpr (std::is_same_v<T, PreUseHook>) {
    return json::to_text(*read);
  } else {
    std::string out;
    for (const auto& item : *read) out += json::to_text(item) + ";";
    return out;
  }
}

// Takes the readers as plain function pointers, so the caller decides which overload or template
// instance is tested.
template <typename T>
void check_both_forms(const RecordCase& c, json::JsonResult<T> (*from_value)(const nlohmann::json&),
                      json::JsonResult<T> (*from_text)(std::string_view)) {
  auto text = from_text(c.text);
  EXPECT_EQ(show(text), c.want);
  if (!text) {
    EXPECT_TRUE(text.error().has_position());
  }
  // Even the texts of failing cases must be valid JSON. What fails in them is the shape of the
  // record.
  auto parsed = json::parse_value(c.text);
  ASSERT_TRUE(parsed) << parsed.error().display();
  // A full copy, taken before the read, to notice a reader that moves strings out of a value it
  // was only lent.
  const nlohmann::json before = *parsed;
  auto value = from_value(*parsed);
  EXPECT_EQ(show(value), c.want_value.empty() ? c.want : c.want_value);
  if (!value) {
    EXPECT_FALSE(value.error().has_position());
  }
  EXPECT_EQ(*parsed, before) << "the borrowing reader changed its value";
}

json::JsonResult<ToolDef> tool_def_text(std::string_view text) {
  return json::from_text<ToolDef>(text);
}
// A const value cannot be moved from, so this reaches the reader that leaves its input alone.
json::JsonResult<ToolDef> tool_def_value_read(const nlohmann::json& value) {
  return read_tool_def(value);
}

class ToolDefReading : public testing::TestWithParam<RecordCase> {};

TEST_P(ToolDefReading, FollowsTheRulesOnTextAndValue) {
  check_both_forms<ToolDef>(GetParam(), tool_def_value_read, tool_def_text);
}

// The written form has all eight keys in a fixed order, and absent values appear as null or as
// empty containers. Several inputs are expected to end in exactly this text.
const std::string kMinimal =
    R"({"name":"t","description":"","skip_approval":false,"path":null,"args":[],)"
    R"("pass_args":false,"env":{},"cwd":null})";

// A record may also be an array with its values in field order. ["t"] reports length 2 and not 1:
// the description at index 1 has a default, so the flag at index 2 is the first element that is
// really missing. Keys are matched by case, so "Name" is skipped as unknown, and env comes back
// sorted by key. Null stands for absence in path and cwd but is an error for args, env and
// description.
INSTANTIATE_TEST_SUITE_P(
    Table, ToolDefReading,
    testing::Values(
        RecordCase{"NameAndFlagSuffice", R"({"name": "t", "skip_approval": false})", kMinimal},
        RecordCase{"NullPathAndCwdAreAbsent",
                   R"({"name": "t", "skip_approval": false, "path": null, "cwd": null})", kMinimal},
        RecordCase{"WholeRecord",
                   R"({"cwd": "/w", "env": {"B": "2", "A": "1"}, "pass_args": true,
                       "args": ["-x"], "path": "/bin/t", "skip_approval": true,
                       "description": "説明", "name": "t"})",
                   R"({"name":"t","description":"説明","skip_approval":true,"path":"/bin/t",)"
                   R"("args":["-x"],"pass_args":true,"env":{"A":"1","B":"2"},"cwd":"/w"})"},
        RecordCase{"UnknownKeysSkipped",
                   R"({"Name": 1, "name": "t", "extra": [1, {"a": null}], "skip_approval": false})",
                   kMinimal},
        RecordCase{"MissingFlag", R"({"name": "t"})", "missing field `skip_approval`"},
        RecordCase{"MissingName", R"({"skip_approval": true})", "missing field `name`"},
        RecordCase{"NullArgs", R"({"name": "t", "skip_approval": true, "args": null})",
                   "invalid type: null, expected a sequence"},
        RecordCase{"NullEnv", R"({"name": "t", "skip_approval": true, "env": null})",
                   "invalid type: null, expected a map"},
        RecordCase{"NullDescription",
                   R"({"name": "t", "skip_approval": true, "description": null})",
                   "invalid type: null, expected a string"},
        RecordCase{"EnvValueNotText", R"({"name": "t", "skip_approval": true, "env": {"A": 1}})",
                   "invalid type: integer `1`, expected a string"},
        RecordCase{"ArgNotText", R"({"name": "t", "skip_approval": true, "args": ["a", 2]})",
                   "invalid type: integer `2`, expected a string"},
        RecordCase{"FlagAsText", R"({"name": "t", "skip_approval": "yes"})",
                   R"(invalid type: string "yes", expected a boolean)"},
        RecordCase{"Positional", R"(["t", "d", true])",
                   R"({"name":"t","description":"d","skip_approval":true,"path":null,"args":[],)"
                   R"("pass_args":false,"env":{},"cwd":null})"},
        RecordCase{"PositionalNameOnly", R"(["t"])",
                   "invalid length 2, expected struct ToolDef with 8 elements"},
        RecordCase{"PositionalEmpty", "[]",
                   "invalid length 0, expected struct ToolDef with 8 elements"},
        RecordCase{"PositionalTooLong", R"(["t", "", true, null, [], false, {}, null, 1])",
                   "trailing characters", "invalid length 9, expected fewer elements in array"},
        RecordCase{"NotARecord", R"("t")", R"(invalid type: string "t", expected struct ToolDef)"}),
    [](const testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

json::JsonResult<PreUseHook> hook_text(std::string_view text) {
  return json::from_text<PreUseHook>(text);
}
json::JsonResult<PreUseHook> hook_value(const nlohmann::json& value) {
  return read_pre_use_hook(value);
}

TEST(PreUseHookReading, RequiresBothFieldsInOrder) {
  // Neither field has a default. An empty object names regex, the first of the two, and an array
  // with one element fails with its own length.
  const RecordCase cases[] = {
      {"Whole", R"({"regex": "rm", "application": "deny"})",
       R"({"regex":"rm","application":"deny"})"},
      {"NoApplication", R"({"regex": "rm"})", "missing field `application`"},
      {"Empty", "{}", "missing field `regex`"},
      {"PositionalShort", R"(["rm"])",
       "invalid length 1, expected struct PreUseHook with 2 elements"},
      {"Null", "null", "invalid type: null, expected struct PreUseHook"},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    check_both_forms<PreUseHook>(c, hook_value, hook_text);
  }
}

TEST(ToolRecordReading, DuplicateKeyInTextFailsWithItsPosition) {
  // The column is where the second key ends: the brace, the first pair, the comma and the blank
  // take 14 characters, and "name" with its quotes takes 6 more. Only text can show this error,
  // since a parsed value holds a key once.
  auto read = json::from_text<ToolDef>(R"({"name": "a", "name": "b", "skip_approval": true})");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "duplicate field `name` at line 1 column 20");
}

TEST(ToolRecordReading, ListFailsWithItsFirstBadElementOnly) {
  // The second element is a valid record in array form. The third fails, and the fourth, which
  // lacks its fields, is not reported. The message does not say which element it was.
  const std::string text =
      R"([{"name": "a", "skip_approval": true}, ["b", "", false], {"name": 3}, {"x": 1}])";
  auto parsed = json::parse_value(text);
  ASSERT_TRUE(parsed);
  auto list = read_tool_def_list(*parsed);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().display(), "invalid type: integer `3`, expected a string");

  // Null is not taken for an empty list, while an empty array is a valid list with no hooks.
  auto not_list = read_tool_def_list(nlohmann::json());
  ASSERT_FALSE(not_list);
  EXPECT_EQ(not_list.error().display(), "invalid type: null, expected a sequence");

  auto hooks = read_pre_use_hook_list(nlohmann::json::array());
  ASSERT_TRUE(hooks);
  EXPECT_TRUE(hooks->empty());
}

TEST(ToolRecordReading, ConsumingFormMovesTextsOut) {
  auto parsed =
      json::parse_value(R"({"name": "a long enough name to own a buffer", "skip_approval": true})");
  ASSERT_TRUE(parsed);
  // After this call the parsed value may have lost its strings, so the test looks only at the
  // record.
  auto read = read_tool_def(std::move(*parsed));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->name, "a long enough name to own a buffer");
}

TEST(ToolPayloadReading, ReadsNameAndAnyArguments) {
  struct Case {
    std::string text;
    // Payloads are read strictly to the end of the text. In the case with a stray 1 the object
    // takes 13 characters and a blank follows, so the error is at column 15. A missing name is
    // noticed at the closing brace.
    std::string want;  // name|args compact, or the error's display
  };
  const Case cases[] = {
      {R"({"name": "x"})", "x|null"},
      {R"(["x", {"a": 1}])", R"(x|{"a":1})"},
      {R"({"args": [1, "2"], "name": "x", "other": 5})", R"(x|[1,"2"])"},
      {R"({"args": {}})", "missing field `name` at line 1 column 12"},
      {R"({"name": "x"} 1)", "trailing characters at line 1 column 15"},
      {R"(["x", null, 3])", "trailing characters at line 1 column 13"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"5", "invalid type: integer `5`, expected struct ToolPayload at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_tool_payload(c.text);
    // Missing arguments and arguments given as null both show as null; the reader's result does
    // not tell them apart.
    EXPECT_EQ(read ? read->name + "|" + read->args.dump() : read.error().display(), c.want);
  }
}

// A million opening brackets: inside `args` the nesting limit stops the build; as the value of
// an unknown key they are skipped without recursion. Either way the stack is not touched.
TEST(ToolPayloadReading, DeepArgumentsFailAtTheLimitWithoutTouchingTheStack) {
  const std::string deep(1'000'000, '[');
  // The brackets are balanced, so the text is valid JSON and depth is the only thing that can make
  // it fail.
  const std::string closed = deep + std::string(1'000'000, ']');
  // A reader that called itself once per bracket would run out of this stack and crash the test.
  zor_test::run_on_small_stack([&] {
    auto in_args = read_tool_payload(R"({"name": "x", "args": )" + closed + "}");
    ASSERT_FALSE(in_args);
    EXPECT_EQ(in_args.error().message, "recursion limit exceeded");
    auto skipped = read_tool_payload(R"({"name": "x", "deep": )" + closed + "}");
    ASSERT_TRUE(skipped) << skipped.error().display();
    // The skipped value must not end up in args, which stays null as if the key were not there.
    EXPECT_TRUE(skipped->args.is_null());
  });
}

TEST(ToolRecordWriting, WritesEveryKeyInEveryForm) {
  ToolDef tool;
  // Needs three kinds of escape: a quote, a line break and a control character without a short
  // form. The Japanese letters are written as they are, in UTF-8.
  tool.name = "名前\"\n\x01";
  tool.skip_approval = true;
  tool.path = "/bin/t";
  tool.args = {"a"};
  tool.env = {{"K", "v"}};
  // Fields that were not set are still written, as an empty text, false or null, so the output
  // always has the same keys. In the indented form below one unit is two spaces: at depth 1 the
  // keys get four and the closing brace two.
  EXPECT_EQ(json::to_text(tool),
            "{\"name\":\"名前\\\"\\n\\u0001\",\"description\":\"\",\"skip_approval\":true,"
            "\"path\":\"/bin/t\",\"args\":[\"a\"],\"pass_args\":false,\"env\":{\"K\":\"v\"},"
            "\"cwd\":null}");
  // At depth 1 every line after the first is indented one unit further.
  EXPECT_EQ(json::to_text(PreUseHook{"rm", "deny"}, JsonForm::kPretty, 1),
            "{\n    \"regex\": \"rm\",\n    \"application\": \"deny\"\n  }");
  // Read back, every written record is the one written.
  auto back = json::from_text<ToolDef>(json::to_text(tool, JsonForm::kPretty, 2));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, tool);
}

}  // namespace tool_record_codec_test
}  // namespace zor_core::tools
