/*
 * Checks parse_cron and cron_next_after in two ways. Fixed tables pin the error messages, the
 * parsed bit sets and chains of firings, clock changes among them. Random tests build an
 * expression together with the values it stands for, walk the clock second by second to the first
 * firing, and compare that with the answer of cron_next_after. Both sides get the same expression
 * text, base and zone, but the expected values are worked out without the parser, so a parsing
 * mistake can't hide itself. A null zone pointer stands for UTC throughout.
 */
#include "store/cron.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace zor_core::store {
namespace cron_test {

using std::chrono::seconds;

// The empty name has to be caught here, because locate_zone throws on a name it doesn't know.
const date::time_zone* zone_named(std::string_view name) {
  return name.empty() ? nullptr : date::locate_zone(name);
}

time::TimePoint at(std::string_view rfc3339) {
  const auto t = time::parse_rfc3339(rfc3339);
  // A bad literal in a test table is recorded as a failure but doesn't stop the test, since a
  // function that returns a value can't use ASSERT_TRUE. The default time point below only lets
  // the caller carry on.
  EXPECT_TRUE(t.has_value()) << rfc3339;
  return t ? t->utc : time::TimePoint{};
}

// The next firing as RFC 3339 in its own offset, or "none".
std::string next_text(std::string_view expression, std::string_view zone, std::string_view after) {
  auto schedule = parse_cron(expression);
  // The parse failure travels back as text, so the caller's string comparison fails and shows the
  // reason.
  if (!schedule) return "parse error: " + schedule.error().message;
  const auto next = cron_next_after(*schedule, at(after), zone_named(zone));
  return next ? time::format_rfc3339(*next) : "none";
}

struct ParseErrorCase {
  const char* name;
  const char* expression;
  const char* message;
};
// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter. Without
// it the struct would be shown as raw bytes.
void PrintTo(const ParseErrorCase& c, std::ostream* os) { *os << c.name; }

class CronParseErrorTest : public testing::TestWithParam<ParseErrorCase> {};

TEST_P(CronParseErrorTest, NamesTheFieldAndTheReason) {
  const auto result = parse_cron(GetParam().expression);
  ASSERT_FALSE(result.has_value());
  // The whole message is compared, so its wording, the quoted field text and the field name can't
  // change without changing the table.
  EXPECT_EQ(result.error().message, GetParam().message);
}

// Some cases sit right at a limit. Hours have 24 values, so a step of 25 is refused; day of week
// refuses 8 but not 7, which stands for Sunday. The twenty-digit minute doesn't fit in 64 bits and
// must still be reported as out of range, not as text that isn't a number. "-5" counts as a value
// missing before the dash, not as a negative number.
INSTANTIATE_TEST_SUITE_P(
    Cases, CronParseErrorTest,
    testing::Values(
        ParseErrorCase{"five_fields", "*/5 * * * *", "expected 6 fields (seconds first), got 5"},
        ParseErrorCase{"seven_fields", "0 0 0 1 1 * 2030",
                       "expected 6 fields (seconds first), got 7"},
        ParseErrorCase{"empty", "", "expected 6 fields (seconds first), got 0"},
        ParseErrorCase{"second_60", "60 * * * * *", "second field \"60\": value out of range"},
        ParseErrorCase{"day_0", "0 0 0 0 * *", "day of month field \"0\": value out of range"},
        ParseErrorCase{"month_13", "0 0 0 1 13 *", "month field \"13\": value out of range"},
        ParseErrorCase{"week_8", "0 0 0 * * 8", "day of week field \"8\": value out of range"},
        ParseErrorCase{"backwards", "0 0 20-8 * * *", "hour field \"20-8\": range runs backwards"},
        ParseErrorCase{"step_zero", "*/0 * * * * *", "second field \"*/0\": step out of range"},
        ParseErrorCase{"step_too_big", "0 0 */25 * * *", "hour field \"*/25\": step out of range"},
        ParseErrorCase{"missing_step", "0 */ * * * *", "minute field \"*/\": missing step"},
        ParseErrorCase{"empty_item", "0 1,,2 * * * *", "minute field \"1,,2\": empty list item"},
        ParseErrorCase{"trailing_comma", "0 1, * * * *", "minute field \"1,\": empty list item"},
        ParseErrorCase{"name_in_hours", "0 0 MON * * *", "hour field \"MON\": unknown value"},
        ParseErrorCase{"unknown_month", "0 0 0 1 JANUARY *",
                       "month field \"JANUARY\": unknown value"},
        ParseErrorCase{"question_mark", "0 0 0 ? * MON", "day of month field \"?\": unknown value"},
        ParseErrorCase{"signed", "0 -5 * * * *", "minute field \"-5\": missing value"},
        ParseErrorCase{"huge_number", "0 99999999999999999999 * * * *",
                       "minute field \"99999999999999999999\": value out of range"},
        ParseErrorCase{"letters_after_digits", "0 5x * * * *",
                       "minute field \"5x\": not a number"}));

TEST(CronParse, ReadsListsRangesStepsAndNames) {
  // One line covers leading and trailing blanks, a tab and a double space between fields, and
  // names in mixed case. "1-3/2" gives 1 and 3; "10/10" has no upper end, so it runs on to 31 and
  // gives 10, 20 and 30.
  auto s = parse_cron(" 0,30  1-3/2\t*/6 10/10 jan-MAR,dec mon-fri ");
  ASSERT_TRUE(s.has_value()) << s.error().message;
  // Testing the wanted bits together with the count proves that no other bit is set.
  EXPECT_TRUE(s->seconds[0] && s->seconds[30] && s->seconds.count() == 2);
  EXPECT_TRUE(s->minutes[1] && s->minutes[3] && s->minutes.count() == 2);
  EXPECT_EQ(s->hours.count(), 4u);  // 0, 6, 12, 18
  EXPECT_TRUE(s->days_of_month[10] && s->days_of_month[20] && s->days_of_month[30]);
  EXPECT_EQ(s->days_of_month.count(), 3u);
  EXPECT_TRUE(s->months[1] && s->months[2] && s->months[3] && s->months[12]);
  EXPECT_EQ(s->months.count(), 4u);
  EXPECT_EQ(s->days_of_week.to_ulong(), 0b0111110u);  // Monday to Friday
  // Neither day field begins with "*", which is the case where a match in either one is enough for
  // a day to fire.
  EXPECT_FALSE(s->day_of_month_star);
  EXPECT_FALSE(s->day_of_week_star);
}

TEST(CronParse, SundayIsZeroAndSeven) {
  // All four spellings must land on bit 0, which makes the number 1; a separate bit for 7 would
  // give 128.
  for (const char* field : {"0", "7", "SUN", "sun"}) {
    auto s = parse_cron(fmt::format("0 0 0 * * {}", field));
    ASSERT_TRUE(s.has_value()) << field;
    EXPECT_EQ(s->days_of_week.to_ulong(), 1u) << field;
  }
  // The range has to be expanded before 7 is folded onto 0. Folding first would turn it into 5-0,
  // which runs backwards.
  auto s = parse_cron("0 0 0 * * 5-7");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->days_of_week.to_ulong(), 0b1100001u);  // Friday, Saturday, Sunday
  s = parse_cron("0 0 0 * * 1");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->days_of_week.to_ulong(), 0b0000010u);  // Monday
}

struct NextCase {
  const char* name;
  const char* expression;
  const char* zone;  // "" is UTC
  const char* after;
  std::vector<const char*> want;  // the firings one after another
};
void PrintTo(const NextCase& c, std::ostream* os) { *os << c.name; }

class CronNextTest : public testing::TestWithParam<NextCase> {};

// Feeds each firing back in as the next base, so a chain also shows that an exact match isn't
// returned again. The first mismatch ends the test, since later steps would start from a wrong
// time. "none" can only stand last in a list, because it doesn't parse as a base.
TEST_P(CronNextTest, GivesTheNextFiringsInOrder) {
  const NextCase& c = GetParam();
  std::string after = c.after;
  for (const char* want : c.want) {
    const std::string got = next_text(c.expression, c.zone, after);
    ASSERT_EQ(got, want) << "after " << after;
    after = got;
  }
}

// The overlap cases are easiest to follow in UTC. 00:40Z is 02:40+02:00 in Berlin, so 02:45+02:00
// comes next; the clock then goes back to 02:00+01:00 and the repeated quarter hours are passed
// over until 03:00+01:00. A base of 01:10Z already lies in the second pass and gives 03:00 at
// once. In the gap case 02:00, 02:20 and 02:40 are skipped and 03:00 matches by itself, yet that
// instant fires once. In the last case the next 1 January is in 2263, for which "none" is
// expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, CronNextTest,
    testing::Values(
        NextCase{"every_fifth_minute",
                 "0 */5 * * * *",
                 "",
                 "2025-01-01T10:02:30Z",
                 {"2025-01-01T10:05:00Z", "2025-01-01T10:10:00Z"}},
        NextCase{"strictly_after_an_exact_match",
                 "0 */5 * * * *",
                 "",
                 "2025-01-01T10:05:00Z",
                 {"2025-01-01T10:10:00Z"}},
        NextCase{"fraction_of_the_matching_second",
                 "0 */5 * * * *",
                 "",
                 "2025-01-01T10:05:00.5Z",
                 {"2025-01-01T10:10:00Z"}},
        NextCase{"base_offset_is_only_an_instant",
                 "0 0 9 * * *",
                 "",
                 "2025-01-01T18:00:00+09:00",
                 {"2025-01-02T09:00:00Z"}},
        NextCase{"tokyo_daily_nine",
                 "0 0 9 * * *",
                 "Asia/Tokyo",
                 "2025-01-01T01:00:00Z",
                 {"2025-01-02T09:00:00+09:00", "2025-01-03T09:00:00+09:00"}},
        NextCase{"year_rollover",
                 "59 59 23 31 12 *",
                 "",
                 "2025-12-31T23:59:59Z",
                 {"2026-12-31T23:59:59Z"}},
        NextCase{"leap_day",
                 "0 0 0 29 2 *",
                 "",
                 "2025-03-01T00:00:00Z",
                 {"2028-02-29T00:00:00Z", "2032-02-29T00:00:00Z"}},
        NextCase{"leap_day_skips_2100",
                 "0 0 0 29 2 *",
                 "",
                 "2097-01-01T00:00:00Z",
                 {"2104-02-29T00:00:00Z"}},
        NextCase{"thirty_first_skips_short_months",
                 "0 0 12 31 * *",
                 "",
                 "2025-04-01T00:00:00Z",
                 {"2025-05-31T12:00:00Z", "2025-07-31T12:00:00Z"}},
        NextCase{"never_february_30", "0 0 0 30 2 *", "", "2025-01-01T00:00:00Z", {"none"}},
        NextCase{"weekly_friday_name",
                 "0 0 18 * * FRI",
                 "",
                 "2025-06-01T00:00:00Z",
                 {"2025-06-06T18:00:00Z", "2025-06-13T18:00:00Z"}},
        // Both day fields restricted: either may match (Friday the 6th, then the 13th).
        NextCase{"day_fields_either",
                 "0 0 9 13 * FRI",
                 "",
                 "2024-09-01T00:00:00Z",
                 {"2024-09-06T09:00:00Z", "2024-09-13T09:00:00Z", "2024-09-20T09:00:00Z",
                  "2024-09-27T09:00:00Z", "2024-10-04T09:00:00Z", "2024-10-11T09:00:00Z",
                  "2024-10-13T09:00:00Z"}},
        // A day field beginning with "*" joins the other: odd days that are Mondays.
        NextCase{"starred_day_field_both",
                 "0 0 0 */2 * MON",
                 "",
                 "2024-09-01T00:00:00Z",
                 {"2024-09-09T00:00:00Z", "2024-09-23T00:00:00Z", "2024-10-07T00:00:00Z"}},
        NextCase{"weekday_star_means_every_day",
                 "0 0 0 15 * *",
                 "",
                 "2024-09-01T00:00:00Z",
                 {"2024-09-15T00:00:00Z", "2024-10-15T00:00:00Z"}},
        // Berlin jumps from 02:00 to 03:00 on 2024-03-31: the skipped 02:30 runs at 03:00.
        NextCase{"dst_gap_runs_at_gap_end",
                 "0 30 2 * * *",
                 "Europe/Berlin",
                 "2024-03-30T12:00:00Z",
                 {"2024-03-31T03:00:00+02:00", "2024-04-01T02:30:00+02:00"}},
        NextCase{"dst_gap_many_times_fire_once",
                 "0 */20 * * * *",
                 "Europe/Berlin",
                 "2024-03-31T00:30:00Z",
                 {"2024-03-31T01:40:00+01:00", "2024-03-31T03:00:00+02:00",
                  "2024-03-31T03:20:00+02:00"}},
        // Berlin repeats 02:00-03:00 on 2024-10-27: each wall time fires at its first pass.
        NextCase{"dst_overlap_first_pass_only",
                 "0 30 2 * * *",
                 "Europe/Berlin",
                 "2024-10-26T12:00:00Z",
                 {"2024-10-27T02:30:00+02:00", "2024-10-28T02:30:00+01:00"}},
        NextCase{"dst_overlap_quarter_hours",
                 "0 */15 * * * *",
                 "Europe/Berlin",
                 "2024-10-27T00:40:00Z",
                 {"2024-10-27T02:45:00+02:00", "2024-10-27T03:00:00+01:00"}},
        NextCase{"dst_base_in_second_pass",
                 "0 */15 * * * *",
                 "Europe/Berlin",
                 "2024-10-27T01:10:00Z",
                 {"2024-10-27T03:00:00+01:00"}},
        NextCase{"beyond_time_range", "0 0 0 1 1 *", "", "2262-01-01T00:00:00Z", {"none"}}));

// The second lookup must give a different zone from the first, so local_time_zone can't keep the
// answer of its first call for the life of the process.
TEST(CronLocalZone, FollowsTz) {
  {
    zor_test::ScopedEnv tz("TZ", "Asia/Tokyo");
    ASSERT_NE(local_time_zone(), nullptr);
    EXPECT_EQ(local_time_zone()->name(), "Asia/Tokyo");
  }
  // The leading colon is a form of TZ that POSIX allows; it must be dropped before the zone is
  // looked up.
  zor_test::ScopedEnv tz("TZ", ":Europe/Berlin");
  EXPECT_EQ(local_time_zone()->name(), "Europe/Berlin");
}

// --- Random expressions against a second-by-second reference -------------------------------

// One field drawn at random: its text and the values it stands for, worked out here without the
// parser.
struct RandomField {
  std::string text;
  std::vector<bool> values;  // index = value
};

struct FieldRange {
  int min;
  int max;
  std::vector<std::string> names;  // names[i] is the value min + i, or empty
};

// Draws one to three list items, or a single one when wide, and reduces each to a low end, a high
// end and a step. The text and the value flags come from the same three numbers, so they agree by
// construction. Items may overlap, which merely sets a flag twice.
RandomField random_field(std::mt19937_64& rng, const FieldRange& range, bool wide) {
  // Both ends are included.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Writes a value as its name about half the time if it has one, otherwise as digits. Day of week
  // 7 has an empty name, so it comes out as a digit every time.
  auto value_text = [&](int v) {
    // Names start at the field's minimum: month 3 is index 2, "MAR".
    const int i = v - range.min;
    if (!range.names.empty() && i < static_cast<int>(range.names.size()) &&
        !range.names[static_cast<size_t>(i)].empty() && pick(0, 1) == 0) {
      std::string name = range.names[static_cast<size_t>(i)];
      // Lowers just the second letter, as in "MoN", so the parser meets names in mixed case.
      if (pick(0, 1) == 0) name[1] = static_cast<char>(name[1] - 'A' + 'a');
      return name;
    }
    return std::to_string(v);
  };
  RandomField f;
  // One slot more than the maximum, so that values serve as indexes directly. For days of the
  // month and months, slot 0 exists but stays false.
  f.values.assign(static_cast<size_t>(range.max + 1), false);
  const int items = wide ? 1 : pick(1, 3);
  for (int n = 0; n < items; ++n) {
    if (n > 0) f.text += ",";
    int lo = range.min;
    int hi = range.max;
    int step = 1;
    switch (wide ? pick(0, 1) : pick(0, 5)) {
      case 0:
        f.text += "*";
        break;
      case 1:
        // Half the number of values is the largest step here, which leaves at least two matches:
        // for hours the limit is 12, giving 0 and 12.
        step = pick(1, (range.max - range.min + 1) / 2);
        f.text += fmt::format("*/{}", step);
        break;
      case 2:
        lo = hi = pick(range.min, range.max);
        f.text += value_text(lo);
        break;
      case 3:
        lo = pick(range.min, range.max);
        // Drawing the high end from the low end upward avoids ranges that run backwards, which the
        // parser refuses.
        hi = pick(lo, range.max);
        f.text += value_text(lo) + "-" + value_text(hi);
        break;
      case 4:
        lo = pick(range.min, range.max);
        hi = pick(lo, range.max);
        // The step may be longer than the range, and then just the low end is left: hours 20-22/10
        // stand for 20. The largest step equals the number of values, 24 for hours, one less than
        // the step the error table expects to be refused.
        step = pick(1, range.max - range.min + 1);
        f.text += fmt::format("{}-{}/{}", value_text(lo), value_text(hi), step);
        break;
      default:
        // The high end stays at the field's maximum, since a start with a step is open-ended. In
        // day of week "1/6" therefore stands for 1 and 7, Monday and Sunday.
        lo = pick(range.min, range.max);
        step = pick(1, range.max - range.min + 1);
        f.text += fmt::format("{}/{}", value_text(lo), step);
        break;
    }
    for (int v = lo; v <= hi; v += step) f.values[static_cast<size_t>(v)] = true;
  }
  return f;
}

// The fields keep the order of the text, seconds first and day of week last; reference_matches
// reads them by fixed index.
struct RandomExpression {
  std::string text;
  std::vector<RandomField> fields;
};

RandomExpression random_expression(std::mt19937_64& rng) {
  // The order must stay that of the expression's fields. Day of week runs to 7 so that both
  // numbers for Sunday are drawn.
  static const std::vector<FieldRange> kRanges = {
      {0, 59, {}},
      {0, 59, {}},
      {0, 23, {}},
      {1, 31, {}},
      {1, 12, {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"}},
      {0, 7, {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT", ""}},
  };
  RandomExpression e;
  for (size_t i = 0; i < kRanges.size(); ++i) {
    // Mostly wide months so that most expressions fire within the reference's horizon; often
    // wide hours so that the hours of clock changes are met.
    const int draw = std::uniform_int_distribution<int>(0, 3)(rng);
    // Index 4 is the month, wide for three draws out of four; index 2 is the hour, wide for two
    // out of four.
    const bool wide = (i == 4 && draw != 0) || (i == 2 && draw < 2);
    e.fields.push_back(random_field(rng, kRanges[i], wide));
    e.text += (i ? " " : "") + e.fields.back().text;
  }
  return e;
}

// Decides from the value flags alone whether a wall time fires. The time of day comes first
// because it rejects most seconds cheaply, before the calendar date is worked out.
bool reference_matches(const RandomExpression& e, date::local_seconds wall) {
  const auto day = date::floor<date::days>(wall);
  const date::hh_mm_ss<seconds> hms{wall - day};
  if (!e.fields[0].values[static_cast<size_t>(hms.seconds().count())] ||
      !e.fields[1].values[static_cast<size_t>(hms.minutes().count())] ||
      !e.fields[2].values[static_cast<size_t>(hms.hours().count())]) {
    return false;
  }
  const date::year_month_day ymd{day};
  if (!e.fields[4].values[static_cast<unsigned>(ymd.month())]) return false;
  const bool dom = e.fields[3].values[static_cast<unsigned>(ymd.day())];
  const unsigned wd = date::weekday{day}.c_encoding();
  // c_encoding gives 0 for Sunday, while the expression may have set flag 0, flag 7 or both.
  const bool dow = e.fields[5].values[wd] || (wd == 0 && e.fields[5].values[7]);
  const bool either = e.fields[3].text[0] != '*' && e.fields[5].text[0] != '*';
  return either ? (dom || dow) : (dom && dow);
}

// The first second after `after` within `horizon` that fires: its wall time matches and did
// not occur before (second pass of an overlap), or it ends a gap that skipped a matching wall
// time.
std::optional<date::sys_seconds> reference_next(const RandomExpression& e, date::sys_seconds after,
                                                const date::time_zone* zone, seconds horizon) {
  // Holds the stretch of constant offset around the current second, so the zone is looked up again
  // only when the walk leaves it.
  date::sys_info info;
  seconds previous_offset{0};
  // Loads the stretch that contains t, and the offset in force just before it began. The two
  // offsets tell a gap from an overlap.
  auto refresh = [&](date::sys_seconds t) {
    if (zone == nullptr) {
      // UTC is a single stretch without end and with equal offsets, so neither the overlap nor the
      // gap branch below can apply.
      info.begin = date::sys_seconds::min();
      info.end = date::sys_seconds::max();
      info.offset = seconds{0};
      previous_offset = seconds{0};
      return;
    }
    info = zone->get_info(t);
    previous_offset = zone->get_info(info.begin - seconds{1}).offset;
  };
  // The walk begins one second after the base because a firing at the base itself doesn't count.
  refresh(after + seconds{1});
  for (date::sys_seconds t = after + seconds{1}; t <= after + horizon; t += seconds{1}) {
    // The end of a stretch is exclusive, so the second equal to info.end already belongs to the
    // next one.
    if (t >= info.end || t < info.begin) refresh(t);
    const date::local_seconds wall{t.time_since_epoch() + info.offset};
    // When the offset drops, the wall times of the first (old minus new) seconds are repeats.
    // Berlin goes from +2 h to +1 h at 01:00Z on 2024-10-27, so everything from 01:00Z up to
    // 02:00Z is second pass.
    const bool second_pass =
        previous_offset > info.offset && t < info.begin + (previous_offset - info.offset);
    if (!second_pass && reference_matches(e, wall)) return t;
    // The offset grew, so the wall clock jumped at this second. The loop tries each skipped time,
    // for Berlin 02:00:00 to 02:59:59, and a single match fires here. However many of them match,
    // the function returns once.
    if (t == info.begin && previous_offset < info.offset) {
      for (auto skipped = date::local_seconds{t.time_since_epoch() + previous_offset};
           skipped < wall; skipped += seconds{1}) {
        if (reference_matches(e, skipped)) return t;
      }
    }
  }
  // Says only that nothing fires within the horizon; the expression may well fire later.
  return std::nullopt;
}

// Compares one expression's next firing with the reference's.
void expect_agrees(const RandomExpression& e, const char* zone_name, date::sys_seconds base,
                   seconds horizon) {
  const date::time_zone* zone = zone_named(zone_name);
  // Adds the expression, zone and base to each failure below, which is enough to replay one random
  // case by itself.
  SCOPED_TRACE(
      fmt::format("\"{}\" in \"{}\" after {}", e.text, zone_name, base.time_since_epoch().count()));
  auto schedule = parse_cron(e.text);
  // Leaves this helper only; the calling test goes on with its next expression.
  ASSERT_TRUE(schedule.has_value()) << schedule.error().message;
  const auto want = reference_next(e, base, zone, horizon);
  const auto got = cron_next_after(*schedule, time::TimePoint{base.time_since_epoch()}, zone);
  if (want) {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(date::floor<seconds>(got->utc).time_since_epoch().count(),
              want->time_since_epoch().count());
    // The result must carry the offset in force at the firing, not the one at the base, which
    // differs when a clock change lies between them.
    EXPECT_EQ(got->offset, zone ? zone->get_info(*want).offset : seconds{0});
  } else if (got) {
    // The reference found nothing up to and including base + horizon, so an answer must lie
    // strictly after it. An empty answer is accepted too.
    EXPECT_GT(got->utc, time::TimePoint{(base + horizon).time_since_epoch()});
  }
}

date::sys_seconds random_base(std::mt19937_64& rng) {  // somewhere in 2020-2035
  return date::sys_seconds{
      seconds{std::uniform_int_distribution<int64_t>(1577836800, 2082758400)(rng)}};
}

// Goes through 150 expressions, 30 for each zone, with two days searched after each base. Bases
// this random seldom fall near a clock change, which is what the next test is for.
TEST(CronRandom, AgreesWithSecondBySecondReference) {
  const std::vector<const char*> zones = {"", "Asia/Tokyo", "Europe/Berlin", "America/New_York",
                                          "Australia/Lord_Howe"};
  // The fixed seed makes a failing case come back on the next run.
  std::mt19937_64 rng(20240331);
  for (int n = 0; n < 150; ++n) {
    expect_agrees(random_expression(rng), zones[static_cast<size_t>(n) % zones.size()],
                  random_base(rng), seconds{2 * 24 * 3600});
  }
}

TEST(CronRandom, AgreesWithReferenceAcrossClockChanges) {
  // Lord Howe moves its clock by half an hour, the others by an hour.
  const std::vector<const char*> zones = {"Europe/Berlin", "America/New_York",
                                          "Australia/Lord_Howe"};
  std::mt19937_64 rng(20241027);
  for (int n = 0; n < 600; ++n) {
    const char* zone_name = zones[static_cast<size_t>(n) % zones.size()];
    // The end of the stretch around a random moment is the zone's next clock change.
    const auto change = zone_named(zone_name)->get_info(random_base(rng)).end;
    // The base lies at most two hours before the change and the search covers six hours, so at
    // least four hours after the change are compared. A draw of 0 puts the base exactly on the
    // change, where a firing at that instant must not be given again.
    const auto base = change - seconds{std::uniform_int_distribution<int>(0, 2 * 3600)(rng)};
    expect_agrees(random_expression(rng), zone_name, base, seconds{6 * 3600});
  }
}

}  // namespace cron_test
}  // namespace zor_core::store
