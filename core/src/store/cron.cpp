/*
 * Turns six-field cron text into bitsets of allowed values and searches the calendar for the next
 * wall-clock time they allow. parse_cron splits the text at blanks, and each field is parsed into
 * a 64-bit scratch set that is then narrowed to its place in CronSchedule. cron_next_after
 * converts an instant to local time, lets next_wall_match walk the days and first_time_of_day the
 * clock, then maps the wall time found back to an instant, with care for gaps and overlaps of the
 * zone. cron_matches shares day_matches with that search, so both use one rule for days.
 */
#include "store/cron.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <exception>
#include <vector>

namespace zor_core::store {
namespace {

using std::chrono::days;
using std::chrono::seconds;

struct FieldSpec {
  const char* name;
  int min;
  int max;
  const std::array<std::string_view, 13>* names;  // index = value; empty entries unused
};

// The empty slot 0 puts JAN at index 1, so a name yields the same number as its digits.
constexpr std::array<std::string_view, 13> kMonthNames = {
    "", "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
// Padded to 13 entries so that both tables have the type FieldSpec points to; the length test in
// parse_value passes over the padding.
constexpr std::array<std::string_view, 13> kWeekdayNames = {
    "SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT", "", "", "", "", "", ""};

// The order is that of the expression, and parse_cron picks its results by these positions. Day of
// week runs to 7 so that Sunday may be written either way.
constexpr std::array<FieldSpec, 6> kFields = {{
    {"second", 0, 59, nullptr},
    {"minute", 0, 59, nullptr},
    {"hour", 0, 23, nullptr},
    {"day of month", 1, 31, nullptr},
    {"month", 1, 12, &kMonthNames},
    {"day of week", 0, 7, &kWeekdayNames},
}};

// The 400-year Gregorian cycle: a day pattern that matches nowhere in it never matches.
constexpr days kSearchHorizon{146097 + 1};

using Values = std::bitset<64>;

CronError field_error(const FieldSpec& field, std::string_view item, std::string_view why) {
  return CronError{fmt::format("{} field \"{}\": {}", field.name, item, why)};
}

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Text that starts with a digit must be a number; other text is looked up among the names. `item`
// serves the error message, which quotes the whole list item rather than the fragment.
Result<int, CronError> parse_value(const FieldSpec& field, std::string_view text,
                                   std::string_view item) {
  if (text.empty()) return field_error(field, item, "missing value");
  if (text[0] >= '0' && text[0] <= '9') {
    int value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return field_error(field, item, "not a number");
      value = value * 10 + (c - '0');
      // Testing after each digit stops long input before `value` can overflow: for minutes, "75"
      // goes 7, then 75, and fails.
      if (value > field.max) return field_error(field, item, "value out of range");
    }
    // Catches 0 in day of month and month, the two fields that start at 1.
    if (value < field.min) return field_error(field, item, "value out of range");
    return value;
  }
  if (field.names != nullptr && text.size() == 3) {
    for (size_t i = 0; i < field.names->size(); ++i) {
      const std::string_view name = (*field.names)[i];
      // The size test comes first, so the characters of an empty table entry are not read.
      if (name.size() == 3 && upper_ascii(text[0]) == name[0] && upper_ascii(text[1]) == name[1] &&
          upper_ascii(text[2]) == name[2]) {
        return static_cast<int>(i);
      }
    }
  }
  return field_error(field, item, "unknown value");
}

// One item of a comma list, added to `out`.
Result<void, CronError> parse_item(const FieldSpec& field, std::string_view item, Values& out) {
  std::string_view range = item;
  int step = 1;
  bool has_step = false;
  if (const size_t slash = item.find('/'); slash != std::string_view::npos) {
    const std::string_view step_text = item.substr(slash + 1);
    range = item.substr(0, slash);
    if (step_text.empty()) return field_error(field, item, "missing step");
    step = 0;
    for (char c : step_text) {
      if (c < '0' || c > '9') return field_error(field, item, "step is not a number");
      step = step * 10 + (c - '0');
      // The limit is the number of values in the field: 60 for minutes, 31 for day of month, 8 for
      // day of week. As with values, the early test also prevents overflow.
      if (step > field.max - field.min + 1) return field_error(field, item, "step out of range");
    }
    if (step == 0) return field_error(field, item, "step out of range");
    has_step = true;
  }
  int first = field.min;
  int last = field.max;
  if (range != "*") {
    if (const size_t dash = range.find('-'); dash != std::string_view::npos) {
      TRY(first, parse_value(field, range.substr(0, dash), item));
      TRY(last, parse_value(field, range.substr(dash + 1), item));
      // Wrapping ranges such as "22-2" for hours are refused; they can be written as "22-23,0-2".
      if (first > last) return field_error(field, item, "range runs backwards");
    } else {
      TRY(first, parse_value(field, range, item));
      // A step opens a single value up to the maximum: "5/20" for minutes gives 5, 25 and 45,
      // while plain "5" gives just 5.
      last = has_step ? field.max : first;
    }
  }
  for (int v = first; v <= last; v += step) out.set(static_cast<size_t>(v));
  return {};
}

// The items of a list are joined in one set, so duplicates and overlapping ranges do no harm.
Result<Values, CronError> parse_field(const FieldSpec& field, std::string_view text) {
  Values values;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string_view item = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Catches ",5", "5,,7" and also "5,": after a final comma `start` equals the text's length and
    // substr returns an empty view.
    if (item.empty()) return field_error(field, text, "empty list item");
    TRY_VOID(parse_item(field, item, values));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return values;
}

// Keeps the low N bits and drops the rest, which is how bit 7 of the weekday set disappears.
template <size_t N>
std::bitset<N> narrow(const Values& values) {
  std::bitset<N> out;
  for (size_t i = 0; i < N; ++i) out[i] = values[i];
  return out;
}

// A run of spaces and tabs is one separator. The views point into `text`, which must outlive them.
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    const size_t start = pos;
    while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t') ++pos;
    if (pos > start) fields.push_back(text.substr(start, pos - start));
  }
  return fields;
}

bool day_matches(const CronSchedule& s, const date::year_month_day& ymd, date::weekday wd) {
  if (!s.months[static_cast<unsigned>(ymd.month())]) return false;
  const bool dom = s.days_of_month[static_cast<unsigned>(ymd.day())];
  const bool dow = s.days_of_week[wd.c_encoding()];
  return (s.day_of_month_star || s.day_of_week_star) ? (dom && dow) : (dom || dow);
}

// The first matching second of the day at or after `from` (seconds since midnight).
std::optional<seconds> first_time_of_day(const CronSchedule& s, seconds from) {
  // Splits the start into clock parts: 34215 seconds is 09:30:15.
  const auto h0 = static_cast<size_t>(from.count() / 3600);
  const auto m0 = static_cast<size_t>(from.count() / 60 % 60);
  const auto s0 = static_cast<size_t>(from.count() % 60);
  for (size_t h = h0; h < 24; ++h) {
    if (!s.hours[h]) continue;
    // The starting minute and second bind just while the larger units are still at their start.
    // From 09:30:15, a schedule for 10:00:00 moves on to hour 10 and begins again at minute 0.
    for (size_t m = (h == h0 ? m0 : 0); m < 60; ++m) {
      if (!s.minutes[m]) continue;
      for (size_t sec = (h == h0 && m == m0 ? s0 : 0); sec < 60; ++sec) {
        if (s.seconds[sec]) return seconds{static_cast<long>(h * 3600 + m * 60 + sec)};
      }
    }
  }
  return std::nullopt;
}

// The first matching wall-clock time at or after `from`.
std::optional<date::local_seconds> next_wall_match(const CronSchedule& s,
                                                   date::local_seconds from) {
  date::local_days day = date::floor<days>(from);
  seconds time_of_day = from - day;
  // The extra day in the horizon brings in the same calendar day one cycle later, needed when the
  // match on the starting day lies before `from`.
  const date::local_days end = day + kSearchHorizon;
  while (day < end) {
    const date::year_month_day ymd{day};
    // Jumps to the first of the next month instead of testing each day; from 10 March, a January
    // schedule is reached in ten jumps. The time of day restarts at midnight because the original
    // one belongs to the first day alone.
    if (!s.months[static_cast<unsigned>(ymd.month())]) {
      const date::year_month next = date::year_month{ymd.year(), ymd.month()} + date::months{1};
      day = date::local_days{next / 1};
      time_of_day = seconds{0};
      continue;
    }
    if (day_matches(s, ymd, date::weekday{day})) {
      if (auto t = first_time_of_day(s, time_of_day)) return day + *t;
    }
    day += days{1};
    time_of_day = seconds{0};
  }
  return std::nullopt;
}

}  // namespace

Result<CronSchedule, CronError> parse_cron(std::string_view expression) {
  const std::vector<std::string_view> fields = split_fields(expression);
  if (fields.size() != kFields.size()) {
    return CronError{fmt::format("expected 6 fields (seconds first), got {}", fields.size())};
  }
  std::array<Values, 6> values;
  for (size_t i = 0; i < kFields.size(); ++i) {
    TRY(values[i], parse_field(kFields[i], fields[i]));
  }
  CronSchedule s;
  s.seconds = narrow<60>(values[0]);
  s.minutes = narrow<60>(values[1]);
  s.hours = narrow<24>(values[2]);
  s.days_of_month = narrow<32>(values[3]);
  s.months = narrow<13>(values[4]);
  Values week = values[5];
  // "5-7" sets bits 5, 6 and 7; copying 7 to 0 makes it Friday, Saturday and Sunday. This must
  // precede the narrowing to seven bits.
  if (week[7]) week.set(0);
  s.days_of_week = narrow<7>(week);
  // Judged by the text, not the set: "1-31" allows the same days as "*" but counts as restricted.
  // split_fields yields no empty field, so front() is valid.
  s.day_of_month_star = fields[3].front() == '*';
  s.day_of_week_star = fields[5].front() == '*';
  return s;
}

// Knows no time zone, so a wall time skipped by a gap still matches here.
bool cron_matches(const CronSchedule& s, date::local_seconds wall_time) {
  const date::local_days day = date::floor<days>(wall_time);
  const date::hh_mm_ss<seconds> hms{wall_time - day};
  return day_matches(s, date::year_month_day{day}, date::weekday{day}) &&
         s.hours[static_cast<size_t>(hms.hours().count())] &&
         s.minutes[static_cast<size_t>(hms.minutes().count())] &&
         s.seconds[static_cast<size_t>(hms.seconds().count())];
}

std::optional<time::OffsetTime> cron_next_after(const CronSchedule& schedule, time::TimePoint after,
                                                const date::time_zone* zone) {
  const date::sys_seconds base = date::floor<seconds>(after);
  const auto offset_at = [zone](date::sys_seconds t) {
    return zone == nullptr ? seconds{0} : zone->get_info(t).offset;
  };
  // Flooring and adding a second makes the search strictly later: after 09:00:00.5 it starts at
  // 09:00:01.
  date::local_seconds from{base.time_since_epoch() + offset_at(base) + seconds{1}};
  // Each pass either returns or moves `from` past an overlap, so a few passes suffice.
  for (int pass = 0; pass < 8; ++pass) {
    const std::optional<date::local_seconds> wall = next_wall_match(schedule, from);
    if (!wall) return std::nullopt;
    date::sys_seconds instant{wall->time_since_epoch()};
    date::local_seconds overlap_end = *wall + seconds{1};
    if (zone != nullptr) {
      const date::local_info info = zone->get_info(*wall);
      if (info.result == date::local_info::nonexistent) {
        // Several skipped times share this instant. A later call with it as `after` starts one
        // second past the gap, so they fire once together.
        instant = info.second.begin;
      } else {
        // In an overlap the first offset gives the first occurrence. If clocks go from 03:00 back
        // to 02:00, offset +2 to +1, 02:30 becomes 00:30 UTC. The change is at 01:00 UTC, so
        // overlap_end is 03:00 local time, where the repeated hour ends.
        instant = date::sys_seconds{wall->time_since_epoch() - info.first.offset};
        if (info.result == date::local_info::ambiguous) {
          overlap_end =
              date::local_seconds{info.second.begin.time_since_epoch() + info.first.offset};
        }
      }
    }
    if (instant > base) {
      constexpr auto kLast = date::floor<seconds>(time::TimePoint::max());
      // Whole seconds reach much further than nanoseconds, so this test must come before the cast
      // below.
      if (instant > kLast) return std::nullopt;
      return time::OffsetTime{std::chrono::time_point_cast<std::chrono::nanoseconds>(instant),
                              offset_at(instant)};
    }
    // Only the second pass through an overlap lands here: those wall times already fired.
    from = std::max(overlap_end, *wall + seconds{1});
  }
  return std::nullopt;
}

// The inner catch lets an unknown TZ fall through to the system zone; the outer one turns a
// failure there into null, which cron_next_after treats as UTC.
const date::time_zone* local_time_zone() {
  try {
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
      std::string_view name = tz;
      if (name.front() == ':') name.remove_prefix(1);
      try {
        return date::locate_zone(name);
      } catch (const std::exception&) {
        // Not a zone of the database (a POSIX rule text, say): fall back to the system zone.
      }
    }
    return date::current_zone();
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace zor_core::store
