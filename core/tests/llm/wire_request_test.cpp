/*
 * Checks the exact JSON text sent for a chat request. Each wire test builds a ChatRequest, passes
 * it through the build and write steps, and compares the resulting string, so key order, escaping
 * and omitted keys are all pinned. Most compare the whole body; the schema test searches for one
 * fragment.
 */
#include "llm/wire_request.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zor_core::llm {
namespace wire_request_test {

ChatMessage user(std::string text) { return ChatMessage{Role::kUser, std::move(text), {}, {}}; }

// The model name is fixed here, which is why "glm-5.2" opens the expected bodies.
std::string body(const ChatRequest& request, bool streaming) {
  return write_wire_request(build_wire_request(request, "glm-5.2", streaming));
}

// The three optional settings start unset, and that is what keeps their keys out of the plain body
// below.
TEST(NewChatRequest, HasOnlyTheMessages) {
  ChatRequest request = new_chat_request({user("hi")});
  EXPECT_EQ(request.messages.size(), 1u);
  EXPECT_TRUE(request.tools.empty());
  EXPECT_FALSE(request.max_tokens);
  EXPECT_FALSE(request.temperature);
  EXPECT_FALSE(request.reasoning);
}

TEST(WireRequest, PlainRequestCarriesModelMessagesAndStream) {
  ChatRequest request = new_chat_request({user("こんにちは")});
  EXPECT_EQ(body(request, false),
            R"({"model":"glm-5.2","messages":[{"role":"user","content":"こんにちは"}],)"
            R"("stream":false})");
  // stream_options appears only when streaming; with false the key is left out rather than written
  // as null.
  EXPECT_EQ(body(request, true),
            R"({"model":"glm-5.2","messages":[{"role":"user","content":"こんにちは"}],)"
            R"("stream":true,"stream_options":{"include_usage":true}})");
}

// max_tokens and temperature come before stream, tools and thinking after it. 0.7f must print as
// 0.7; widened to double first, it would show as 0.699999988. The empty description is still
// written.
TEST(WireRequest, OptionalKeysInWireOrder) {
  ChatRequest request = new_chat_request({});
  request.max_tokens = 4096;
  request.temperature = 0.7f;
  request.reasoning = true;
  request.tools.push_back(ToolSpec{"read_file", "", nlohmann::json::object()});
  EXPECT_EQ(body(request, true),
            R"({"model":"glm-5.2","messages":[],"max_tokens":4096,"temperature":0.7,)"
            R"("stream":true,"stream_options":{"include_usage":true},)"
            R"("tools":[{"type":"function","function":{"name":"read_file","description":"",)"
            R"("parameters":{}}}],"thinking":{"type":"enabled"}})");
}

// JSON has no NaN, so a set but non-finite temperature is written as null, unlike an unset one,
// whose key is absent.
TEST(WireRequest, NonFiniteTemperatureIsNull) {
  ChatRequest request = new_chat_request({});
  request.temperature = std::nanf("");
  EXPECT_EQ(body(request, false),
            R"({"model":"glm-5.2","messages":[],"temperature":null,"stream":false})");
}

TEST(WireRequest, ToolRoundMessages) {
  ChatMessage assistant{Role::kAssistant, "", {{"call_1", "read_file", R"({"path":"/a"})"}}, {}};
  ChatMessage tool{Role::kTool, "内容\n\"x\"\\\t\x01", {}, "call_1"};
  ChatMessage system{Role::kSystem, "sys", {}, {}};
  EXPECT_EQ(body(new_chat_request({system, assistant, tool}), false),
            R"({"model":"glm-5.2","messages":[{"role":"system","content":"sys"},)"
            R"({"role":"assistant","content":"","tool_calls":[{"id":"call_1","type":"function",)"
            R"("function":{"name":"read_file","arguments":"{\"path\":\"/a\"}"}}]},)"
            R"({"role":"tool","content":"内容\n\"x\"\\\t\u0001","tool_call_id":"call_1"}],)"
            R"("stream":false})");
}

// nlohmann::json keeps object keys sorted, so type, set first, comes out last after properties and
// required.
TEST(WireRequest, SchemaKeysComeOutInByteOrder) {
  nlohmann::json schema;
  schema["type"] = "object";
  schema["properties"] = {{"path", {{"type", "string"}, {"description", "パス"}}}};
  schema["required"] = {"path"};
  ChatRequest request = new_chat_request({});
  request.tools.push_back(ToolSpec{"t", "d", schema});
  EXPECT_NE(body(request, false)
                .find(R"("parameters":{"properties":{"path":{"description":"パス",)"
                      R"("type":"string"}},"required":["path"],"type":"object"})"),
            std::string::npos);
}

// The stray byte 0xFF becomes U+FFFD, bytes EF BF BD, instead of failing the write. Those bytes
// sit in an ordinary literal because raw strings don't process escapes.
TEST(WireRequest, InvalidUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(body(new_chat_request({user("a\xff")}), false),
            R"({"model":"glm-5.2","messages":[{"role":"user","content":"a)"
            "\xEF\xBF\xBD"
            R"("}],"stream":false})");
}

}  // namespace wire_request_test
}  // namespace zor_core::llm
