/*
 * Checks that RetryingClient repeats failed calls after the right pauses, refuses calls while its
 * breaker is open, and ends a call on silence or a stop. The delay and jitter arithmetic is tested
 * first as plain values. A scripted fake client then stands in for the network, and the last
 * fixture runs the same loop over HTTP against a provider process. FakeTime gives the client both
 * its clock and its sleep, so a pause is recorded and added to the clock instead of being waited
 * out. Where a test needs silence or a cooldown it moves that clock itself.
 */
#include "llm/retry.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <ostream>
#include <thread>

#include "llm/idle_watch.h"
#include "llm/openai_compat.h"
#include "provider_control.h"
#include "support/fake_llm_client.h"
#include "support/fake_provider_process.h"
#include "support/llm_test_helpers.h"
#include "support/log_capture.h"

namespace zor_core::llm {
namespace retry_test {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

ChatRequest hello() { return new_chat_request({ChatMessage{Role::kUser, "hi", {}, {}}}); }

// Time that moves only when the retry loop sleeps or the test says so.
class FakeTime final : public time::Clock {
 public:
  // The offset is a whole number of seconds, so the sub-second part of the wall time is that of
  // elapsed_. It puts the date well past the epoch.
  time::TimePoint now() const override {
    std::lock_guard lock(mu_);
    return time::TimePoint(elapsed_) + std::chrono::hours(24 * 365 * 50);
  }
  // Counts the reading under the same lock that wait_reader_reads_past holds while testing its
  // condition, so no wake-up is lost between the test and the wait.
  std::chrono::steady_clock::time_point steady_now() const override {
    std::lock_guard lock(mu_);
    if (std::this_thread::get_id() == reader_) {
      ++reader_reads_;
      read_.notify_all();
    }
    return std::chrono::steady_clock::time_point(elapsed_);
  }
  // From now on the calling thread's readings of steady time are counted.
  void count_reads_of_this_thread() {
    // The id is taken from the caller, so this must run on the thread to be counted. Until then
    // reader_ is the default id, which equals no running thread, and nothing is counted.
    std::lock_guard lock(mu_);
    reader_ = std::this_thread::get_id();
  }
  // The counted thread is done: waits end at once, so a reader that ended early cannot hang
  // the test.
  void reader_done() {
    std::lock_guard lock(mu_);
    reader_done_ = true;
    read_.notify_all();
  }
  // Take this value before triggering the activity to wait for; a reading that slips in between
  // would otherwise be included in it and the wait would miss it.
  std::uint64_t reader_reads() const {
    std::lock_guard lock(mu_);
    return reader_reads_;
  }
  // Until the counted thread has read more than `seen` times; false when it has not. The bound
  // only turns a reader that never reads into a failure.
  bool wait_reader_reads_past(std::uint64_t seen) const {
    std::unique_lock lock(mu_);
    read_.wait_for(lock, seconds(10), [&] { return reader_reads_ > seen || reader_done_; });
    // The count is compared again because the wait also ends on reader_done_ or on the time bound.
    // With seen = 4 and a reader that finished at 4, the wait returns at once and the result is
    // false.
    return reader_reads_ > seen;
  }
  void advance(nanoseconds by) {
    std::lock_guard lock(mu_);
    elapsed_ += by;
  }
  // The sleep function keeps a pointer to this object, so a FakeTime must outlive the client built
  // from its env(); the tests declare it first. The sleep ignores its stop token and reports a
  // completed pause.
  RetryEnv env() {
    return RetryEnv{this, [this](nanoseconds pause, std::stop_token) {
                      {
                        // The inner scope frees mu_ before advance() locks it again; std::mutex is
                        // not recursive, so holding it across that call would deadlock.
                        std::lock_guard lock(mu_);
                        sleeps_.push_back(pause);
                      }
                      advance(pause);
                      return true;
                    }};
  }
  std::vector<nanoseconds> sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

 private:
  // Mutable, as is read_, because the const clock readings lock and notify.
  mutable std::mutex mu_;
  nanoseconds elapsed_{0};                  // Guarded by mu_.
  std::vector<nanoseconds> sleeps_;         // Guarded by mu_.
  std::thread::id reader_;                  // Guarded by mu_.
  mutable std::uint64_t reader_reads_ = 0;  // Guarded by mu_.
  bool reader_done_ = false;                // Guarded by mu_.
  mutable std::condition_variable read_;
};

// One call of next_retry_delay and its result, where an empty want means that the call is given
// up. max_attempts stands last so that rows content with 3 can omit it.
struct DelayCase {
  const char* name;
  std::uint32_t attempt;
  LlmError error;
  double jitter;
  std::optional<nanoseconds> want;
  std::uint32_t max_attempts = 3;
};
void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }

class NextRetryDelayTest : public testing::TestWithParam<DelayCase> {};

// Only the number of attempts is set from the case. The base pause and the cap are the defaults of
// RetryPolicy, so changing those defaults changes the expected values below.
TEST_P(NextRetryDelayTest, GivesThePause) {
  RetryPolicy policy;
  policy.max_attempts = GetParam().max_attempts;
  EXPECT_EQ(next_retry_delay(policy, GetParam().attempt, GetParam().error, GetParam().jitter),
            GetParam().want);
}

const LlmError kBusy = LlmError::http(503, "busy");
// A 429 that carries the server's own waiting time, which replaces the computed pause.
LlmError limited(int secs) { return LlmError::http(429, "", seconds(secs)); }

// The full pause is 500 ms, doubled for each further attempt and capped at 20 s; half of it is
// fixed and the jitter scales the other half. Attempt 2 with jitter 0.5 gives 500 + 0.5 * 500 =
// 750 ms. Attempt 7 would be 500 ms * 64 = 32 s, is capped to 20 s, and without jitter gives 10 s.
// A server's waiting time is used without jitter up to the cap: 20 s is taken, 21 s gives up. So
// does an attempt number that has reached max_attempts, or an error not worth repeating.
INSTANTIATE_TEST_SUITE_P(
    Cases, NextRetryDelayTest,
    testing::Values(DelayCase{"first_no_jitter_is_half", 1, kBusy, 0.0, milliseconds(250)},
                    DelayCase{"first_full_jitter", 1, kBusy, 0.999999, nanoseconds(499'999'750)},
                    DelayCase{"second", 2, LlmError::transport("x"), 0.5, milliseconds(750)},
                    DelayCase{"last_attempt_gives_up", 3, kBusy, 0.5, std::nullopt},
                    DelayCase{"jitter_clamped_low", 1, kBusy, -3.0, milliseconds(250)},
                    DelayCase{"jitter_clamped_high", 1, kBusy, 7.0, milliseconds(500)},
                    DelayCase{"attempt_zero_counts_as_one", 0, kBusy, 0.0, milliseconds(250)},
                    DelayCase{"capped_from_the_seventh", 7, kBusy, 0.0, seconds(10), 100},
                    DelayCase{"huge_attempt_saturates", 90, kBusy, 1.0, seconds(20), 100},
                    DelayCase{"retry_after_exactly", 1, limited(20), 0.9, seconds(20)},
                    DelayCase{"retry_after_zero", 1, limited(0), 0.9, seconds(0)},
                    DelayCase{"retry_after_too_long", 1, limited(21), 0.0, std::nullopt},
                    DelayCase{"client_error", 1, LlmError::http(400, ""), 0.0, std::nullopt},
                    DelayCase{"decode", 1, LlmError::decode("x"), 0.0, std::nullopt},
                    DelayCase{"empty_response", 1, LlmError::empty_response(), 0.0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JitterOf, SubSecondNanosModuloAMillion) {
  // 123,250,000 modulo 1,000,000 is 250,000, and divided by a million that is 0.25; the whole
  // seconds play no part.
  EXPECT_DOUBLE_EQ(jitter_of(time::TimePoint(seconds(5) + nanoseconds(123'250'000))), 0.25);
  // A time before the epoch must not give a negative fraction, which would shorten the pause below
  // its fixed half.
  EXPECT_DOUBLE_EQ(jitter_of(time::TimePoint(nanoseconds(-5))), 0.0);
}

// Builds a script of count equal replies. The failure text is pasted in unescaped, so it must be
// one complete JSON object.
std::shared_ptr<zor_test::FakeLlmClient> failing(int count, std::string_view failure) {
  std::string replies;
  for (int i = 0; i < count; ++i) {
    if (i > 0) replies += ",";
    replies += failure;
  }
  return zor_test::FakeLlmClient::from_script(R"({"replies":[)" + replies + "]}");
}

// One reply is scripted and one attempt allowed, so the error comes back without the retry
// warning. The failure still counts for the breaker, though nothing was repeated.
TEST(RetryingClient, SingleAttemptReturnsAtOnceAndCountsOnce) {
  FakeTime time;
  zor_test::LogCapture logs;
  auto inner = failing(1, R"({"status": 503, "body": "busy"})");
  RetryingClient client(inner, RetryPolicy::single_attempt(), time.env());
  EXPECT_EQ(client.chat(hello(), {}).error(), LlmError::http(503, "busy"));
  EXPECT_EQ(logs.count(log::Level::kWarn, "llm call failed; retrying"), 0u);
  EXPECT_EQ(client.consecutive_failures(), 1u);
}

TEST(RetryingClient, ThreeTransportFailuresPauseTwiceThenGiveUp) {
  FakeTime time;
  zor_test::LogCapture logs;
  auto inner = failing(3, R"({"transport_error": "refused"})");
  RetryingClient client(inner, RetryPolicy::interactive(), time.env());
  EXPECT_EQ(client.chat_stream(hello(), {}).error(), LlmError::transport("refused"));
  EXPECT_EQ(inner->requests().size(), 3u);
  const auto sleeps = time.sleeps();
  ASSERT_EQ(sleeps.size(), 2u);
  // Ranges leave the jitter free: the first pause lies between half and all of 500 ms, the second
  // between half and all of 1000 ms.
  EXPECT_GE(sleeps[0], milliseconds(250));
  EXPECT_LE(sleeps[0], milliseconds(500));
  EXPECT_GE(sleeps[1], milliseconds(500));
  EXPECT_LE(sleeps[1], milliseconds(1000));
  EXPECT_EQ(logs.count(log::Level::kWarn, "llm call failed; retrying"), 2u);
  EXPECT_EQ(client.consecutive_failures(), 1u) << "one call counts once";
}

// The leading 503 sets the count to 1, so the later checks can tell an untouched count from one
// that was raised or reset.
TEST(RetryingClient, NonRetryableErrorsNeitherRepeatNorCount) {
  FakeTime time;
  auto inner = zor_test::FakeLlmClient::from_script(
      R"({"replies": [{"status": 503}, {"status": 400, "body": "bad"}, {"body": "not json"}]})");
  RetryPolicy policy = RetryPolicy::single_attempt();
  RetryingClient client(inner, policy, time.env());
  ASSERT_FALSE(client.chat(hello(), {}).has_value());
  EXPECT_EQ(client.chat(hello(), {}).error(), LlmError::http(400, "bad"));
  EXPECT_EQ(client.chat(hello(), {}).error().kind, LlmError::Kind::kDecode);
  // Still 1 after the 400 and the unreadable body: such errors neither add to the count nor clear
  // it.
  EXPECT_EQ(client.consecutive_failures(), 1u);
  EXPECT_TRUE(time.sleeps().empty());
}

// The script holds just the replies that should be used: five failures, one failed trial after the
// cooldown, then two successes. The refused calls in between must not consume any of them.
TEST(RetryingClient, BreakerOpensAtFiveAndReopensAfterTheCooldown) {
  FakeTime time;
  auto inner = zor_test::FakeLlmClient::from_script(R"({"replies": [
      {"status": 503}, {"status": 503}, {"status": 503}, {"status": 503}, {"status": 503},
      {"status": 503}, {"events": [{"text": "ok"}]}, {"events": [{"text": "ok"}]}]})");
  RetryingClient client(inner, RetryPolicy::single_attempt(), time.env());
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(client.chat(hello(), {}).has_value());
  EXPECT_EQ(
      client.chat(hello(), {}).error(),
      LlmError::transport("LLM への接続を一時停止しています（5 回連続で失敗。30 秒後に再開）"));
  EXPECT_EQ(inner->requests().size(), 5u) << "a refused call makes no attempt";

  // Exactly the cooldown, so the boundary itself already lets a call through.
  time.advance(seconds(30));
  EXPECT_EQ(client.chat(hello(), {}).error().status, 503);
  EXPECT_EQ(client.consecutive_failures(), 6u);
  // One failed trial closes the way again for another 30 seconds; the count goes on from five to
  // six instead of starting over.
  EXPECT_EQ(client.chat(hello(), {}).error().text,
            "LLM への接続を一時停止しています（6 回連続で失敗。30 秒後に再開）");

  time.advance(seconds(30));
  EXPECT_TRUE(client.chat(hello(), {}).has_value());
  EXPECT_EQ(client.consecutive_failures(), 0u);
  // No time has passed since the success, so this call shows that the breaker has closed and is
  // not just letting single trials through.
  EXPECT_TRUE(client.chat(hello(), {}).has_value());
}

TEST(RetryingClient, OpenedStreamCountsAsSuccessAndGetsTheIdleLimit) {
  FakeTime time;
  zor_test::LogCapture logs;
  auto inner = zor_test::FakeLlmClient::from_script(R"({"replies": [
      {"events": [{"text": "a"}, {"stall": true}]}]})");
  RetryPolicy policy = RetryPolicy::single_attempt();
  RetryingClient client(inner, policy, time.env());
  // Starts the count at 1, so the zero below proves a reset by the opened stream.
  client.breaker_record_failure(LlmError::transport("earlier"));
  auto stream = client.chat_stream(hello(), {});
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(client.consecutive_failures(), 0u);
  // The first event is taken before the clock moves; the silence measured afterwards is then that
  // of the stalled stream.
  ASSERT_EQ(outcome(*stream.value()->next({})), StreamOutcome(StreamEvent(TextDelta{"a"})));
  // One second past the 60 s limit that single_attempt() brings along.
  time.advance(seconds(61));
  EXPECT_EQ(drain(*stream.value()), (std::vector<StreamOutcome>{idle_timeout_error(seconds(60))}));
  EXPECT_EQ(logs.count(log::Level::kWarn, "llm stream idle timeout"), 1u);
  EXPECT_EQ(client.consecutive_failures(), 0u) << "items after the opening are not counted";
}

TEST(RetryingClient, StopDuringThePauseEndsTheCallUncounted) {
  FakeTime time;
  auto inner = failing(3, R"({"status": 503})");
  std::stop_source stop;
  // The stub asks for the stop in the middle of the pause and then looks at the token it was
  // given. It reports an interrupted pause only if the client passed on the caller's token;
  // otherwise the loop would go on to a second request.
  RetryEnv env{&time, [&](nanoseconds, std::stop_token token) {
                 stop.request_stop();
                 return !token.stop_requested();
               }};
  RetryingClient client(inner, RetryPolicy::interactive(), env);
  // The cancellation replaces the 503 that led to the pause.
  EXPECT_EQ(client.chat(hello(), stop.get_token()).error(),
            LlmError::transport(std::string(kCancelledText)));
  EXPECT_EQ(inner->requests().size(), 1u);
  EXPECT_EQ(client.consecutive_failures(), 0u);
}

// The same loop around the real HTTP client and the fake provider.
class RetryOverHttpTest : public testing::Test {
 protected:
  // One provider process serves the whole suite, so each test sets its own script before its first
  // call.
  static void SetUpTestSuite() { provider_ = new zor_test::FakeProviderProcess(); }
  static void TearDownTestSuite() {
    delete provider_;
    provider_ = nullptr;
  }
  // Gives a new HTTP client per call, pointed at the address of the running provider.
  std::shared_ptr<OpenAiCompatClient> http() {
    return new_openai_client(LlmConfig{provider_->base_url(), "k", "glm-5.2", true}).value();
  }
  static zor_test::FakeProviderProcess* provider_;
};
zor_test::FakeProviderProcess* RetryOverHttpTest::provider_ = nullptr;

TEST_F(RetryOverHttpTest, RetryAfterIsWaitedOnceThenTheCallSucceeds) {
  ASSERT_TRUE(provider_->set_script(R"({"replies": [
      {"status": 429, "retry_after": "7", "body": "slow"},
      {"events": [{"text": "ok"}]}]})"));
  FakeTime time;
  RetryingClient client(http(), RetryPolicy::interactive(), time.env());
  auto stream = client.chat_stream(hello(), {});
  ASSERT_TRUE(stream.has_value()) << stream.error().display();
  // The text and the closing Done.
  EXPECT_EQ(drain(*stream.value()).size(), 2u);
  // Exactly the header's 7 s, with no jitter added, and a single entry because the second attempt
  // succeeds.
  EXPECT_EQ(time.sleeps(), (std::vector<nanoseconds>{seconds(7)}));
  EXPECT_EQ(provider_->requests().size(), 2u);
}

// Each of the three attempts logs the API error, while the retry warning belongs to the pauses, of
// which there are two.
TEST_F(RetryOverHttpTest, ThreeServiceUnavailableRepliesGiveTwoWarnings) {
  ASSERT_TRUE(provider_->set_script(R"({"replies": [
      {"status": 503, "body": "down"}, {"status": 503, "body": "down"},
      {"status": 503, "body": "down"}]})"));
  FakeTime time;
  zor_test::LogCapture logs;
  RetryingClient client(http(), RetryPolicy::interactive(), time.env());
  EXPECT_EQ(client.chat(hello(), {}).error(), LlmError::http(503, "down"));
  EXPECT_EQ(logs.count(log::Level::kWarn, "llm call failed; retrying"), 2u);
  EXPECT_EQ(logs.count(log::Level::kWarn, "llm api error"), 3u);
}

// The idle limit covers the head: a provider that never answers fails the attempt with the
// idle error, which is repeated like any transport failure.
TEST_F(RetryOverHttpTest, StallBeforeTheHeadEndsTheAttemptAtTheIdleLimit) {
  // The delay passes in real time and the limit in fake time, so the advance below, not the
  // provider, ends the first attempt.
  ASSERT_TRUE(provider_->set_script(R"({"replies": [
      {"delay_ms": 110000, "events": [{"text": "late"}]},
      {"events": [{"text": "ok"}]}]})"));
  FakeTime time;
  zor_test::LogCapture logs;
  RetryingClient client(http(), RetryPolicy::interactive(), time.env());
  // The call blocks until a reply opens, so it needs its own thread while this one moves the
  // clock.
  auto stream = std::async(std::launch::async, [&] { return client.chat_stream(hello(), {}); });
  // The request must have arrived before the clock moves. Moved earlier, the jump could fall
  // before the attempt starts measuring, and the attempt would then see no silence.
  ASSERT_TRUE(zor_test::wait_requests(*provider_));
  time.advance(seconds(61));
  auto opened = stream.get();
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  EXPECT_EQ(drain(*opened.value()),
            (std::vector<StreamOutcome>{StreamEvent(TextDelta{"ok"}), StreamEvent(Done{})}));
  EXPECT_EQ(logs.count(log::Level::kWarn, "llm stream idle timeout"), 1u);
  EXPECT_EQ(logs.count(log::Level::kWarn, "llm call failed; retrying"), 1u);
  EXPECT_EQ(provider_->requests().size(), 2u);
}

// Keep-alive comments for longer than the limit, then the answer: any byte is activity. The
// clock moves only once the reading thread has touched the idle watch since the gate opened (it
// reads the clock for nothing else), so a reader slow to take a comment cannot run out the limit.
TEST_F(RetryOverHttpTest, KeepAlivesPastTheLimitDeliverTheAnswer) {
  // Six gates: the first five each let one comment through, the last one the answer and its finish
  // reason.
  ASSERT_TRUE(provider_->set_script(R"({"replies": [{"events": [
      {"gate": true}, {"comment": "ka"}, {"gate": true}, {"comment": "ka"}, {"gate": true},
      {"comment": "ka"}, {"gate": true}, {"comment": "ka"}, {"gate": true}, {"comment": "ka"},
      {"gate": true}, {"text": "answer"}, {"finish_reason": "stop"}]}]})"));
  FakeTime time;
  RetryPolicy policy = RetryPolicy::single_attempt();
  // Shorter than the five seconds the loop adds in total, but longer than the one second between
  // two comments.
  policy.stream_idle_timeout = seconds(3);
  RetryingClient client(http(), policy, time.env());
  auto got = std::async(std::launch::async, [&] {
    time.count_reads_of_this_thread();
    auto stream = client.chat_stream(hello(), {});
    auto outcomes = stream ? drain(*stream.value()) : std::vector<StreamOutcome>{stream.error()};
    time.reader_done();
    return outcomes;
  });
  for (int second = 0; second < 5; ++second) {
    // Read before the gate opens, so that the reading caused by this comment counts as new.
    const std::uint64_t seen = time.reader_reads();
    ASSERT_TRUE(zor_test::release_gate(*provider_));
    if (!time.wait_reader_reads_past(seen)) {
      // Past the limit the guard ends the reader, so the test ends too.
      time.advance(*policy.stream_idle_timeout);
      FAIL() << "keep-alive " << second << " was not taken as activity; the stream gave "
             << testing::PrintToString(got.get());
    }
    // Reached after the comment was seen as activity, so at most one second of silence builds up
    // per round.
    time.advance(seconds(1));
  }
  ASSERT_TRUE(zor_test::release_gate(*provider_));
  EXPECT_EQ(got.get(), (std::vector<StreamOutcome>{StreamEvent(TextDelta{"answer"}),
                                                   StreamEvent(Done{"stop", {}})}));
}

TEST_F(RetryOverHttpTest, BreakerOpensAtFiveFailedCalls) {
  ASSERT_TRUE(provider_->set_script(R"({"replies": [
      {"status": 500}, {"status": 500}, {"status": 500}, {"status": 500}, {"status": 500}]})"));
  FakeTime time;
  RetryingClient client(http(), RetryPolicy::single_attempt(), time.env());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(client.chat(hello(), {}).error().status, 500);
  // The refusal is a transport error where the provider would have given a 500. It also shows that
  // chat and chat_stream share one breaker.
  EXPECT_EQ(client.chat_stream(hello(), {}).error().kind, LlmError::Kind::kTransport);
  EXPECT_EQ(provider_->requests().size(), 5u);
}

}  // namespace retry_test
}  // namespace zor_core::llm
