/*
 * Checks how a provider's non-streaming JSON reply becomes either a ChatResponse or an LlmError.
 * Bodies go through two stages, strict reading into a wire structure and then conversion, and both
 * outcomes meet in one result type. Success tests look at single fields, while the error table
 * compares whole LlmError values, message text included. The last test calls the error text
 * builder directly, without any JSON.
 */
#include "llm/wire_reply.h"

#include <gtest/gtest.h>

#include <ostream>

#include "support/llm_test_helpers.h"

namespace zor_core::llm {
namespace wire_reply_test {

// Joins the two stages: a reading failure is wrapped as a decode error and ends here, while a body
// that was read is moved into the conversion, which can still fail with its own error.
LlmResult<ChatResponse> convert(std::string_view body) {
  auto wire = read_wire_response(body);
  if (!wire) return LlmError::decode(wire.error());
  return into_chat_response(std::move(wire).value());
}

// Null content turns into an empty string, and the second choice is ignored. Tool calls with
// missing parts are kept with empty strings, so three entries in give three out, in the same
// order.
TEST(IntoChatResponse, TakesTheFirstChoiceAsReceived) {
  auto reply = convert(R"({"id":"x","usage":{"prompt_tokens":1},"choices":[
      {"index":0,"message":{"role":"assistant","content":null,"reasoning_content":"考え",
        "tool_calls":[{"id":"c1","type":"function","function":{"name":"read_file","arguments":"{}"}},
                      {"type":"function"},
                      {"id":"c3","function":{}}]},
       "finish_reason":"tool_calls"},
      {"message":{"content":"second"}}]})");
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  EXPECT_EQ(reply->content, "");
  EXPECT_EQ(reply->reasoning, "考え");
  EXPECT_EQ(reply->tool_calls,
            (std::vector<ToolCall>{{"c1", "read_file", "{}"}, {"", "", ""}, {"c3", "", ""}}));
  EXPECT_EQ(reply->finish_reason, "tool_calls");
}

// reasoning is a fallback: when both keys are present, reasoning_content wins and the two are not
// joined.
TEST(IntoChatResponse, ReasoningFieldIsTakenOnlyWithoutReasoningContent) {
  EXPECT_EQ(convert(R"({"choices":[{"message":{"reasoning":"r"}}]})")->reasoning, "r");
  EXPECT_EQ(
      convert(R"({"choices":[{"message":{"reasoning_content":"a","reasoning":"b"}}]})")->reasoning,
      "a");
}

// want holds the complete error, so a change in wording or column number fails the row.
struct ReplyCase {
  const char* name;
  std::string body;
  LlmError want;
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ReplyErrorTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyErrorTest, GivesTheError) {
  auto reply = convert(GetParam().body);
  // Must be an ASSERT: it leaves the test when a value came back, before error() is read on a
  // result that has none.
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), GetParam().want);
}

// An error object beats choices and is reported with status 200, but a null error counts as
// absent. Columns count from 1 and mark where reading stopped: in {"choices":[{}]} column 14 is
// the brace closing the choice, and in the duplicate_key row column 23 is the closing quote of the
// second key. For arguments_as_object, column 63 is the colon just before the unexpected brace.
// These bodies are therefore sensitive to any added space.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyErrorTest,
    testing::Values(
        ReplyCase{"error_wins_over_choices",
                  R"({"choices":[{"message":{"content":"x"}}],"error":{"message":" busy "}})",
                  LlmError::http(200, "busy")},
        ReplyCase{"empty_error_object", R"({"error":{}})",
                  LlmError::http(200, "プロバイダが詳細のないエラーを返しました")},
        ReplyCase{"error_null_and_no_choices", R"({"error":null})", LlmError::empty_response()},
        ReplyCase{"choices_empty", R"({"choices":[]})", LlmError::empty_response()},
        ReplyCase{"choices_null", R"({"choices":null})", LlmError::empty_response()},
        ReplyCase{"choices_missing", R"({})", LlmError::empty_response()},
        ReplyCase{"choice_without_message", R"({"choices":[{}]})",
                  LlmError::decode("missing field `message` at line 1 column 14")},
        ReplyCase{"message_null", R"({"choices":[{"message":null}]})",
                  LlmError::decode(
                      "invalid type: null, expected struct WireRespMessage at line 1 column 27")},
        ReplyCase{"tool_call_id_null", R"({"choices":[{"message":{"tool_calls":[{"id":null}]}}]})",
                  LlmError::decode("invalid type: null, expected a string at line 1 column 48")},
        ReplyCase{"arguments_as_object",
                  R"({"choices":[{"message":{"tool_calls":[{"function":{"arguments":{}}}]}}]})",
                  LlmError::decode("invalid type: map, expected a string at line 1 column 63")},
        ReplyCase{"numeric_code", R"({"error":{"code":502,"message":"upstream down"}})",
                  LlmError::http(200, "upstream down / code=502")},
        ReplyCase{"code_neither_string_nor_number", R"({"error":{"code":true}})",
                  LlmError::decode("invalid type: boolean `true`, expected a string or a number "
                                   "at line 1 column 21")},
        ReplyCase{"duplicate_key", R"({"choices":[],"choices":[]})",
                  LlmError::decode("duplicate field `choices` at line 1 column 23")},
        ReplyCase{"trailing_value", R"({} {})",
                  LlmError::decode("trailing characters at line 1 column 4")}),
    [](const auto& info) { return std::string(info.param.name); });

// Blank parts are dropped together with their separator, so a blank message leaves no leading " /
// ". The message is trimmed, ideographic space included, whereas the type keeps its spaces, as
// "type= spaced " shows. With nothing left, a fixed fallback sentence is used.
TEST(ProviderErrorText, JoinsTheNonBlankParts) {
  // The arguments fill WireError by position, so their order must follow its fields.
  auto text = [](std::optional<std::string> message, std::optional<std::string> type,
                 std::optional<std::string> code) {
    return provider_error_text(WireError{std::move(message), std::move(type), std::move(code)});
  };
  EXPECT_EQ(text("\u3000上限です ", "rate_limit", "429"), "上限です / type=rate_limit / code=429");
  EXPECT_EQ(text("only", {}, {}), "only");
  EXPECT_EQ(text("   ", " spaced ", {}), "type= spaced ");
  EXPECT_EQ(text({}, "", " "), "プロバイダが詳細のないエラーを返しました");
}

}  // namespace wire_reply_test
}  // namespace zor_core::llm
