/*
 * Converts between time points and RFC 3339 text, and supplies the process's real clock.
 * Formatting goes through date_time_text, which splits a time point into calendar fields and
 * leftover nanoseconds; the public functions differ in how they write the fraction and the offset.
 * Parsing moves a Reader cursor strictly left to right, checks the ranges, and yields the UTC
 * instant along with the offset it was written in.
 */
#include "util/time.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

namespace zor_core::time {
namespace {

namespace chr = std::chrono;

class SystemClock final : public Clock {
 public:
  TimePoint now() const override {
    // The system clock's own tick differs between platforms; the cast brings it to the nanosecond
    // ticks used here.
    return chr::time_point_cast<chr::nanoseconds>(chr::system_clock::now());
  }
  chr::steady_clock::time_point steady_now() const override { return chr::steady_clock::now(); }
};

// "YYYY-MM-DDTHH:MM:SS" of a time point, plus its nanoseconds within the second.
std::string date_time_text(TimePoint t, int64_t& nanos) {
  // Floor rounds towards the past, so times before 1970 work as well: one nanosecond before the
  // epoch gives 1969-12-31T23:59:59 and nanos 999999999, not negative fields.
  const auto day = chr::floor<chr::days>(t);
  const chr::year_month_day ymd{day};
  const chr::hh_mm_ss hms{chr::floor<chr::seconds>(t - day)};
  nanos = (t - chr::floor<chr::seconds>(t)).count();
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

// ".1234" with trailing zeros stripped, or nothing for a whole second.
std::string fraction_text(int64_t nanos) {
  if (nanos == 0) return {};
  // Padding to nine digits keeps the leading zeros: 5000000 becomes "005000000" and then ".005".
  // The zero case has returned already, so a nonzero digit is always found.
  std::string digits = fmt::format("{:09}", nanos);
  digits.erase(digits.find_last_not_of('0') + 1);
  return "." + digits;
}

// "+09:00", "-05:30", "+00:00".
std::string offset_text(std::chrono::seconds offset) {
  // Works on the absolute value, so the sign is written once and -19800 gives "-05:30"; seconds
  // beyond a whole minute are dropped.
  const int64_t minutes = (offset.count() < 0 ? -offset.count() : offset.count()) / 60;
  return fmt::format("{}{:02}:{:02}", offset.count() < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

// A cursor over the text being parsed.
struct Reader {
  std::string_view text;
  size_t pos = 0;

  // Reads exactly count digits. The cursor moves only on success, but out may be overwritten on
  // failure too.
  bool digits(int count, int& out) {
    if (pos + count > text.size()) return false;
    out = 0;
    for (int i = 0; i < count; ++i) {
      const char c = text[pos + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    pos += count;
    return true;
  }
  bool literal(char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
  }
  bool any_of(std::string_view set, char& out) {
    if (pos >= text.size() || set.find(text[pos]) == std::string_view::npos) return false;
    out = text[pos++];
    return true;
  }
};

// Nanoseconds of a fraction after the dot: one digit at least; digits past the ninth are cut.
bool read_fraction(Reader& r, int64_t& nanos) {
  nanos = 0;
  int count = 0;
  while (r.pos < r.text.size() && r.text[r.pos] >= '0' && r.text[r.pos] <= '9') {
    // Later digits are consumed but not added, which truncates without rounding and keeps a long
    // fraction from overflowing.
    if (count < 9) nanos = nanos * 10 + (r.text[r.pos] - '0');
    ++count;
    ++r.pos;
  }
  // Scales a short fraction up to nanoseconds: "5" becomes 500000000.
  for (int i = count; i < 9; ++i) nanos *= 10;
  return count > 0;
}

bool read_offset(Reader& r, chr::seconds& offset) {
  char sign = 0;
  if (r.any_of("Zz", sign)) {
    offset = chr::seconds(0);
    return true;
  }
  int hours = 0;
  int minutes = 0;
  if (!r.any_of("+-", sign) || !r.digits(2, hours) || !r.literal(':') || !r.digits(2, minutes)) {
    return false;
  }
  if (hours > 23 || minutes > 59) return false;
  offset = chr::hours(hours) + chr::minutes(minutes);
  // Negates the whole sum, so "-05:30" is minus five and a half hours, with the minutes counted in
  // the same direction.
  if (sign == '-') offset = -offset;
  return true;
}

}  // namespace

Clock& system_clock() {
  // Built once, on the first call, with initialisation that is safe across threads; all callers
  // share this object.
  static SystemClock clock;
  return clock;
}

std::string format_rfc3339(TimePoint t) {
  int64_t nanos = 0;
  std::string text = date_time_text(t, nanos);
  return text + fraction_text(nanos) + "Z";
}

std::string now_rfc3339(const Clock& clock) { return format_rfc3339(clock.now()); }

std::string format_rfc3339_micros(TimePoint t) {
  int64_t nanos = 0;
  std::string text = date_time_text(t, nanos);
  // Always six digits, cut rather than rounded, so a whole second ends in ".000000Z".
  return fmt::format("{}.{:06}Z", text, nanos / 1000);
}

std::optional<OffsetTime> parse_rfc3339(std::string_view text) {
  Reader r{text};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char separator = 0;
  if (!r.digits(4, year) || !r.literal('-') || !r.digits(2, month) || !r.literal('-') ||
      !r.digits(2, day) || !r.any_of("Tt ", separator) || !r.digits(2, hour) || !r.literal(':') ||
      !r.digits(2, minute) || !r.literal(':') || !r.digits(2, second)) {
    return std::nullopt;
  }
  int64_t nanos = 0;
  // The fraction is optional, but once a dot is consumed at least one digit must follow.
  if (r.literal('.') && !read_fraction(r, nanos)) return std::nullopt;
  chr::seconds offset{0};
  // The offset is mandatory, and text left after it makes the parse fail.
  if (!read_offset(r, offset) || r.pos != text.size()) return std::nullopt;

  const chr::year_month_day ymd{chr::year(year), chr::month(static_cast<unsigned>(month)),
                                chr::day(static_cast<unsigned>(day))};
  // ok() checks the day against its month and year, so 2023-02-29 is refused; so is a leap second
  // written as 60.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;

  // Seconds since the epoch first, so a year the nanosecond clock cannot hold is refused
  // instead of overflowing.
  const int64_t local_seconds = chr::sys_days(ymd).time_since_epoch().count() * int64_t{86400} +
                                hour * 3600 + minute * 60 + second;
  // Local time is ahead of UTC by the offset: 12:00+09:00 becomes 03:00 UTC.
  const int64_t utc_seconds = local_seconds - offset.count();
  // The spare second leaves room for the nanoseconds added below.
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  if (utc_seconds > kLimit || utc_seconds < -kLimit) return std::nullopt;
  return OffsetTime{TimePoint(chr::seconds(utc_seconds) + chr::nanoseconds(nanos)), offset};
}

std::string format_rfc3339(const OffsetTime& t) {
  int64_t nanos = 0;
  // Adding the offset brings back the local fields that parsing subtracted it from.
  std::string text = date_time_text(t.utc + t.offset, nanos);
  text += fraction_text(nanos);
  if (t.offset.count() == 0) return text + "Z";
  return text + offset_text(t.offset);
}

std::string format_rfc3339_numeric(const OffsetTime& t) {
  int64_t nanos = 0;
  std::string text = date_time_text(t.utc + t.offset, nanos);
  // Picks the shortest of three, six or nine digits that loses nothing: 500000000 gives ".500" and
  // 1500000 gives ".001500". A whole second gets no fraction.
  if (nanos % 1'000'000 == 0 && nanos != 0) {
    text += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0 && nanos != 0) {
    text += fmt::format(".{:06}", nanos / 1'000);
  } else if (nanos != 0) {
    text += fmt::format(".{:09}", nanos);
  }
  // A zero offset is written "+00:00" here, where format_rfc3339 writes "Z".
  return text + offset_text(t.offset);
}

}  // namespace zor_core::time
