// Answers no provider should give, from a loopback peer: bodies far too large, bodies that
// never end, pages where a stream was asked for, bytes that trickle. The client reads only what
// it uses, closes the connection on the rest, says what answered, and cuts off what makes no
// progress.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "llm/body_text.h"
#include "llm/http_client.h"
#include "llm/openai_compat.h"
#include "llm/retry.h"
#include "llm/sse_reader.h"
#include "llm/stream.h"
#include "support/llm_test_helpers.h"
#include "support/log_capture.h"
#include "support/loopback_listener.h"
#include "support/loopback_provider.h"
#include "support/manual_clock.h"
#include "support/scoped_env.h"

namespace zor_core::llm {
namespace reply_body_test {

using zor_test::Answer;
using zor_test::LoopbackProvider;
using zor_test::repeated_answer;
using zor_test::text_answer;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kHuge = 256 * kMiB;
// What a closed connection leaves written: what was read, and what the sockets held.
constexpr std::uint64_t kWrittenAtMost = 48 * kMiB;

const std::string kChunk = "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n";

ChatRequest hello() { return new_chat_request({ChatMessage{Role::kUser, "hi", {}, {}}}); }

std::shared_ptr<OpenAiCompatClient> client_of(const LoopbackProvider& provider,
                                              ClientOptions options = {}) {
  auto made = new_openai_client(LlmConfig{provider.base_url(), "k", "glm-5.2", true}, options);
  EXPECT_TRUE(made.has_value());
  return made.value();
}

// What a streamed call gave, as one line per item: "error: {display}" for the call's own
// error, else "text: {t}" and the like, the last one "error: {display}" or "done".
std::string outcome_of(LlmResult<EventStreamPtr> stream) {
  if (!stream) return "error: " + stream.error().display();
  std::string out;
  for (const StreamOutcome& item : drain(*stream.value())) {
    if (const auto* error = std::get_if<LlmError>(&item)) {
      out += "error: " + error->display();
    } else if (const auto* text = std::get_if<TextDelta>(&std::get<StreamEvent>(item))) {
      out += "text: " + text->text + "\n";
    } else {
      out += "done";
    }
  }
  return out;
}

struct BoundedCase {
  const char* name;
  Answer answer;
  std::string want;  // a regular expression for outcome_of
};
void PrintTo(const BoundedCase& c, std::ostream* os) { *os << c.name; }

class BoundedBodyTest : public testing::TestWithParam<BoundedCase> {};

// Whatever the size, only what is used is read: the peer sees the client leave after a few
// megabytes at most (the sockets' buffers), and nothing logged holds more than was read.
TEST_P(BoundedBodyTest, IsReadOnlyAsFarAsItIsUsed) {
  LoopbackProvider provider;
  provider.answer(GetParam().answer);
  zor_test::LogCapture logs;
  EXPECT_THAT(outcome_of(client_of(provider)->chat_stream(hello(), {})),
              testing::MatchesRegex(GetParam().want));
  const zor_test::Written written = provider.wait_ended();
  EXPECT_TRUE(written.client_left);
  EXPECT_LT(written.bytes, kWrittenAtMost);
  for (const log::Event& event : logs.events()) {
    EXPECT_LT(log::format_line(event).size(), kErrorBodyBytes + 1024) << event.message;
  }
}

// The exchange looks at the stop token before it hands out what has arrived, so a body that
// never pauses still ends when stopped.
TEST(Exchange, StopIsSeenBetweenReadsWhateverHasArrived) {
  LoopbackProvider provider;
  provider.answer(repeated_answer(200, "text/plain", "", "x", kHuge));
  auto client = http::Client::create();
  ASSERT_TRUE(client.has_value());
  http::Request request;
  request.url = provider.base_url() + "/chat/completions";
  request.post = true;
  std::stop_source stop;
  auto exchange = client.value()->open(std::move(request), stop.get_token());
  ASSERT_TRUE(exchange.has_value());
  auto first = exchange.value()->next(stop.get_token());
  ASSERT_TRUE(first.has_value() && first->has_value());
  // More is waiting in the socket than the next read takes.
  provider.wait_written((*first)->size() + 256 * 1024);
  stop.request_stop();
  auto next = exchange.value()->next(stop.get_token());
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().kind, http::Failure::Kind::kStopped);
}

// A quote of `n` copies of `c` cut at kQuotedChars.
std::string cut_quote(char c) { return std::string(kQuotedChars, c) + "…"; }

INSTANTIATE_TEST_SUITE_P(
    Bodies, BoundedBodyTest,
    testing::Values(
        BoundedCase{
            "text_plain_200_of_one_line", repeated_answer(200, "text/plain", "", "x", kHuge),
            "error: decode: the reply is not an event stream \\(text/plain\\): " + cut_quote('x')},
        BoundedCase{"html_200", repeated_answer(200, "text/html", "<html>", "A", kHuge),
                    "error: decode: the reply is not an event stream \\(text/html\\): <html>" +
                        std::string(kQuotedChars - 6, 'A') + "…"},
        BoundedCase{"json_200", repeated_answer(200, "application/json", "{\"x\":\"", "A", kHuge),
                    "error: decode: the reply body is longer than 16777216 bytes"},
        BoundedCase{"error_500", repeated_answer(500, "text/plain", "", "E", kHuge),
                    "error: http 500: " + std::string(kErrorBodyBytes, 'E') + "…"},
        BoundedCase{"blank_text_plain_200", repeated_answer(200, "text/plain", "", "\n", kHuge),
                    "error: decode: the reply is not an event stream \\(text/plain\\): "
                    "[0-9]+ bytes of blank lines and no event"},
        BoundedCase{"blank_event_stream_200",
                    repeated_answer(200, "text/event-stream", "", "\r\n", kHuge),
                    "error: decode: the reply is not an event stream \\(text/event-stream\\): "
                    "[0-9]+ bytes of blank lines and no event"},
        BoundedCase{"data_line_before_any_event",
                    repeated_answer(200, "text/event-stream", "data: ", "x", kHuge),
                    "error: decode: Parse error: a line of the stream is longer than 16777216 "
                    "bytes"},
        BoundedCase{"data_line_after_an_event",
                    repeated_answer(200, "text/event-stream", kChunk + "data: ", "x", kHuge),
                    "text: a\nerror: decode: Parse error: a line of the stream is longer than "
                    "16777216 bytes"},
        BoundedCase{"page_without_content_type",
                    repeated_answer(200, std::nullopt, "<html>", "A", kHuge),
                    "error: decode: the reply is not an event stream \\(no Content-Type\\): "
                    "no event in its first [0-9]+ bytes: <html>A{194}…"}),
    [](const auto& info) { return std::string(info.param.name); });

// An error body longer than what is read is cut at a character, marked, and logged as far as it
// was read; the model list's the same.
TEST(ErrorBody, IsCutAtACharacterWithAMark) {
  LoopbackProvider provider;
  provider.answer(repeated_answer(503, "text/plain; charset=utf-8", "", "あ", kHuge));
  zor_test::LogCapture logs;
  const std::string want = [] {
    std::string text;
    while (text.size() + 3 <= kErrorBodyBytes) text += "あ";
    return text + "…";
  }();
  EXPECT_EQ(client_of(provider)->chat(hello(), {}).error(), LlmError::http(503, want));
  ASSERT_EQ(logs.count(log::Level::kWarn, "llm api error"), 1u);
  for (const log::Event& event : logs.events()) {
    for (const log::Field& field : event.fields) {
      if (field.name == "message") {
        EXPECT_EQ(field.value, want);
      }
    }
  }
  EXPECT_EQ(client_of(provider)->fetch_models().error(), LlmError::http(503, want));
}

struct QuoteCase {
  const char* name;
  std::optional<std::string> content_type;
  std::string body;
  std::string want;                   // the Decode text
  std::string content_encoding = "";  // sent when not empty
};
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class QuotedTest : public testing::TestWithParam<QuoteCase> {};

// A body in which no event reads as a chunk is quoted: printable text only, with what it is.
TEST_P(QuotedTest, SaysWhatAnswered) {
  LoopbackProvider provider;
  Answer answer = text_answer(200, GetParam().content_type, GetParam().body);
  if (!GetParam().content_encoding.empty()) {
    answer.headers = {{"Content-Encoding", GetParam().content_encoding}};
  }
  provider.answer(answer);
  EXPECT_EQ(outcome_of(client_of(provider)->chat_stream(hello(), {})),
            "error: decode: " + GetParam().want);
}

const std::string kGzip("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03\xCB\x48\xCD\xC9\xC9\x07\x00", 17);
// "hello" in zlib's format and in brotli's, neither with a magic of its own.
const std::string kDeflate("\x78\x9C\xCB\x48\xCD\xC9\xC9\x07\x00\x06\x2C\x02\x15", 13);
const std::string kBrotli("\x0B\x02\x80\x68\x65\x6C\x6C\x6F\x03", 9);

INSTANTIATE_TEST_SUITE_P(
    Bodies, QuotedTest,
    testing::Values(
        QuoteCase{"text_plain_beginning_as_a_comment", "text/plain",
                  ":( Service unavailable - the upstream model is restarting",
                  "the reply is not an event stream (text/plain): :( Service unavailable - the "
                  "upstream model is restarting"},
        QuoteCase{"text_plain_with_a_comment_line", "text/plain",
                  ": proxy notice\nYour request was blocked by the corporate filter.\n",
                  "the reply is not an event stream (text/plain): : proxy notice Your request "
                  "was blocked by the corporate filter."},
        QuoteCase{"text_plain_with_a_data_line", "text/plain",
                  "data: maintenance until 10:00 UTC\n\n",
                  "the reply is not an event stream (text/plain): data: maintenance until 10:00 "
                  "UTC"},
        QuoteCase{"captive_portal_without_content_type", std::nullopt,
                  "<html>\r\n<title>Wi-Fi</title>\r\n<body>Sign in to continue</body></html>\r\n",
                  "the reply is not an event stream (no Content-Type): <html> <title>Wi-Fi</title> "
                  "<body>Sign in to continue</body></html>"},
        QuoteCase{"empty_body_without_content_type", std::nullopt, "",
                  "the reply is not an event stream (no Content-Type): an empty body"},
        QuoteCase{"gzip_html", "text/html", kGzip,
                  "the reply is not an event stream (text/html): a body compressed with gzip, "
                  "which was not asked for"},
        QuoteCase{"gzip_without_content_type", std::nullopt, kGzip,
                  "the reply is not an event stream (no Content-Type): a body compressed with "
                  "gzip, which was not asked for"},
        QuoteCase{"gzip_event_stream", "text/event-stream", kGzip,
                  "the reply is not an event stream (text/event-stream): a body compressed with "
                  "gzip, which was not asked for"},
        QuoteCase{"deflate_html", "text/html", kDeflate,
                  "the reply is not an event stream (text/html): a body compressed with "
                  "deflate, which was not asked for",
                  "deflate"},
        QuoteCase{"brotli_event_stream", "text/event-stream", kBrotli + "\xFF",
                  "the reply is not an event stream (text/event-stream): a body compressed with "
                  "br, which was not asked for",
                  "br"},
        QuoteCase{"two_codings_json", "application/json", kDeflate,
                  "the reply is not an event stream (application/json): a body compressed with "
                  "deflate, x-gzip, which was not asked for",
                  "Deflate, identity,\tX-GZIP, deflate"},
        QuoteCase{"identity_or_unknown_is_no_coding", "text/html", "<p>plain</p>",
                  "the reply is not an event stream (text/html): <p>plain</p>", "identity, none"},
        QuoteCase{"only_blank_lines_text_plain", "text/plain", "\n\r\n\n",
                  "the reply is not an event stream (text/plain): 4 bytes of blank lines and "
                  "nothing else"},
        QuoteCase{"controls_and_bad_bytes", "text/html",
                  "<p>\x1B[31mred\x1B[0m\x07\tand\xFF\xFE \xE2\x80\xAEmore</p>",
                  "the reply is not an event stream (text/html): <p>[31mred[0m and more</p>"},
        QuoteCase{"nothing_printable", "application/octet-stream", std::string("\x01\x02\xFF", 3),
                  "the reply is not an event stream (application/octet-stream): 3 bytes with no "
                  "printable text"}),
    [](const auto& info) { return std::string(info.param.name); });

// More blank lines than are waited through, then a whole stream: the text says what was seen,
// not that nothing else came.
TEST(BlankLines, BeforeAStreamInTextPlainAreNamedAsSeen) {
  LoopbackProvider provider;
  provider.answer(
      text_answer(200, "text/plain",
                  std::string(kBlankBytesBeforeEvent + 1024, '\n') + kChunk + "data: [DONE]\n\n"));
  EXPECT_THAT(outcome_of(client_of(provider)->chat_stream(hello(), {})),
              testing::MatchesRegex("error: decode: the reply is not an event stream "
                                    "\\(text/plain\\): [0-9]+ bytes of blank lines and no event"));
}

// An error body's text goes to the window and the stored row: the characters a quote leaves out
// go from it too, whichever way the error came.
TEST(ErrorBody, KeepsNothingThatWouldReorderOrHideIt) {
  const std::string sent =
      "bad\xE2\x80\xAE key\xE2\x80\x8B here\r\nline\xE2\x80\xA8two\x1B[31m\tend\xEF\xBB\xBF"
      "\xE2\x81\xA6!\xE2\x81\xA9\r";
  const std::string want = "bad key here\nline\ntwo[31m\tend!\n";
  LoopbackProvider provider;
  provider.answer(text_answer(500, "text/plain; charset=utf-8", sent));
  zor_test::LogCapture logs;
  auto chat = client_of(provider)->chat(hello(), {});
  ASSERT_FALSE(chat.has_value());
  EXPECT_EQ(chat.error().text, want);
  for (const log::Event& event : logs.events()) {
    for (const log::Field& field : event.fields) {
      if (field.name == "message") EXPECT_EQ(field.value, want);
    }
  }
  EXPECT_EQ(client_of(provider)->fetch_models().error().text, want);
  // A provider's error object in a stream, its message with a right-to-left override.
  provider.answer(text_answer(200, "text/event-stream",
                              "data: {\"error\":{\"message\":\"key \\u202eyek\\u200b\"}}\n\n"));
  EXPECT_EQ(outcome_of(client_of(provider)->chat_stream(hello(), {})), "error: http 200: key yek");
  const std::vector<log::Event> events = logs.events();
  ASSERT_FALSE(events.empty());
  const log::Event& logged = events.back();
  EXPECT_EQ(logged.message, "llm stream error chunk");
  for (const log::Field& field : logged.fields) {
    if (field.name == "message") EXPECT_EQ(field.value, "key yek");
  }
  // A compressed error body is named, not quoted.
  Answer compressed = text_answer(503, "text/plain", kDeflate);
  compressed.headers = {{"Content-Encoding", "deflate"}};
  provider.answer(compressed);
  EXPECT_EQ(client_of(provider)->chat(hello(), {}).error().text,
            "a body compressed with deflate, which was not asked for");
}

// A page is no failure worth repeating: the retrying client asks once.
TEST(QuotedPage, IsAskedForOnce) {
  LoopbackProvider provider;
  provider.answer(text_answer(200, std::nullopt, "<html>Sign in</html>"));
  auto bare = client_of(provider);
  RetryEnv env;
  env.sleep = [](std::chrono::nanoseconds, std::stop_token) { return true; };
  const RetryingClient retrying(bare, RetryPolicy::interactive(), env);
  EXPECT_EQ(outcome_of(retrying.chat_stream(hello(), {})),
            "error: decode: the reply is not an event stream (no Content-Type): <html>Sign "
            "in</html>");
  EXPECT_EQ(provider.requests(), 1u);
}

struct EndlessCase {
  const char* name;
  std::string unit;  // what comes again and again after the first event, without a pause
  bool progress;     // whether it keeps the idle limit from running out
};
void PrintTo(const EndlessCase& c, std::ostream* os) { *os << c.name; }

class EndlessStreamTest : public testing::TestWithParam<EndlessCase> {};

// A stream that goes on forever without pausing: blank lines are idle however fast they come;
// keep-alives are not, and such a stream ends at once when stopped. Either way the peer sees the
// client leave.
TEST_P(EndlessStreamTest, EndsAtTheIdleLimitOrWhenStopped) {
  LoopbackProvider provider;
  provider.answer(repeated_answer(200, "text/event-stream", kChunk, GetParam().unit, kHuge));
  zor_test::ManualClock clock;
  ClientOptions options;
  options.clock = &clock;
  auto stream = client_of(provider, options)->chat_stream(hello(), {});
  ASSERT_TRUE(stream.has_value()) << stream.error().display();
  // The event is read before the clock moves.
  auto first = stream.value()->next({});
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(outcome(std::move(*first)), StreamOutcome(StreamEvent(TextDelta{"a"})));
  std::stop_source stop;
  auto rest =
      std::async(std::launch::async, [&] { return drain(*stream.value(), stop.get_token()); });
  const std::uint64_t before = provider.wait_written(4 * kMiB).bytes;
  ASSERT_GE(before, 4 * kMiB);
  clock.advance(kIdleLimit + std::chrono::seconds(1));
  std::vector<StreamOutcome> want;
  if (GetParam().progress) {
    // Still read after the limit, until stopped.
    ASSERT_GE(provider.wait_written(before + 4 * kMiB).bytes, before + 4 * kMiB);
    stop.request_stop();
  } else {
    want.push_back(idle_timeout_error(kIdleLimit));
  }
  EXPECT_EQ(rest.get(), want);
  stream.value().reset();
  EXPECT_TRUE(provider.wait_ended().client_left);
}

INSTANTIATE_TEST_SUITE_P(Bodies, EndlessStreamTest,
                         testing::Values(EndlessCase{"keep_alives", ": keep-alive\n", true},
                                         EndlessCase{"blank_lines", "\n", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A comment now and then within the idle limit, and never an event: comments hold the stream
// only for the first-event limit, then the idle limit runs out.
TEST(SlowLoris, CommentsWithoutAnEventEndAtTheIdleLimit) {
  LoopbackProvider provider;
  provider.answer(Answer{200, "text/event-stream",
                         [&provider](std::uint64_t index) -> std::optional<std::string> {
                           if (index > 0 && !provider.pass_gate()) return std::nullopt;
                           return std::string(": keep-alive\n");
                         }});
  zor_test::ManualClock clock;
  ClientOptions options;
  options.clock = &clock;
  auto stream = client_of(provider, options)->chat_stream(hello(), {});
  ASSERT_TRUE(stream.has_value()) << stream.error().display();
  auto got = std::async(std::launch::async, [&] { return outcome_of(std::move(stream)); });
  const auto rounds = (kFirstEventLimit + kIdleLimit) / std::chrono::seconds(50) + 1;
  for (int i = 0; i < rounds; ++i) {
    provider.open_gate();
    clock.advance(std::chrono::seconds(50));
  }
  ASSERT_EQ(got.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  EXPECT_EQ(got.get(), "error: " + idle_timeout_error(kIdleLimit).display());
}

// A peer that accepts one connection and answers with a head that never ends: the status line
// (or a proxy's CONNECT answer), then one header line whenever the test asks.
class EndlessHead {
 public:
  EndlessHead() {
    const zor_test::LoopbackListener listener = zor_test::listen_on_loopback(1);
    listener_ = listener.fd;
    port_ = listener.port;
  }
  ~EndlessHead() {
    if (peer_ >= 0) ::close(peer_);
    ::close(listener_);
  }
  int port() const { return port_; }
  // Takes the connection, reads the request's head and sends the first line.
  void start(std::string_view first_line) {
    peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(peer_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<size_t>(got));
    }
    send_line(first_line);
  }
  void send_line(std::string_view line) {
    const std::string bytes = std::string(line) + "\r\n";
    (void)::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

 private:
  int listener_ = -1;
  int peer_ = -1;
  int port_ = 0;
};

// One header line a second, for ever, directly or as a proxy's answer to CONNECT: the whole
// head must come within the idle limit.
TEST(SlowLoris, AHeadThatNeverEndsEndsAtTheIdleLimit) {
  struct Case {
    const char* name;
    bool proxy;
    const char* first_line;
  };
  for (const Case& c : {Case{"direct", false, "HTTP/1.1 200 OK"},
                        Case{"connect_answer", true, "HTTP/1.1 200 Connection established"}}) {
    SCOPED_TRACE(c.name);
    EndlessHead peer;
    const std::string address = "127.0.0.1:" + std::to_string(peer.port());
    zor_test::ScopedEnv https_proxy("https_proxy",
                                    c.proxy ? std::optional("http://" + address) : std::nullopt);
    zor_test::ScopedEnv upper_https_proxy("HTTPS_PROXY", std::nullopt);
    zor_test::ScopedEnv all_proxy("all_proxy", std::nullopt);
    zor_test::ScopedEnv upper_all_proxy("ALL_PROXY", std::nullopt);
    zor_test::ScopedEnv no_proxy("no_proxy", std::nullopt);
    zor_test::ScopedEnv upper_no_proxy("NO_PROXY", std::nullopt);
    zor_test::ManualClock clock;
    ClientOptions options;
    options.clock = &clock;
    // Through the proxy the origin is never reached: the tunnel's answer never ends.
    const std::string base = c.proxy ? "https://origin.test/v1" : "http://" + address + "/v1";
    auto made = new_openai_client(LlmConfig{base, "k", "glm-5.2", true}, options);
    ASSERT_TRUE(made.has_value());
    auto got = std::async(std::launch::async,
                          [&] { return outcome_of(made.value()->chat_stream(hello(), {})); });
    peer.start(c.first_line);
    for (int i = 0; i < 61; ++i) {
      peer.send_line("X-Slow: " + std::to_string(i));
      clock.advance(std::chrono::seconds(1));
    }
    ASSERT_EQ(got.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_EQ(got.get(), "error: " + idle_timeout_error(kIdleLimit).display());
  }
}

struct TrickleCase {
  const char* name;
  std::string byte;  // what comes every five seconds after the first event
};
void PrintTo(const TrickleCase& c, std::ostream* os) { *os << c.name; }

class TrickleTest : public testing::TestWithParam<TrickleCase> {};

// One byte every five seconds makes no line and no event: sixty seconds after the last event
// the stream ends with the idle error, from the bare client and through the retrying one,
// while the bytes still come.
TEST_P(TrickleTest, IsCutOffSixtySecondsAfterTheLastEvent) {
  LoopbackProvider provider;
  const std::string byte = GetParam().byte;
  zor_test::ManualClock clock;
  ClientOptions options;
  options.clock = &clock;
  auto bare = client_of(provider, options);
  RetryEnv env;
  env.clock = &clock;
  const RetryingClient retrying(bare, RetryPolicy::single_attempt(), env);
  const std::pair<const char*, const LlmClient*> clients[] = {{"bare", bare.get()},
                                                              {"retrying", &retrying}};
  for (const auto& [name, client] : clients) {
    SCOPED_TRACE(name);
    provider.answer(Answer{200, "text/event-stream",
                           [&provider, byte](std::uint64_t index) -> std::optional<std::string> {
                             if (index == 0) return kChunk;
                             if (!provider.pass_gate()) return std::nullopt;
                             return byte;
                           }});
    auto stream = client->chat_stream(hello(), {});
    ASSERT_TRUE(stream.has_value()) << stream.error().display();
    // The event is read before the clock moves.
    auto first = stream.value()->next({});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(outcome(std::move(*first)), StreamOutcome(StreamEvent(TextDelta{"a"})));
    auto got = std::async(std::launch::async, [&] { return outcome_of(std::move(stream)); });
    for (int i = 0; i < 13; ++i) {
      provider.open_gate();
      clock.advance(std::chrono::seconds(5));
    }
    EXPECT_EQ(got.get(), "error: " + idle_timeout_error(kIdleLimit).display());
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, TrickleTest,
                         testing::Values(TrickleCase{"half_a_line", "x"},
                                         TrickleCase{"blank_lines", "\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace reply_body_test
}  // namespace zor_core::llm
