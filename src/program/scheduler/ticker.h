// The scheduler's periodic timer. A tick completes at the start and then once per period after
// it; a tick whose time has passed completes at once, one per call, so a pass that outran the
// period is followed by one pass for each tick missed meanwhile (a burst), not by one pass in
// all. Time comes from a Clock's steady reading, so tests move it by hand.
//
// A ticker is used by one thread (the loop's); the clock must outlive it.
#pragma once

#include <chrono>
#include <stop_token>

#include "util/time.h"

namespace tarn_agent::program::scheduler {

inline constexpr std::chrono::seconds kTickPeriod{30};

// Where the loop waits between passes.
class Ticker {
 public:
  virtual ~Ticker() = default;
  // Returns true when the next tick has completed; false when stopped first.
  virtual bool wait_tick(std::stop_token stop) = 0;
};

class IntervalTicker final : public Ticker {
 public:
  // The first tick is due at once.
  IntervalTicker(const zor_core::time::Clock& clock, std::chrono::nanoseconds period = kTickPeriod);

  // Takes the next tick when its time has come; never waits.
  bool take_due_tick();

  // Waits in real time for the steady clock to reach the next tick.
  bool wait_tick(std::stop_token stop) override;

 private:
  const zor_core::time::Clock& clock_;
  const std::chrono::nanoseconds period_;
  std::chrono::steady_clock::time_point next_;
};

}  // namespace tarn_agent::program::scheduler
