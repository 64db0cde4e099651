/*
 * Checks RFC 3339 writing and parsing, mostly around one base instant to which fractions and
 * offsets are applied. Parsing yields a UTC instant plus the offset as read; formatting the whole
 * parsed value writes local time with that offset, while formatting only its utc part writes Z. A
 * clock can be passed in, so the current-time helper is checked against a fixed instant.
 */
#include "util/time.h"

#include <gtest/gtest.h>

namespace zor_core::time {
namespace time_test {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// 2025-01-02T03:04:05Z
const TimePoint kBase = TimePoint(seconds(1735787045));

// An instant before 1970 must borrow from the second: -1 ns is second -1 plus 999999999 ns, hence
// 23:59:59.999999999 on the day before.
TEST(Rfc3339, WritesFractionOnlyWhenNonZeroWithoutTrailingZeros) {
  struct Case {
    TimePoint t;
    const char* want;
  } cases[] = {
      {kBase, "2025-01-02T03:04:05Z"},
      {kBase + nanoseconds(100), "2025-01-02T03:04:05.0000001Z"},
      {kBase + nanoseconds(1), "2025-01-02T03:04:05.000000001Z"},
      {kBase + nanoseconds(500'000'000), "2025-01-02T03:04:05.5Z"},
      {kBase + nanoseconds(123'456'789), "2025-01-02T03:04:05.123456789Z"},
      {TimePoint(nanoseconds(0)), "1970-01-01T00:00:00Z"},
      {TimePoint(nanoseconds(-1)), "1969-12-31T23:59:59.999999999Z"},
      {TimePoint(seconds(951782400)), "2000-02-29T00:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_rfc3339(c.t), c.want);
}

// Digits past the sixth are cut and not rounded: .123456789 gives .123456, where rounding would
// give .123457.
TEST(Rfc3339, LogFormHasSixDigitsAlways) {
  EXPECT_EQ(format_rfc3339_micros(kBase), "2025-01-02T03:04:05.000000Z");
  EXPECT_EQ(format_rfc3339_micros(kBase + nanoseconds(123'456'789)), "2025-01-02T03:04:05.123456Z");
}

// utc is the written time less the offset: 12:04:05 at +09:00 is 03:04:05, and 21:34:05 at -05:30
// is 03:04:05 on the next day. A tenth fraction digit is dropped.
TEST(Rfc3339, ParsesAcceptedFormsKeepingTheOffset) {
  struct Case {
    const char* text;
    TimePoint utc;
    seconds offset;
  } cases[] = {
      {"2025-01-02T03:04:05Z", kBase, seconds(0)},
      {"2025-01-02 03:04:05Z", kBase, seconds(0)},
      {"2025-01-02t03:04:05z", kBase, seconds(0)},
      {"2025-01-02T12:04:05+09:00", kBase, seconds(9 * 3600)},
      {"2025-01-01 21:34:05-05:30", kBase, seconds(-(5 * 3600 + 30 * 60))},
      {"2025-01-02T03:04:05.5Z", kBase + nanoseconds(500'000'000), seconds(0)},
      {"2025-01-02T03:04:05.0000001Z", kBase + nanoseconds(100), seconds(0)},
      {"2025-01-02T03:04:05.1234567891Z", kBase + nanoseconds(123'456'789), seconds(0)},
      {"2025-01-02T03:04:05-00:00", kBase, seconds(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->utc, c.utc);
    EXPECT_EQ(parsed->offset, c.offset);
  }
}

// The last two texts are well formed but lie outside the years that fit a signed 64-bit count of
// nanoseconds from 1970, about 1677 to 2262.
TEST(Rfc3339, RefusesWhatIsNotSuchATime) {
  for (const char* text :
       {"", "2025-01-02", "2025-01-02T03:04:05", "2025-01-02X03:04:05Z", "2025-02-29T00:00:00Z",
        "2025-13-01T00:00:00Z", "2025-01-02T24:00:00Z", "2025-01-02T03:60:00Z",
        "2025-01-02T03:04:60Z", "2025-01-02T03:04:05.Z", "2025-01-02T03:04:05+09",
        "2025-01-02T03:04:05+24:00", "2025-01-02T03:04:05Zjunk", " 2025-01-02T03:04:05Z",
        "25-01-02T03:04:05Z", "2025-1-02T03:04:05Z", "0001-01-01T00:00:00Z",
        "9999-12-31T23:59:59Z"}) {
    EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
  }
}

TEST(Rfc3339, WritesAParsedTimeInItsOwnOffset) {
  for (auto [in, out] : {std::pair{"2025-01-02t12:04:05.120+09:00", "2025-01-02T12:04:05.12+09:00"},
                         std::pair{"2025-01-01 21:34:05-05:30", "2025-01-01T21:34:05-05:30"},
                         std::pair{"2025-01-02T03:04:05z", "2025-01-02T03:04:05Z"}}) {
    auto parsed = parse_rfc3339(in);
    ASSERT_TRUE(parsed.has_value()) << in;
    EXPECT_EQ(format_rfc3339(*parsed), out);
  }
  EXPECT_EQ(format_rfc3339(parse_rfc3339("2025-01-02T12:04:05+09:00")->utc),
            "2025-01-02T03:04:05Z");
}

class FixedClock : public Clock {
 public:
  TimePoint now() const override { return kBase + nanoseconds(100); }
  std::chrono::steady_clock::time_point steady_now() const override { return {}; }
};

TEST(Rfc3339, NowComesFromTheGivenClock) {
  EXPECT_EQ(now_rfc3339(FixedClock()), "2025-01-02T03:04:05.0000001Z");
  // The time given by the default clock cannot be known beforehand, so only its form is checked.
  EXPECT_TRUE(parse_rfc3339(now_rfc3339()).has_value());
}

}  // namespace time_test
}  // namespace zor_core::time
