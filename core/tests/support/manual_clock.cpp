/*
 * Turns RFC 3339 text into one atomic nanosecond count. Both the wall reading and the steady
 * reading are built from it, so set and advance move the two together.
 */
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zor_test {
namespace {

int64_t parse_or_abort(std::string_view text) {
  const auto t = zor_core::time::parse_rfc3339(text);
  if (!t) {
    ADD_FAILURE() << "not an RFC 3339 time: " << text;
    std::abort();
  }
  return t->utc.time_since_epoch().count();
}

}  // namespace

ManualClock::ManualClock(std::string_view start) : now_(parse_or_abort(start)) {}

std::chrono::steady_clock::time_point ManualClock::steady_now() const {
  return std::chrono::steady_clock::time_point{std::chrono::nanoseconds{now_.load()}};
}

// An earlier time is accepted and moves steady_now() backwards too.
void ManualClock::set(std::string_view rfc3339) { now_ = parse_or_abort(rfc3339); }

}  // namespace zor_test
