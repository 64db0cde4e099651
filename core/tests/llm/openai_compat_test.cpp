/*
 * Runs the OpenAI-compatible client against real HTTP servers and checks both what it sends and
 * what it makes of the answers. Most tests hand a JSON script to a provider process shared by the
 * suite, make calls through a fresh client, and compare the drained events or the error, then
 * often the requests the provider recorded. Timeouts run on a manual clock, so that minutes of
 * silence cost no real time. The last test uses an independent Node server instead, started as a
 * child process on a loopback port.
 */
#include "llm/openai_compat.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <thread>

#include "llm/idle_watch.h"
#include "llm/stream.h"
#include "provider_control.h"
#include "support/fake_provider_process.h"
#include "support/llm_test_helpers.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

// POSIX leaves this declaration to the program; the spawned Node server is given the test's own
// environment through it.
extern char** environ;

namespace zor_core::llm {
namespace openai_compat_test {

using Outcomes = std::vector<StreamOutcome>;

ChatRequest hello() { return new_chat_request({ChatMessage{Role::kUser, "hi", {}, {}}}); }

// Only a count of seconds is taken; the HTTP date form, fractions and signs other than a plus give
// no value.
TEST(ParseRetryAfter, AcceptsOnlyWholeSeconds) {
  using std::chrono::seconds;
  EXPECT_EQ(parse_retry_after("7"), seconds(7));
  EXPECT_EQ(parse_retry_after(" +7\t"), seconds(7));
  EXPECT_EQ(parse_retry_after("0"), seconds(0));
  // The twenty-digit number is above the largest 64-bit value, so it has to be dropped and not
  // wrap round to some other wait. The bytes C2 A0 are a non-breaking space in UTF-8, which is not
  // trimmed as the blank and the tab above are.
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
  // An empty base is not refused here; the result has no host, and the call that uses it fails
  // later as a transport error.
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

// Starting a process for every test would be slow, so one provider serves a whole suite. Each test
// calls script() before its calls, and checks such as requests()[0] or a size of 1 rely on the
// record starting afresh with the new script.
class OpenAiCompatTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { provider_ = new zor_test::FakeProviderProcess(); }
  // The derived parameterised suites use the same static pointer and run their own set-up and
  // tear-down, so it is cleared here for the next suite to fill.
  static void TearDownTestSuite() {
    delete provider_;
    provider_ = nullptr;
  }

  // An empty base_url stands for the shared provider's address, so a test of a really empty URL
  // has to call new_openai_client itself. The check is EXPECT because gtest's ASSERT macros cannot
  // be used in a function that returns a value.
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
  // The comment line between the two texts must leave no trace among the events. The usage names
  // no completion or cached tokens, and those fields keep their default values in the final Done.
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
  // The body is recorded as text, so this pins the order of the keys and the absence of options
  // that were not set. Usage is asked for with stream_options only when streaming; the whole-reply
  // test expects a body without it.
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

// The flag decides, not the key: a key with the flag off sends no header at all, and an empty key
// with the flag on still sends the scheme.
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
  // Made without the fixture's helper, which would replace the empty URL. The client can be
  // created; the failure comes with the first call.
  auto empty = new_openai_client(LlmConfig{"", "k", "m", true});
  ASSERT_TRUE(empty.has_value());
  auto reply = empty.value()->chat(hello(), {});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, LlmError::Kind::kTransport) << reply.error().display();

  // The line break in the key would start a header line of its own, so the call has to fail before
  // anything is sent. The empty request list below covers this call and the one before it.
  auto injected = client({}, "key\r\nX-Evil: 1")->chat_stream(hello(), {});
  ASSERT_FALSE(injected.has_value());
  EXPECT_EQ(injected.error().kind, LlmError::Kind::kTransport);
  EXPECT_TRUE(requests().empty());
}

// The é of the last reply travels as the two bytes C3 A9; ISO-8859-1 reads each byte as a
// character, which gives Ã and ©. A client that ignored the charset would return "café" and fail
// the comparison.
TEST_F(OpenAiCompatTest, ErrorStatusesBecomeHttpWithBodyAndRetryAfter) {
  script(R"({"replies": [
      {"status": 429, "retry_after": "7", "body": "{\"error\":\"slow\"}"},
      {"status": 401, "body": "no key"},
      {"status": 500, "body": "caf\u00e9", "content_type": "text/plain; charset=ISO-8859-1"}]})");
  // Captures from here on, so the three failing calls below must account for exactly three
  // warnings, one per error status and none doubled.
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
  // A success status with an error object in its body is a provider error that keeps the status
  // 200, so it does not count as retryable; a body that is not JSON is a decode error instead.
  EXPECT_EQ(client()->chat(hello(), {}).error(), LlmError::http(200, "quota"));
}

TEST_F(OpenAiCompatTest, ChunkedBodyCutByTheNetworkIsRetryableTransport) {
  script(R"({"replies": [{"events": [{"text": "a"}, {"cut": true}]}]})");
  auto stream = client()->chat_stream(hello(), {});
  ASSERT_TRUE(stream.has_value());
  Outcomes got = drain(*stream.value());
  // Must stop the test on a mismatch, since both elements are indexed below. The text read before
  // the cut is still delivered, and the error follows it as the last outcome.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], StreamOutcome(StreamEvent(TextDelta{"a"})));
  const auto& error = std::get<LlmError>(got[1]);
  EXPECT_EQ(error.kind, LlmError::Kind::kTransport);
  EXPECT_TRUE(error.retryable());
  // Only the prefix is fixed, because the rest of the text comes from the real network failure.
  EXPECT_TRUE(error.text.starts_with("Transport error: ")) << error.text;
}

struct EarlyEndCase {
  const char* name;
  std::string script;
  Outcomes want;
};
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of the type;
// it makes a failing case show its name instead of a dump of the struct.
void PrintTo(const EarlyEndCase& c, std::ostream* os) { *os << c.name; }

// A transport error, so that a reply which merely stopped can be asked for again; the test checks
// retryable() for each case that ends with it.
const StreamOutcome kEndedEarly = LlmError::transport(std::string(kStreamEndedEarlyText));

class StreamEndTest : public OpenAiCompatTest, public testing::WithParamInterface<EarlyEndCase> {};

// Bodies that end properly at the HTTP level (the last chunk, or the close of a body without
// length) but before "[DONE]".
TEST_P(StreamEndTest, WholeOnlyWithAFinishReason) {
  script(GetParam().script);
  auto stream = client()->chat_stream(hello(), {});
  ASSERT_TRUE(stream.has_value()) << stream.error().display();
  const Outcomes got = drain(*stream.value());
  EXPECT_EQ(got, GetParam().want);
  // Nothing whole reaches a tool round when the reply did not end.
  if (std::holds_alternative<LlmError>(got.back())) {
    EXPECT_TRUE(std::get<LlmError>(got.back()).retryable());
  }
}

// A finish reason or "[DONE]" is each enough to end a reply with Done: with only "[DONE]" the
// finish reason stays empty. With neither, the deltas already read are still delivered and
// kEndedEarly follows, as with the arguments that break off after "/tmp/a. The names become part
// of the test names, where gtest takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Bodies, StreamEndTest,
    testing::Values(
        EarlyEndCase{"chunked_text",
                     R"({"replies": [{"done": false, "events": [{"text": "途中"}]}]})",
                     {StreamEvent(TextDelta{"途中"}), kEndedEarly}},
        EarlyEndCase{"close_delimited_half_tool_call",
                     R"({"replies": [{"done": false, "framing": "close", "events": [
                         {"tool_call": {"index": 0, "id": "c1", "name": "write_file",
                                        "arguments": "{\"path\": \"/tmp/a"}}]}]})",
                     {StreamEvent(ToolCallDelta{0, "c1", "write_file", "{\"path\": \"/tmp/a"}),
                      kEndedEarly}},
        EarlyEndCase{"close_delimited_with_finish_reason",
                     R"({"replies": [{"done": false, "framing": "close", "events": [
                         {"text": "全部"}, {"finish_reason": "stop"}]}]})",
                     {StreamEvent(TextDelta{"全部"}), StreamEvent(Done{"stop", {}})}},
        EarlyEndCase{"close_delimited_with_done",
                     R"({"replies": [{"framing": "close", "events": [{"text": "全部"}]}]})",
                     {StreamEvent(TextDelta{"全部"}), StreamEvent(Done{{}, {}})}}),
    [](const auto& info) { return std::string(info.param.name); });

// A reply to a streaming request that did not come as text/event-stream, and how it must be read
// all the same.
struct NotAStreamCase {
  const char* name;
  std::string script;
  LlmResult<Outcomes> want;  // the events, or the error of chat_stream itself
};
void PrintTo(const NotAStreamCase& c, std::ostream* os) { *os << c.name; }

class NotAStreamTest : public OpenAiCompatTest,
                       public testing::WithParamInterface<NotAStreamCase> {};

TEST_P(NotAStreamTest, IsReadByItsContentType) {
  script(GetParam().script);
  auto stream = client()->chat_stream(hello(), {});
  const auto& want = GetParam().want;
  // These cases fail before there is a stream: the error is the result of chat_stream, not an
  // outcome that drain would return.
  if (!want) {
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error(), want.error());
    return;
  }
  ASSERT_TRUE(stream.has_value()) << stream.error().display();
  EXPECT_EQ(drain(*stream.value()), want.value());
}

// JSON is read whole: an error object becomes an http error with its code added to the text, and a
// complete reply is turned into the events a stream would have given, in the order reasoning,
// text, tool calls, Done. Plain text counts as a stream only if it starts with event lines, after
// an optional byte order mark and blank lines; the "data:" in the middle of "Bad Gateway: data:
// none" does not make it one. Other pages give a decode error that names the content type and
// quotes the body.
INSTANTIATE_TEST_SUITE_P(
    Bodies, NotAStreamTest,
    testing::Values(
        NotAStreamCase{"json_error_with_numeric_code",
                       R"({"replies": [{"content_type": "application/json",
                "body": "{\"error\":{\"code\":502,\"message\":\"upstream unavailable\"}}"}]})",
                       LlmError::http(200, "upstream unavailable / code=502")},
        NotAStreamCase{"json_whole_reply",
                       R"({"replies": [{"content_type": "application/json; charset=utf-8",
                "body": "{\"choices\":[{\"message\":{\"content\":\"答え\",\"reasoning\":\"考\",\"tool_calls\":[{\"id\":\"c\",\"function\":{\"name\":\"f\",\"arguments\":\"{}\"}}]},\"finish_reason\":\"tool_calls\"}]}"}]})",
                       Outcomes{StreamEvent(ReasoningDelta{"考"}), StreamEvent(TextDelta{"答え"}),
                                StreamEvent(ToolCallDelta{0, "c", "f", "{}"}),
                                StreamEvent(Done{"tool_calls", {}})}},
        NotAStreamCase{"json_whole_reply_keeps_its_usage",
                       R"({"replies": [{"content_type": "application/json",
                "body": "{\"choices\":[{\"message\":{\"content\":\"答え\"},\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":3,\"total_tokens\":12,\"prompt_tokens_details\":{\"cached_tokens\":4}}}"}]})",
                       Outcomes{StreamEvent(TextDelta{"答え"}),
                                StreamEvent(Done{"stop", Usage{9, 3, 12, 4}})}},
        // As openai-mock-api sends its streams.
        NotAStreamCase{"events_under_text_plain",
                       R"({"replies": [{"content_type": "text/plain; charset=utf-8",
                "body": "\ufeff\ndata: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\ndata: [DONE]\n\n"}]})",
                       Outcomes{StreamEvent(TextDelta{"x"}), StreamEvent(Done{{}, {}})}},
        NotAStreamCase{"plain_page_from_a_proxy",
                       R"({"replies": [{"content_type": "text/plain",
                "body": "Bad Gateway: data: none"}]})",
                       LlmError::decode("the reply is not an event stream (text/plain): "
                                        "Bad Gateway: data: none")},
        NotAStreamCase{"html_from_a_proxy",
                       R"({"replies": [{"content_type": "text/html",
                "body": "<html><body>Proxy login required</body></html>"}]})",
                       LlmError::decode("the reply is not an event stream (text/html): "
                                        "<html><body>Proxy login required</body></html>")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenAiCompatTest, StoppingMidStreamEndsTheTransfer) {
  // Keep-alives go on every 10 ms during the stall, so bytes arrive but no event does; the second
  // next() can end only through the stop, not through silence.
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

// A provider that takes the request and never answers: every kind of call ends at the limit.
TEST_F(OpenAiCompatTest, StallBeforeTheHeadEndsAtTheIdleLimit) {
  // Declared before the client, which holds a pointer to it through the options, so that it
  // outlives the client.
  zor_test::ManualClock clock;
  ClientOptions options;
  options.idle_limit = std::chrono::seconds(60);
  options.clock = &clock;
  auto bare = client({}, "k", true, options);
  using Call = std::function<LlmError()>;
  const std::vector<std::pair<const char*, Call>> calls = {
      {"chat_stream", [&] { return bare->chat_stream(hello(), {}).error(); }},
      {"chat", [&] { return bare->chat(hello(), {}).error(); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    // The reply is held back for 110 seconds of real time, far beyond the run of the test, so the
    // error has to come from the 60 second limit on the manual clock.
    script(R"({"replies": [{"delay_ms": 110000, "events": [{"text": "late"}]}]})");
    std::future<LlmError> error = std::async(std::launch::async, call);
    // The clock may move only once the provider has the request; moved earlier, the 61 seconds
    // could pass before the call has begun to count its silence.
    ASSERT_TRUE(zor_test::wait_requests(*provider_));
    clock.advance(std::chrono::seconds(61));
    EXPECT_EQ(error.get(), idle_timeout_error(options.idle_limit));
  }
}

// Keep-alive comments while the model thinks, for longer than the limit: bytes are activity.
TEST_F(OpenAiCompatTest, KeepAlivesPastTheLimitThenTheAnswerArrives) {
  // Five gates, one for each step of the loop below; the provider holds back the rest of the reply
  // at each gate until it is released.
  script(R"({"replies": [{"events": [
      {"comment": "ka"}, {"gate": true}, {"comment": "ka"}, {"gate": true},
      {"comment": "ka"}, {"gate": true}, {"comment": "ka"}, {"gate": true},
      {"comment": "ka"}, {"gate": true}, {"text": "answer"}, {"finish_reason": "stop"}]}]})");
  zor_test::ManualClock clock;
  ClientOptions options;
  options.idle_limit = std::chrono::seconds(3);
  options.clock = &clock;
  auto stream = client({}, "k", true, options)->chat_stream(hello(), {});
  ASSERT_TRUE(stream.has_value()) << stream.error().display();
  // Reading happens on another thread because next() blocks at every gate while this thread moves
  // the clock and opens the gates.
  std::future<Outcomes> got =
      std::async(std::launch::async, [&] { return drain(*stream.value()); });
  // Five steps of one second add up to 5 against a limit of 3, but each step lets new bytes out.
  // If only events counted as activity, the limit would be reached before the answer.
  for (int second = 0; second < 5; ++second) {
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(zor_test::release_gate(*provider_));
  }
  EXPECT_EQ(got.get(), (Outcomes{StreamEvent(TextDelta{"answer"}), StreamEvent(Done{"stop", {}})}));
}

// The ids are given as b before a, so a sorted list would fail. An empty "data" is a valid empty
// list, while a reply without "data" is a decode error.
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
  // The second reply is a 500, so that the lines written for a failed call are searched for the
  // key as well.
  script(R"({"replies": [{"events": [{"text": "a"}]}, {"status": 500, "body": "x"}]})");
  zor_test::LogCapture logs;
  ASSERT_TRUE(client({}, "sk-very-secret")->chat(hello(), {}).has_value());
  ASSERT_FALSE(client({}, "sk-very-secret")->chat(hello(), {}).has_value());
  // Guards the loop below against passing on nothing: the debug lines that describe the two
  // requests must really have been captured.
  ASSERT_GE(logs.count(log::Level::kDebug, "llm_context_ready"), 2u);
  for (const log::Event& event : logs.events()) {
    EXPECT_EQ(log::format_line(event).find("sk-very-secret"), std::string::npos)
        << log::format_line(event);
  }
}

// A long conversation is megabytes of request; its log line says what the request holds in a
// few hundred bytes: counts by role, sizes, and the head of the last message only.
TEST_F(OpenAiCompatTest, TheRequestIsLoggedAsASummaryNotMessageByMessage) {
  script(R"({"replies": [{"events": [{"text": "a"}]}]})");
  std::vector<ChatMessage> messages{ChatMessage{Role::kSystem, "you are an agent", {}, {}}};
  const std::string page(1000, 'x');
  // With the system message before and the question after, 500 rounds of three make 1 + 1500 + 1 =
  // 1502 messages, 501 of them from the user.
  for (int i = 0; i < 500; ++i) {
    messages.push_back(ChatMessage{Role::kUser, "question " + page, {}, {}});
    messages.push_back(ChatMessage{Role::kAssistant, "", {ToolCall{"c", "read_file", "{}"}}, {}});
    messages.push_back(ChatMessage{Role::kTool, "answer " + page, {}, "c"});
  }
  messages.push_back(ChatMessage{Role::kUser, std::string(150, 'q') + "最後の行", {}, {}});
  ChatRequest request = new_chat_request(messages);
  request.tools.push_back(ToolSpec{"read_file", "reads", nlohmann::json::object()});
  zor_test::LogCapture logs;
  auto stream = client()->chat_stream(request, {});
  ASSERT_TRUE(stream.has_value()) << stream.error().display();
  std::vector<log::Event> ready;
  for (const log::Event& event : logs.events()) {
    if (event.message == "llm_context_ready") ready.push_back(event);
  }
  ASSERT_EQ(ready.size(), 1u);
  std::map<std::string, std::string> fields;
  // Reading a missing name through operator[] adds it with an empty value, so the check that there
  // is no "messages" field uses count() instead.
  for (const log::Field& field : ready[0].fields) fields[field.name] = field.value;
  EXPECT_EQ(fields["message_count"], "1502");
  EXPECT_EQ(fields["tool_count"], "1");
  EXPECT_EQ(fields["roles"], "system=1 user=501 assistant=500 tool=500");
  // Bytes of content, not characters: 16 for the system text; per round 9 + 1000 for the question,
  // 1 + 9 + 2 for the tool call's id, name and arguments, and 7 + 1000 for the answer; then 150
  // for the q's and 12 for four Japanese characters of three bytes each.
  EXPECT_EQ(fields["message_bytes"],
            std::to_string(16 + 500 * (1009 + 1 + 9 + 2 + 1007) + 150 + 12));
  EXPECT_EQ(fields["body_bytes"], std::to_string(requests()[0]["body"].get<std::string>().size()));
  EXPECT_EQ(fields["last_role"], "user");
  // The last message starts with 150 q's, so the cut after 120 falls inside them and the ellipsis
  // marks it.
  EXPECT_EQ(fields["last_head"], std::string(120, 'q') + "…");
  EXPECT_EQ(fields.count("messages"), 0u);
  EXPECT_LT(log::format_line(ready[0]).size(), 1024u);
}

// openai-mock-api (tests/llm_peers, installed by scripts/setup --tests), an OpenAI-compatible
// mock nobody here wrote, as a child on a loopback port: it streams each tool call whole in one
// chunk, without `index`, and ends with finish reason "stop".
class NpmMockProvider {
 public:
  // A constructor cannot return a failure, so each one is recorded with ADD_FAILURE and leaves
  // pid_ at -1; the test has to ask running() before it uses the server. On success the
  // constructor returns only after the server has accepted a connection.
  explicit NpmMockProvider(const std::filesystem::path& config) {
    const std::string cli = std::string(ZOR_TEST_SOURCE_DIR) +
                            "/../../tests/llm_peers/node_modules/openai-mock-api/dist/cli.js";
    if (!std::filesystem::exists(cli)) {
      ADD_FAILURE() << cli << " is missing: run scripts/setup --tests";
      return;
    }
    port_ = free_port();
    const std::string port = std::to_string(port_);
    const std::string log = (config.parent_path() / "mock.log").string();
    std::vector<std::string> args = {"node", cli, "-c", config.string(), "-p", port, "-l", log};
    // Holds pointers into the strings of args, so args must be complete before this is filled and
    // must stay alive until the spawn. The list ends with a null pointer, as for exec.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard input and output go to /dev/null; standard error stays that of the test.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number instead of setting errno, and pid_ has no defined
    // value after a failure, hence the reset.
    if (rc != 0) {
      pid_ = -1;
      ADD_FAILURE() << "node could not be started: " << std::strerror(rc);
      return;
    }
    // Listening is the state waited for; a server that exits first fails the wait.
    while (!accepts()) {
      int status = 0;
      // WNOHANG makes this return 0 while the child runs. Once it returns the pid, the child has
      // been reaped and the number may be given to another process, so pid_ is cleared to keep the
      // destructor from killing it.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        ADD_FAILURE() << "openai-mock-api exited; its log is " << log;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~NpmMockProvider() {
    // This check matters beyond saving work: kill() with -1 signals every process the user may
    // signal, and with 0 the test's own process group. The waitpid after the kill reaps the child,
    // so no zombie is left.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // Two copies would both kill and reap the same child.
  NpmMockProvider(const NpmMockProvider&) = delete;
  NpmMockProvider& operator=(const NpmMockProvider&) = delete;

  // True once the server has been started and has answered; a later exit of the child is not
  // noticed here.
  bool running() const { return pid_ > 0; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
  }
  // The server takes no port 0, so one is asked of the kernel and handed over.
  static int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 asks the kernel to choose; getsockname then writes the chosen port into address, and
    // the socket is closed so that the server can bind that port.
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
  }
  // Opens a connection only to see whether someone listens, and closes it at once without sending
  // anything.
  bool accepts() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port_);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }

  pid_t pid_ = -1;
  int port_ = 0;
};

TEST(NpmMockProvider, AStreamedToolCallFromAServerNobodyHereWroteIsReadWhole) {
  zor_test::TempDir dir;
  const auto config = dir.write("mock.yaml", R"(apiKey: 'sk-peer'
responses:
  - id: 'sushi-call'
    messages:
      - role: 'user'
        content: 'sushi'
        matcher: 'contains'
      - role: 'assistant'
        tool_calls:
          - id: 'call_a'
            type: 'function'
            function:
              name: 'read_file'
              arguments: '{"path": "寿司🍣.txt"}'
)");
  // Declared after the directory, so the server is killed before the directory with its
  // configuration and log is removed.
  NpmMockProvider provider(config);
  ASSERT_TRUE(provider.running());
  auto client = new_openai_client(LlmConfig{provider.base_url(), "sk-peer", "glm-5.2", true}, {});
  ASSERT_TRUE(client.has_value());
  ChatRequest request = new_chat_request({ChatMessage{Role::kUser, "I want sushi", {}, {}}});
  request.tools.push_back(ToolSpec{"read_file", "reads a file",
                                   nlohmann::json{{"type", "object"}, {"properties", {}}}});
  auto stream = (*client)->chat_stream(request, {});
  ASSERT_TRUE(stream.has_value()) << stream.error().display();
  std::vector<StreamEvent> events;
  for (StreamOutcome& outcome : drain(**stream)) {
    auto* event = std::get_if<StreamEvent>(&outcome);
    ASSERT_NE(event, nullptr) << std::get<LlmError>(outcome).display();
    events.push_back(std::move(*event));
  }
  ASSERT_FALSE(events.empty());
  const auto* done = std::get_if<Done>(&events.back());
  ASSERT_NE(done, nullptr);
  // The server says "stop" although it called a tool, so tool calls have to be recognised from
  // their deltas and not from the finish reason.
  EXPECT_EQ(done->finish_reason, "stop");
  // The deltas are merged before the comparison, so the test does not depend on how they were
  // split. The call must come out once although the server sends no index, and the Japanese text
  // and the emoji in the path must arrive byte for byte.
  EXPECT_EQ(merge_tool_call_deltas(events),
            (std::vector<ToolCall>{{"call_a", "read_file", R"({"path": "寿司🍣.txt"})"}}));
}

}  // namespace openai_compat_test
}  // namespace zor_core::llm
