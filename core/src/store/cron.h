// Cron expressions of scheduled tasks: six fields, seconds first, matched against the local
// wall-clock time of a time zone. Pure: no I/O, no clock; thread-safe.
//
// Fields, in order: second 0-59, minute 0-59, hour 0-23, day of month 1-31, month 1-12 or
// JAN-DEC, day of week 0-7 or SUN-SAT (0 and 7 are both Sunday, 1 is Monday). Names are three
// letters in any case. Each field is a comma list of items: "*", a value, a range "a-b", and
// either of "*" or a range followed by "/step"; "a/step" runs from a to the field's maximum.
// Ranges run upwards only; a step is 1 up to the number of values of the field.
//
// Day of month and day of week combine as in the classic Unix cron: when both fields are
// restricted (neither begins with "*"), a day matches when either field matches; otherwise both
// must match (so "0 0 9 13 * FRI" fires on every 13th and on every Friday).
//
// Daylight-saving time: each wall-clock time fires at most once. A wall-clock time that is
// skipped by a gap fires at the instant the gap ends (a 02:30 job on the night the clocks jump
// from 02:00 to 03:00 runs at 03:00); a wall-clock time that occurs twice in an overlap fires at
// its first occurrence only.
#pragma once

#include <date/tz.h>

#include <bitset>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/time.h"

namespace zor_core::store {

struct CronError {
  std::string message;  // English, for logs and tests: which field and why
};

struct CronSchedule {
  std::bitset<60> seconds;
  std::bitset<60> minutes;
  std::bitset<24> hours;
  std::bitset<32> days_of_month;   // bits 1-31
  std::bitset<13> months;          // bits 1-12
  std::bitset<7> days_of_week;     // 0 = Sunday
  bool day_of_month_star = false;  // the field begins with "*"
  bool day_of_week_star = false;
};

Result<CronSchedule, CronError> parse_cron(std::string_view expression);

// Whether a wall-clock time (whole seconds) matches every field.
bool cron_matches(const CronSchedule& schedule, date::local_seconds wall_time);

// The first instant strictly after `after` whose wall-clock time in `zone` matches, with the
// zone's offset at that instant. A null zone is UTC. Nullopt when no such time exists within the
// 400-year cycle of the calendar or beyond what a TimePoint can hold.
std::optional<time::OffsetTime> cron_next_after(const CronSchedule& schedule, time::TimePoint after,
                                                const date::time_zone* zone);

// The machine's time zone: the zone named by TZ (a leading ":" ignored) when the tz database
// knows it, else the system's zone; null (UTC) when neither can be found. Reads TZ on every call.
const date::time_zone* local_time_zone();

}  // namespace zor_core::store
