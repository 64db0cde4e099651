#include "support/fake_llm_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/llm_test_helpers.h"

namespace zor_core::llm {
namespace fake_llm_client_test {

using Outcomes = std::vector<StreamOutcome>;

ChatRequest hello() { return new_chat_request({ChatMessage{Role::kUser, "hi", {}, {}}}); }

// The tool call's arguments come in two fragments, {"p and ":1}, and only the first carries the id
// and name. A stream must pass them on as two deltas, while a whole reply must join them to
// {"p":1}.
constexpr std::string_view kScript = R"({"replies": [
  {"events": [{"reasoning": "r"}, {"text": "a"},
              {"tool_call": {"index": 0, "id": "c1", "name": "read_file", "arguments": "{\"p"}},
              {"tool_call": {"index": 0, "arguments": "\":1}"}},
              {"finish_reason": "tool_calls"},
              {"usage": {"prompt_tokens": 3, "completion_tokens": 2, "total_tokens": 5,
                         "cached_tokens": 1}}]},
  {"status": 429, "retry_after": "7", "body": "slow down"},
  {"events": [{"text": "x"}, {"cut": true}]}
]})";

TEST(FakeLlmClient, StreamsTheScriptedEventsThroughTheRealReader) {
  auto client = zor_test::FakeLlmClient::from_script(kScript);
  auto stream = client->chat_stream(hello(), {});
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(drain(*stream.value()),
            (Outcomes{StreamEvent(ReasoningDelta{"r"}), StreamEvent(TextDelta{"a"}),
                      StreamEvent(ToolCallDelta{0, "c1", "read_file", "{\"p"}),
                      StreamEvent(ToolCallDelta{0, {}, {}, "\":1}"}),
                      StreamEvent(Done{"tool_calls", Usage{3, 2, 5, 1}})}));

  auto limited = client->chat_stream(hello(), {});
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(limited.error(), LlmError::http(429, "slow down", std::chrono::seconds(7)));

  auto cut = client->chat_stream(hello(), {});
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(drain(*cut.value()),
            (Outcomes{StreamEvent(TextDelta{"x"}),
                      LlmError::transport("Transport error: connection cut")}));

  // The three replies are used up, so a fourth call fails as a transport error; it is still
  // recorded, which makes four requests below.
  EXPECT_EQ(client->chat_stream(hello(), {}).error(),
            LlmError::transport(std::string(zor_test::kNoReplyLeft)));
  const auto requests = client->requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_TRUE(requests[0].stream);
  EXPECT_EQ(requests[0].request.messages[0].content, "hi");
}

TEST(FakeLlmClient, WholeReplyFoldsTheEvents) {
  auto client = zor_test::FakeLlmClient::from_script(kScript);
  auto reply = client->chat(hello(), {});
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  EXPECT_EQ(reply.value(),
            (ChatResponse{"a", "r", {{"c1", "read_file", "{\"p\":1}"}}, "tool_calls"}));
  EXPECT_FALSE(client->requests()[0].stream);
}

TEST(FakeLlmClient, StallEndsWhenStopped) {
  auto client = zor_test::FakeLlmClient::from_script(
      R"({"replies": [{"events": [{"text": "a"}, {"stall": true}]}]})");
  auto stream = client->chat_stream(hello(), {});
  ASSERT_TRUE(stream.has_value());
  std::stop_source stop;
  auto first = stream.value()->next(stop.get_token());
  ASSERT_TRUE(first.has_value());
  // The stop may come before or during the second next(); both must end it with std::nullopt. The
  // thread is declared after the stop source, so it is joined before the source goes.
  std::jthread stopper([&] { stop.request_stop(); });
  EXPECT_EQ(stream.value()->next(stop.get_token()), std::nullopt);
}

}  // namespace fake_llm_client_test
}  // namespace zor_core::llm
