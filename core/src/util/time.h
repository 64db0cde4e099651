// Time: a replaceable clock and RFC 3339 text. Times in the store are RFC 3339 in UTC.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zor_core::time {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// Where logic takes the time from, so tests can move it. Implementations are thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};
// The real clock, shared by the whole process.
Clock& system_clock();

// "2025-01-02T03:04:05.1234Z": UTC, the fraction only when non-zero, 1 to 9 digits with trailing
// zeros stripped (100 ns gives ".0000001Z").
std::string format_rfc3339(TimePoint t);
std::string now_rfc3339(const Clock& clock = system_clock());
// Six fractional digits always: the log line form "2025-01-02T03:04:05.123456Z".
std::string format_rfc3339_micros(TimePoint t);

// A parsed time that keeps its offset from UTC.
struct OffsetTime {
  TimePoint utc;
  std::chrono::seconds offset{0};
  bool operator==(const OffsetTime&) const = default;
};
// RFC 3339 with "T", "t" or a space between date and time, "Z"/"z" or "+hh:mm"; fraction
// optional. Nullopt when the text is not such a time.
std::optional<OffsetTime> parse_rfc3339(std::string_view text);
// Written back in its own offset ("+09:00", or "Z" for a zero offset), fraction as above.
std::string format_rfc3339(const OffsetTime& t);
// The same with the offset always numeric ("+00:00", never "Z") and the fraction in groups of
// three digits, the fewest that hold it exactly (".120", ".000001", ".000000001"); none for a
// whole second. The form of computed times sent to the page.
std::string format_rfc3339_numeric(const OffsetTime& t);

}  // namespace zor_core::time
