// A clock that stands still until the test moves it. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "util/time.h"

namespace zor_test {

class ManualClock final : public zor_core::time::Clock {
 public:
  // Starts at the RFC 3339 time given (aborts the test when it does not parse).
  explicit ManualClock(std::string_view start = "2025-01-01T00:00:00Z");

  zor_core::time::TimePoint now() const override {
    return zor_core::time::TimePoint{std::chrono::nanoseconds{now_.load()}};
  }
  std::chrono::steady_clock::time_point steady_now() const override;

  void set(std::string_view rfc3339);
  void advance(std::chrono::nanoseconds by) { now_ += by.count(); }

 private:
  std::atomic<int64_t> now_;  // nanoseconds since 1970
};

}  // namespace zor_test
