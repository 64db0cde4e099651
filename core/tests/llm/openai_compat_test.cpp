#include "llm/openai_compat.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "support/fake_provider_process.h"
#include "support/llm_test_helpers.h"
#include "support/log_capture.h"

namespace zor_core::llm {
namespace {

using Outcomes = std::vector<StreamOutcome>;

ChatRequest hello() { return new_chat_request({ChatMessage{Role::kUser, "hi", {}, {}}}); }

TEST(ParseRetryAfter, AcceptsOnlyWholeSeconds) {
  using std::chrono::seconds;
  EXPECT_EQ(parse_retry_after("7"), seconds(7));
  EXPECT_EQ(parse_retry_after(" +7\t"), seconds(7));
  EXPECT_EQ(parse_retry_after("0"), seconds(0));
  for (std::string_view bad :
       {"-7", "7.5", "+", "-", "", "  ", "7s", "1e3", "Wed, 21 Oct 2015 07:28:00 GMT", "7\xC2\xA0",
        "99999999999999999999"}) {
    EXPECT_EQ(parse_retry_after(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(parse_retry_after(std::nullopt), std::nullopt);
}

TEST(EndpointUrls, TrailingSlashesGoThenThePathComes) {
  EXPECT_EQ(chat_completions_url("http://h/v1"), "http://h/v1/chat/completions");
  EXPECT_EQ(chat_completions_url("http://h/v1//"), "http://h/v1/chat/completions");
  EXPECT_EQ(chat_completions_url(""), "/chat/completions");
  EXPECT_EQ(models_url("http://h/v1/"), "http://h/v1/models");
}

TEST(LlmConfigNew, DefaultPresetAndModel) {
  const LlmConfig config = llm_config_new("k");
  EXPECT_EQ(config.base_url, kDefaultBaseUrl);
  EXPECT_EQ(config.api_key, "k");
  EXPECT_EQ(config.model, "glm-5.2");
  EXPECT_TRUE(config.requires_auth);
}

class OpenAiCompatTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { provider_ = new zor_test::FakeProviderProcess(); }
  static void TearDownTestSuite() {
    delete provider_;
    provider_ = nullptr;
  }

  std::shared_ptr<OpenAiCompatClient> client(std::string base_url = {}, std::string key = "sk-1",
                                             bool auth = true, ClientOptions options = {}) {
    if (base_url.empty()) base_url = provider_->base_url();
    auto made = new_openai_client(LlmConfig{base_url, key, "glm-5.2", auth}, options);
    EXPECT_TRUE(made.has_value());
    return made.value();
  }
  void script(std::string_view json) { ASSERT_TRUE(provider_->set_script(json)); }
  nlohmann::json requests() { return provider_->requests(); }

  static zor_test::FakeProviderProcess* provider_;
};
zor_test::FakeProviderProcess* OpenAiCompatTest::provider_ = nullptr;

TEST_F(OpenAiCompatTest, StreamedReplyArrivesAsEventsInOrder) {
  script(R"({"replies": [{"events": [
      {"reasoning": "考"}, {"text": "こん"}, {"comment": "keep-alive"}, {"text": "にちは"},
      {"tool_call": {"index": 0, "id": "c1", "name": "read_file", "arguments": "{}"}},
      {"finish_reason": "stop"}, {"usage": {"prompt_tokens": 9, "total_tokens": 12}}]}]})");
  auto stream = client()->chat_stream(hello(), {});
  ASSERT_TRUE(stream.has_value()) << stream.error().display();
  EXPECT_EQ(drain(*stream.value()),
            (Outcomes{StreamEvent(ReasoningDelta{"考"}), StreamEvent(TextDelta{"こん"}),
                      StreamEvent(TextDelta{"にちは"}),
                      StreamEvent(ToolCallDelta{0, "c1", "read_file", "{}"}),
                      StreamEvent(Done{"stop", Usage{9, {}, 12, {}}})}));
  const auto got = requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["path"], "/v1/chat/completions");
  EXPECT_EQ(got[0]["headers"]["authorization"], "Bearer sk-1");
  EXPECT_EQ(got[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(got[0]["body"],
            R"({"model":"glm-5.2","messages":[{"role":"user","content":"hi"}],"stream":true,)"
            R"("stream_options":{"include_usage":true}})");
}

TEST_F(OpenAiCompatTest, WholeReplyIsReadAndConverted) {
  script(R"({"replies": [{"events": [{"text": "a"}, {"text": "b"}, {"finish_reason": "stop"}]}]})");
  auto reply = client()->chat(hello(), {});
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  EXPECT_EQ(reply.value(), (ChatResponse{"ab", "", {}, "stop"}));
  EXPECT_EQ(requests()[0]["body"],
            R"({"model":"glm-5.2","messages":[{"role":"user","content":"hi"}],"stream":false})");
}

TEST_F(OpenAiCompatTest, AuthorizationFollowsTheFlag) {
  script(R"({"replies": [{"events": [{"text": "a"}]}, {"events": [{"text": "a"}]}]})");
  ASSERT_TRUE(client({}, "sk-secret", false)->chat(hello(), {}).has_value());
  ASSERT_TRUE(client({}, "", true)->chat(hello(), {}).has_value());
  const auto got = requests();
  EXPECT_FALSE(got[0]["headers"].contains("authorization"));
  // "Bearer " with the empty key; the server trims the blank at the end.
  EXPECT_EQ(got[1]["headers"]["authorization"].get<std::string>().substr(0, 6), "Bearer");
}

TEST_F(OpenAiCompatTest, DoubleSlashAfterV1IsNormalised) {
  script(R"({"replies": [{"events": [{"text": "a"}]}]})");
  ASSERT_TRUE(client(provider_->base_url() + "//")->chat(hello(), {}).has_value());
  EXPECT_EQ(requests()[0]["path"], "/v1/chat/completions");
}

TEST_F(OpenAiCompatTest, UnsendableRequestsAreTransport) {
  script(R"({"replies": []})");
  auto empty = new_openai_client(LlmConfig{"", "k", "m", true});
  ASSERT_TRUE(empty.has_value());
  auto reply = empty.value()->chat(hello(), {});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, LlmError::Kind::kTransport) << reply.error().display();

  auto injected = client({}, "key\r\nX-Evil: 1")->chat_stream(hello(), {});
  ASSERT_FALSE(injected.has_value());
  EXPECT_EQ(injected.error().kind, LlmError::Kind::kTransport);
  EXPECT_TRUE(requests().empty());
}

TEST_F(OpenAiCompatTest, ErrorStatusesBecomeHttpWithBodyAndRetryAfter) {
  script(R"({"replies": [
      {"status": 429, "retry_after": "7", "body": "{\"error\":\"slow\"}"},
      {"status": 401, "body": "no key"},
      {"status": 500, "body": "caf\u00e9", "content_type": "text/plain; charset=ISO-8859-1"}]})");
  zor_test::LogCapture logs;
  auto limited = client()->chat(hello(), {});
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(limited.error(), LlmError::http(429, R"({"error":"slow"})", std::chrono::seconds(7)));
  auto unauthorized = client()->chat_stream(hello(), {});
  ASSERT_FALSE(unauthorized.has_value());
  EXPECT_EQ(unauthorized.error(), LlmError::http(401, "no key"));
  // The body's UTF-8 bytes read in the charset the reply names.
  EXPECT_EQ(client()->chat(hello(), {}).error(), LlmError::http(500, "cafÃ©"));
  EXPECT_EQ(logs.count(log::Level::kWarn, "llm api error"), 3u);
}

TEST_F(OpenAiCompatTest, SuccessBodiesThatDoNotReadAreDecodeOrProviderErrors) {
  script(R"({"replies": [{"body": "not json"}, {"events": [{"error": {"message": "quota"}}]}]})");
  EXPECT_EQ(client()->chat(hello(), {}).error(), LlmError::decode(std::string(kBodyDecodeFailure)));
  EXPECT_EQ(client()->chat(hello(), {}).error(), LlmError::http(200, "quota"));
}

TEST_F(OpenAiCompatTest, ConnectionCutMidStreamIsDecodeWithTransportText) {
  script(R"({"replies": [{"events": [{"text": "a"}, {"cut": true}]}]})");
  auto stream = client()->chat_stream(hello(), {});
  ASSERT_TRUE(stream.has_value());
  Outcomes got = drain(*stream.value());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], StreamOutcome(StreamEvent(TextDelta{"a"})));
  const auto& error = std::get<LlmError>(got[1]);
  EXPECT_EQ(error.kind, LlmError::Kind::kDecode);
  EXPECT_TRUE(error.text.starts_with("Transport error: ")) << error.text;
}

TEST_F(OpenAiCompatTest, StoppingMidStreamEndsTheTransfer) {
  script(R"({"replies": [{"events": [{"text": "a"}, {"stall": {"keepalive_ms": 10}}]}]})");
  auto stream = client()->chat_stream(hello(), {});
  ASSERT_TRUE(stream.has_value());
  std::stop_source stop;
  ASSERT_TRUE(stream.value()->next(stop.get_token()).has_value());
  std::jthread stopper([&] { stop.request_stop(); });
  EXPECT_EQ(stream.value()->next(stop.get_token()), std::nullopt);
  // The provider saw the client go away while the stream object still lives.
  EXPECT_TRUE(provider_->wait_closed(1));
}

TEST_F(OpenAiCompatTest, SilentWholeReplyEndsAtTheIdleLimit) {
  script(R"({"replies": [{"events": [{"text": "a"}, {"stall": true}]}]})");
  ClientOptions options;
  options.whole_reply_idle = std::chrono::milliseconds(200);
  auto reply = client({}, "k", true, options)->chat(hello(), {});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), idle_timeout_error(options.whole_reply_idle));
}

TEST_F(OpenAiCompatTest, FetchModelsListsIdsInReplyOrder) {
  script(R"({"models": ["b-model", "a-model"]})");
  EXPECT_EQ(client()->fetch_models().value(), (std::vector<std::string>{"b-model", "a-model"}));
  EXPECT_EQ(requests()[0]["path"], "/v1/models");
  EXPECT_EQ(requests()[0]["headers"]["authorization"], "Bearer sk-1");
  script(R"({"models": {"status": 200, "body": "{\"data\":[]}"}})");
  EXPECT_TRUE(client()->fetch_models().value().empty());
  script(R"({"models": {"status": 200, "body": "{\"object\":\"list\"}"}})");
  EXPECT_EQ(client()->fetch_models().error(), LlmError::decode(std::string(kBodyDecodeFailure)));
  script(R"({"models": {"status": 403, "body": "denied"}})");
  EXPECT_EQ(client()->fetch_models().error(), LlmError::http(403, "denied"));
}

TEST_F(OpenAiCompatTest, TheKeyIsNeverLogged) {
  script(R"({"replies": [{"events": [{"text": "a"}]}, {"status": 500, "body": "x"}]})");
  zor_test::LogCapture logs;
  ASSERT_TRUE(client({}, "sk-very-secret")->chat(hello(), {}).has_value());
  ASSERT_FALSE(client({}, "sk-very-secret")->chat(hello(), {}).has_value());
  ASSERT_GE(logs.count(log::Level::kDebug, "llm_context_ready"), 2u);
  for (const log::Event& event : logs.events()) {
    EXPECT_EQ(log::format_line(event).find("sk-very-secret"), std::string::npos)
        << log::format_line(event);
  }
}

}  // namespace
}  // namespace zor_core::llm
