/*
 * Paces the loop by comparing a steady clock with one stored deadline, sleeping until it passes or
 * a stop is requested.
 */
#include "program/scheduler/ticker.h"

#include <condition_variable>

#include "util/mutex.h"

namespace tarn_agent::program::scheduler {

IntervalTicker::IntervalTicker(const zor_core::time::Clock& clock, std::chrono::nanoseconds period)
    : clock_(clock), period_(period), next_(clock.steady_now()) {}

bool IntervalTicker::take_due_tick() {
  if (clock_.steady_now() < next_) return false;
  // Advances from the old deadline, not from now: with a 30 s period, a pass ending at 70 s finds
  // ticks 30 and 60 due, then waits for 90.
  next_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period_);
  return true;
}

bool IntervalTicker::wait_tick(std::stop_token stop) {
  zor_core::Mutex mu;
  std::condition_variable_any never_notified;
  zor_core::MutexLock lock(mu);
  while (!take_due_tick()) {
    const auto left = next_ - clock_.steady_now();
    // The wait ends at the deadline or at a stop request, whichever comes first.
    never_notified.wait_for(lock, stop, left, [] { return false; });
    if (stop.stop_requested()) return false;
  }
  return true;
}

}  // namespace tarn_agent::program::scheduler
