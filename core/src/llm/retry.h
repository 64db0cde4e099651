// RetryingClient: an LlmClient around another one that repeats failures worth repeating after a
// growing, jittered pause (or the provider's Retry-After, up to the longest pause), stops calling
// the provider for a while after several failed calls in a row (a circuit breaker), and ends a
// streamed reply that stays silent too long. Time comes from an injected clock and sleep so that
// tests run without waiting. Thread-safe: concurrent calls share the breaker, whose mutex is
// held only for its own field reads and writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

#include "llm/types.h"
#include "util/mutex.h"
#include "util/time.h"

namespace zor_core::llm {

struct RetryPolicy {
  std::chrono::nanoseconds base_delay = std::chrono::milliseconds(500);
  std::chrono::nanoseconds max_delay = std::chrono::seconds(20);
  std::chrono::nanoseconds breaker_cooldown = std::chrono::seconds(30);
  std::optional<std::chrono::nanoseconds> stream_idle_timeout = std::chrono::seconds(60);
  std::uint32_t max_attempts = 3;  // the first attempt included
  std::uint32_t breaker_threshold = 5;

  static RetryPolicy interactive() { return RetryPolicy{}; }  // turns: 3 attempts
  static RetryPolicy single_attempt() {                       // titles and summaries
    RetryPolicy policy;
    policy.max_attempts = 1;
    return policy;
  }
};

// The pause before the next attempt after `attempt` (from 1) failed with `error`, or none when
// the call gives up: not retryable, no attempt left, or a Retry-After longer than max_delay
// (which is otherwise waited exactly). Else half the capped exponential delay plus that half
// times the jitter (clamped to 0..1). Pure.
std::optional<std::chrono::nanoseconds> next_retry_delay(const RetryPolicy& policy,
                                                         std::uint32_t attempt,
                                                         const LlmError& error, double jitter);

// The jitter of a wall-clock time: its sub-second nanoseconds modulo 1,000,000, over 1,000,000.
double jitter_of(time::TimePoint now);

inline constexpr std::string_view kBreakerOpenText =
    "LLM への接続を一時停止しています（{} 回連続で失敗。{} 秒後に再開）";

// What the retry loop waits with. sleep returns false when stopped first.
struct RetryEnv {
  const time::Clock* clock = &time::system_clock();
  std::function<bool(std::chrono::nanoseconds, std::stop_token)> sleep;  // empty: real sleep
};

class RetryingClient final : public LlmClient {
 public:
  RetryingClient(std::shared_ptr<const LlmClient> inner, RetryPolicy policy, RetryEnv env = {});

  LlmResult<ChatResponse> chat(ChatRequest request, std::stop_token stop) const override;
  LlmResult<EventStreamPtr> chat_stream(ChatRequest request, std::stop_token stop) const override;

  // The breaker steps. check refuses with Transport (the pause text) while open; after the
  // cooldown it closes without resetting the count. A failure counts only when retryable and
  // opens the breaker at the threshold; a success closes it and resets the count.
  LlmResult<void> breaker_check() const;
  void breaker_record_failure(const LlmError& error) const;
  void breaker_record_success() const;
  std::uint32_t consecutive_failures() const;

 private:
  template <typename T, typename Call>
  LlmResult<T> run(const ChatRequest& request, std::stop_token stop, Call call) const;
  bool sleep(std::chrono::nanoseconds pause, std::stop_token stop) const;

  const std::shared_ptr<const LlmClient> inner_;
  const RetryPolicy policy_;
  const RetryEnv env_;
  mutable zor_core::Mutex mu_;
  mutable std::optional<std::chrono::steady_clock::time_point> paused_at_ GUARDED_BY(mu_);
  mutable std::uint32_t consecutive_failures_ GUARDED_BY(mu_) = 0;
};

}  // namespace zor_core::llm
