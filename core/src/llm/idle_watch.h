// The idle limit of one exchange with a provider. IdleWatch is a deadline that moves on whenever
// something arrives: the reading thread calls touch() (one atomic store) for every head line,
// complete body line or event, or item, and whoever waits compares the deadline with the Clock.
// IdleGuard is that waiter for readers that cannot look themselves: one thread for the guard's life
// that stops a stop source once the deadline has passed, sleeping until the deadline and looking
// again when it moved. No message passes per byte or item. Both are thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "llm/types.h"
#include "util/time.h"

namespace zor_core::llm {

// The Transport error of a silent exchange: "ストリームが {} 秒間なにも返さなかったため打ち切り
// ました" with the whole seconds of the limit.
LlmError idle_timeout_error(std::chrono::nanoseconds limit);

class IdleWatch {
 public:
  // The deadline starts at now + limit (a limit too large to add gives one a century away).
  IdleWatch(std::chrono::nanoseconds limit, const time::Clock& clock);

  // Something arrived: the deadline is now + limit.
  void touch() noexcept;
  bool expired() const;
  // How long a waiter may sleep before it looks again: the time left, at most a tenth of a
  // second, so a clock that is not the wall's (a test's) is seen moving soon enough.
  std::chrono::nanoseconds wait_hint() const;

  std::chrono::nanoseconds limit() const { return limit_; }
  LlmError error() const { return idle_timeout_error(limit_); }

 private:
  std::int64_t now_ns() const;

  const time::Clock& clock_;
  const std::chrono::nanoseconds limit_;
  std::atomic<std::int64_t> deadline_ns_;  // steady time since the clock's epoch
};

class IdleGuard {
 public:
  // Watches `watch`; stop_token() is stopped when it expires, or when `parent` is stopped.
  IdleGuard(std::shared_ptr<IdleWatch> watch, std::stop_token parent = {});
  ~IdleGuard();
  IdleGuard(const IdleGuard&) = delete;
  IdleGuard& operator=(const IdleGuard&) = delete;

  std::stop_token stop_token() const { return token_; }
  std::stop_source stop_source() const { return source_; }
  // True once the deadline passed (and the token was stopped for it).
  bool fired() const { return fired_.load(); }
  IdleWatch& watch() const { return *watch_; }

 private:
  struct Forward {
    std::stop_source source;
    void operator()() const { source.request_stop(); }
  };

  const std::shared_ptr<IdleWatch> watch_;
  std::stop_source source_;
  std::stop_token token_;
  std::atomic<bool> fired_{false};
  std::optional<std::stop_callback<Forward>> forward_;
  std::jthread thread_;  // last: stopped and joined before the rest goes
};

// Every item of `inner` unchanged. Each item touches the guard's watch (and the inner stream
// may touch it for bytes); when the guard fires, the stream ends with the idle error (logged at
// WARN "llm stream idle timeout") and the inner stream is dropped. A caller's stop ends the
// stream with no item.
EventStreamPtr guarded_stream(EventStreamPtr inner, std::unique_ptr<IdleGuard> guard);

// Logs the WARN "llm stream idle timeout" with the limit's whole seconds.
void log_idle_timeout(std::chrono::nanoseconds limit);

}  // namespace zor_core::llm
