/*
 * Repeats failed model calls and holds back new ones while a breaker is open. Both chat and
 * chat_stream go through run, which asks the breaker once and then loops: call the inner client,
 * let next_retry_delay choose a pause, sleep, try again. The breaker hears one outcome per call,
 * not per attempt, and nothing from a stopped call. Its pause time and failure count are shared by
 * concurrent calls under one mutex, which is not held while calling or sleeping.
 */
#include "llm/retry.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "llm/idle_watch.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/sync.h"

namespace zor_core::llm {
namespace {

constexpr std::string_view kTarget = "zor_core::llm::retry";
using std::chrono::nanoseconds;

// Whether a Retry-After in whole seconds is longer than a limit, without overflowing.
bool longer_than(std::chrono::seconds value, nanoseconds limit) {
  const auto limit_seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  // Past this test the value is no larger than the limit in whole seconds, so turning it into
  // nanoseconds cannot overflow however large the header was.
  if (value > limit_seconds) return true;
  return nanoseconds(value) > limit;
}

}  // namespace

std::optional<nanoseconds> next_retry_delay(const RetryPolicy& policy, std::uint32_t attempt,
                                            const LlmError& error, double jitter) {
  if (!error.retryable()) return std::nullopt;
  if (attempt >= policy.max_attempts) return std::nullopt;
  // Replaces both backoff and jitter. With max_delay at 20 s, a value of 20 is waited in full and
  // 21 ends the call.
  if (error.kind == LlmError::Kind::kHttp && error.retry_after) {
    if (longer_than(*error.retry_after, policy.max_delay)) return std::nullopt;
    return nanoseconds(*error.retry_after);
  }
  const std::uint32_t exponent = attempt == 0 ? 0 : attempt - 1;
  // The exponent is cut off because shifting a 64-bit value by 64 or more is undefined.
  const std::uint64_t multiplier =
      exponent >= 32 ? std::numeric_limits<std::uint32_t>::max() : (std::uint64_t{1} << exponent);
  const std::uint64_t saturated = std::min<std::uint64_t>(multiplier, 0xFFFFFFFFu);
  constexpr auto kLongest = std::numeric_limits<nanoseconds::rep>::max();
  const auto base = policy.base_delay.count();
  // Dividing first detects a product that would overflow the signed count. The base > 0 test keeps
  // a negative base from becoming a huge unsigned number.
  nanoseconds delay = base > 0 && static_cast<std::uint64_t>(base) > kLongest / saturated
                          ? nanoseconds(kLongest)
                          : nanoseconds(base * static_cast<nanoseconds::rep>(saturated));
  delay = std::min(delay, policy.max_delay);
  // With a 500 ms base, attempt 1 has a half of 250 ms, so a jitter of 0.5 waits 375 ms; attempt 2
  // waits between 500 ms and 1 s.
  const nanoseconds half = delay / 2;
  const double j = std::clamp(jitter, 0.0, 1.0);
  return half + nanoseconds(static_cast<nanoseconds::rep>(static_cast<double>(half.count()) * j));
}

// The result is at least 0 and below 1: a sub-second part of 123,456,789 gives 0.456789.
double jitter_of(time::TimePoint now) {
  const auto since_epoch = now.time_since_epoch().count();
  if (since_epoch < 0) return 0.0;
  const auto sub_second = since_epoch % 1'000'000'000;
  return static_cast<double>(sub_second % 1'000'000) / 1'000'000.0;
}

RetryingClient::RetryingClient(std::shared_ptr<const LlmClient> inner, RetryPolicy policy,
                               RetryEnv env)
    : inner_(std::move(inner)), policy_(policy), env_(std::move(env)) {}

LlmResult<void> RetryingClient::breaker_check() const {
  zor_core::MutexLock lock(mu_);
  if (!paused_at_) return {};
  if (env_.clock->steady_now() - *paused_at_ < policy_.breaker_cooldown) {
    const auto cooldown =
        std::chrono::duration_cast<std::chrono::seconds>(policy_.breaker_cooldown).count();
    return LlmError::transport(
        fmt::format(fmt::runtime(kBreakerOpenText), consecutive_failures_, cooldown));
  }
  // The count stays, so after a pause at the threshold one more retryable failure opens the
  // breaker again at once.
  paused_at_.reset();
  return {};
}

void RetryingClient::breaker_record_failure(const LlmError& error) const {
  if (!error.retryable()) return;
  zor_core::MutexLock lock(mu_);
  // Stops at the maximum, since wrapping to 0 would make a long outage look like a fresh start.
  if (consecutive_failures_ < std::numeric_limits<std::uint32_t>::max()) ++consecutive_failures_;
  if (consecutive_failures_ >= policy_.breaker_threshold) paused_at_ = env_.clock->steady_now();
}

void RetryingClient::breaker_record_success() const {
  zor_core::MutexLock lock(mu_);
  paused_at_.reset();
  consecutive_failures_ = 0;
}

std::uint32_t RetryingClient::consecutive_failures() const {
  zor_core::MutexLock lock(mu_);
  return consecutive_failures_;
}

bool RetryingClient::sleep(nanoseconds pause, std::stop_token stop) const {
  if (env_.sleep) return env_.sleep(pause, stop);
  return sync::sleep_for(pause, stop);
}

// A stream counts as a success once it is opened; errors met later while reading it are neither
// retried nor recorded here.
template <typename T, typename Call>
LlmResult<T> RetryingClient::run(const ChatRequest& request, std::stop_token stop,
                                 Call call) const {
  TRY_VOID(breaker_check());
  for (std::uint32_t attempt = 1;; ++attempt) {
    // Each attempt gets its own copy, because the call moves the request into the inner client.
    LlmResult<T> result = call(ChatRequest(request));
    if (result.has_value()) {
      breaker_record_success();
      return result;
    }
    LlmError error = std::move(result).error();
    // An abandoned call records nothing and is not repeated.
    if (stop.stop_requested()) return error;
    const double jitter = jitter_of(env_.clock->now());
    const auto pause = next_retry_delay(policy_, attempt, error, jitter);
    if (!pause) {
      breaker_record_failure(error);
      return error;
    }
    log::warn(kTarget, "llm call failed; retrying",
              {log::display("attempt", attempt),
               log::display("delay_ms",
                            std::chrono::duration_cast<std::chrono::milliseconds>(*pause).count()),
               log::text("error", error.display())});
    if (!sleep(*pause, stop)) return LlmError::transport(std::string(kCancelledText));
  }
}

LlmResult<ChatResponse> RetryingClient::chat(ChatRequest request, std::stop_token stop) const {
  return run<ChatResponse>(request, stop,
                           [&](ChatRequest copy) { return inner_->chat(std::move(copy), stop); });
}

LlmResult<EventStreamPtr> RetryingClient::chat_stream(ChatRequest request,
                                                      std::stop_token stop) const {
  if (!policy_.stream_idle_timeout) {
    return run<EventStreamPtr>(request, stop, [&](ChatRequest copy) {
      return inner_->chat_stream(std::move(copy), stop);
    });
  }
  // The limit covers the whole attempt: connect, head, then the body, where any line or event
  // the inner client reports counts as much as an item. A silent attempt fails with the idle error,
  // which the loop treats as any transport failure.
  return run<EventStreamPtr>(request, stop, [&](ChatRequest copy) -> LlmResult<EventStreamPtr> {
    // A new watch and guard per attempt, so silence in one attempt does not shorten the next.
    auto watch = std::make_shared<IdleWatch>(*policy_.stream_idle_timeout, *env_.clock);
    auto guard = std::make_unique<IdleGuard>(watch, stop);
    auto opened = inner_->chat_stream_reporting(std::move(copy), guard->stop_token(), watch);
    if (!opened) {
      // When the caller has also stopped, the inner error is returned instead of the idle one.
      if (guard->fired() && !stop.stop_requested()) {
        log_idle_timeout(watch->limit());
        return watch->error();
      }
      return std::move(opened).error();
    }
    // The stream takes over the guard, so the idle limit goes on covering the body after this call
    // returns.
    return guarded_stream(std::move(opened).value(), std::move(guard));
  });
}

}  // namespace zor_core::llm
