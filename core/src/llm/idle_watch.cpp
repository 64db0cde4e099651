/*
 * Turns silence into a stop and then into an error. A shared deadline is pushed forward by whoever
 * receives data, while a guard thread polls it and, once it has passed, requests a stop on its own
 * source. The stream wrapper reads its inner stream with that source's token, so a blocked read
 * can end on either the idle limit or the caller's stop. When the read yields no item, the wrapper
 * tells a timeout from an ordinary end by the guard's fired flag.
 */
#include "llm/idle_watch.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "util/log.h"
#include "util/sync.h"

namespace zor_core::llm {
namespace {

constexpr std::string_view kRetryTarget = "zor_core::llm::retry";
constexpr std::string_view kIdleTimeoutText =
    "ストリームが {} 秒間なにも返さなかったため打ち切りました";
// About 3.15e18 ns, roughly a third of what a signed 64-bit count holds, which leaves room to add
// the clock's current reading.
constexpr std::chrono::nanoseconds kLongestLimit = std::chrono::hours(24 * 365 * 100);
constexpr std::chrono::nanoseconds kRecheck = std::chrono::milliseconds(100);

std::int64_t seconds_of(std::chrono::nanoseconds d) {
  // Truncates: a limit of 1500 ms is reported as 1.
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

class GuardedStream final : public EventStream {
 public:
  GuardedStream(EventStreamPtr inner, std::unique_ptr<IdleGuard> guard)
      : inner_(std::move(inner)), guard_(std::move(guard)), token_(guard_->stop_token()) {}

  std::optional<StreamItem> next(std::stop_token stop) override {
    if (!inner_) return std::nullopt;
    std::optional<StreamItem> item;
    {
      // One registration per item, no allocation: the caller's stop reaches the inner stream
      // through the guard's source.
      std::optional<std::stop_callback<Forward>> forward;
      if (stop.stop_possible()) forward.emplace(stop, Forward{guard_->stop_source()});
      item = inner_->next(token_);
    }
    if (item) {
      guard_->watch().touch();
      // An error item is the last one: later calls find no inner stream and return nullopt.
      if (!item->has_value()) end();
      return item;
    }
    // Both are read before end(), which destroys the guard that holds them.
    const bool fired = guard_->fired();
    const auto limit = guard_->watch().limit();
    end();
    // The caller's stop wins even when the limit has passed too, so a cancelled read reports no
    // timeout.
    if (stop.stop_requested() || !fired) return std::nullopt;
    log_idle_timeout(limit);
    return StreamItem(idle_timeout_error(limit));
  }

 private:
  struct Forward {
    std::stop_source source;
    void operator()() const { source.request_stop(); }
  };

  void end() {
    inner_.reset();
    guard_.reset();
  }

  EventStreamPtr inner_;  // null once ended
  std::unique_ptr<IdleGuard> guard_;
  std::stop_token token_;
};

}  // namespace

LlmError idle_timeout_error(std::chrono::nanoseconds limit) {
  return LlmError::transport(fmt::format(fmt::runtime(kIdleTimeoutText), seconds_of(limit)));
}

void log_idle_timeout(std::chrono::nanoseconds limit) {
  log::warn(kRetryTarget, "llm stream idle timeout",
            {log::display("idle_secs", seconds_of(limit))});
}

IdleWatch::IdleWatch(std::chrono::nanoseconds limit, const time::Clock& clock)
    : clock_(clock), limit_(std::clamp(limit, std::chrono::nanoseconds(0), kLongestLimit)) {
  deadline_ns_.store(now_ns() + limit_.count());
}

std::int64_t IdleWatch::now_ns() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             clock_.steady_now().time_since_epoch())
      .count();
}

void IdleWatch::touch() noexcept {
  deadline_ns_.store(now_ns() + limit_.count(), std::memory_order_relaxed);
}

bool IdleWatch::expired() const { return now_ns() >= deadline_ns_.load(std::memory_order_relaxed); }

std::chrono::nanoseconds IdleWatch::wait_hint() const {
  const auto left =
      std::chrono::nanoseconds(deadline_ns_.load(std::memory_order_relaxed) - now_ns());
  // With 30 s left this gives 100 ms; past the deadline it gives 0, not a negative wait.
  return std::clamp(left, std::chrono::nanoseconds(0), kRecheck);
}

IdleGuard::IdleGuard(std::shared_ptr<IdleWatch> watch, std::stop_token parent)
    : watch_(std::move(watch)), token_(source_.get_token()) {
  // A parent that has already stopped runs the callback right here, so the thread below finds the
  // token stopped and leaves with fired_ still false.
  if (parent.stop_possible()) forward_.emplace(std::move(parent), Forward{source_});
  thread_ = std::jthread([this](std::stop_token own) {
    while (!own.stop_requested() && !token_.stop_requested()) {
      if (watch_->expired()) {
        // Set before the stop is requested, so a reader woken by the token already sees that the
        // limit was the cause.
        fired_.store(true);
        source_.request_stop();
        return;
      }
      sync::sleep_for(watch_->wait_hint(), own);
    }
  });
}

IdleGuard::~IdleGuard() {
  thread_.request_stop();
  thread_.join();
}

EventStreamPtr guarded_stream(EventStreamPtr inner, std::unique_ptr<IdleGuard> guard) {
  return std::make_unique<GuardedStream>(std::move(inner), std::move(guard));
}

}  // namespace zor_core::llm
