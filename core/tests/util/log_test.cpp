/*
 * Checks how log events become text lines, which events a filter lets through, and that the
 * logging functions reach the installed pipeline. The line tests build events with a fixed time
 * and target, so the whole output can be compared. The filter tests ask for a level and a target
 * together, as the answer depends on both.
 */
#include "util/log.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "util/time.h"

namespace zor_core::log {
namespace log_test {

Event event_at(Level level, std::string message, std::vector<Field> fields) {
  // 2025-01-02T03:04:05.123456789Z
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1735787045) +
                                                       std::chrono::nanoseconds(123'456'789));
  return Event{t, level, "zor_core::store::db", std::move(message), std::move(fields)};
}

// The fraction is cut to microseconds, not rounded: .123456789 gives .123456, where rounding would
// give .123457.
TEST(LogLine, HasTimeLevelTargetMessageAndFields) {
  Event e = event_at(Level::kWarn, "opened", {text("path", "/tmp/a \"b\""), display("n", 3)});
  EXPECT_EQ(format_line(e),
            "2025-01-02T03:04:05.123456Z  WARN zor_core::store::db: opened "
            "path=\"/tmp/a \\\"b\\\"\" n=3\n");
}

TEST(LogLine, LevelIsRightAlignedInFiveCharacters) {
  const std::pair<Level, const char*> cases[] = {{Level::kTrace, "TRACE"},
                                                 {Level::kDebug, "DEBUG"},
                                                 {Level::kInfo, " INFO"},
                                                 {Level::kWarn, " WARN"},
                                                 {Level::kError, "ERROR"}};
  for (auto [level, name] : cases) {
    EXPECT_EQ(format_line(event_at(level, "m", {})),
              std::string("2025-01-02T03:04:05.123456Z ") + name + " zor_core::store::db: m\n");
  }
}

TEST(LogLine, TextFieldsAreEscapedDisplayFieldsAreNot) {
  Event e = event_at(Level::kInfo, "", {text("error", "a\nb\tc\\ \x1b 日本"), display("s", "x y")});
  EXPECT_EQ(format_line(e),
            "2025-01-02T03:04:05.123456Z  INFO zor_core::store::db: "
            "error=\"a\\nb\\tc\\\\ \\u{1b} 日本\" s=x y\n");
}

// Unlike a text field, a message may spread one event over several lines, so a line of output is
// not always a whole event.
TEST(LogLine, MessageLineFeedsAreKept) {
  EXPECT_EQ(format_line(event_at(Level::kInfo, "one\ntwo", {})),
            "2025-01-02T03:04:05.123456Z  INFO zor_core::store::db: one\ntwo\n");
}

// Removes everything from an ESC up to and including the next m, so each escape code must end in
// m, as colour codes do. The search resumes at the same index because the rest has moved up.
std::string strip_ansi(std::string s) {
  for (size_t at = s.find('\x1b'); at != std::string::npos; at = s.find('\x1b', at)) {
    s.erase(at, s.find('m', at) - at + 1);
  }
  return s;
}

TEST(LogLine, ColourOnlyAddsEscapeCodes) {
  Event e = event_at(Level::kError, "failed", {text("path", "p"), display("n", 1)});
  const std::string coloured = format_line(e, true);
  EXPECT_NE(coloured.find("\x1b[31mERROR\x1b[0m"), std::string::npos);
  EXPECT_EQ(strip_ansi(coloured), format_line(e));
  EXPECT_EQ(format_line(e).find('\x1b'), std::string::npos);
}

TEST(LogFilter, DefaultShowsCoreDebugButNotApplicationDebug) {
  const Filter f = Filter::parse_or_default(kDefaultFilter);
  EXPECT_TRUE(f.allows(Level::kDebug, "zor_core::store::db"));
  EXPECT_TRUE(f.allows(Level::kDebug, "zor_core"));
  EXPECT_FALSE(f.allows(Level::kTrace, "zor_core::store::db"));
  EXPECT_FALSE(f.allows(Level::kDebug, "tarn_agent::infra::settings"));
  // A target matches by whole path parts, so a name that merely begins with zor_core is not
  // covered by its rule.
  EXPECT_FALSE(f.allows(Level::kDebug, "zor_core_extra"));
  EXPECT_TRUE(f.allows(Level::kInfo, "tarn_agent::infra::settings"));
}

TEST(LogFilter, LongestPrefixWinsAndInvalidTextGivesTheDefault) {
  const Filter f = Filter::parse_or_default("warn,tarn_agent=trace,tarn_agent::infra=error");
  EXPECT_TRUE(f.allows(Level::kTrace, "tarn_agent::session"));
  // Both tarn_agent rules match; the longer one says error, which shuts out the warning that trace
  // would allow.
  EXPECT_FALSE(f.allows(Level::kWarn, "tarn_agent::infra::logging"));
  // No rule names this target, so the bare "warn" decides.
  EXPECT_FALSE(f.allows(Level::kInfo, "zor_core::llm"));
  // An unknown level, an empty target, a second bare level and an unknown level for a target each
  // make the whole text invalid, even where another part is fine.
  for (const char* bad : {"verbose", "info,=debug", "info,debug", "zor_core=loud"}) {
    EXPECT_EQ(Filter::parse(bad), nullptr) << bad;
    const Filter d = Filter::parse_or_default(bad);
    // Debug allowed for the core but not for the application is the mark of the default filter.
    EXPECT_TRUE(d.allows(Level::kDebug, "zor_core::x")) << bad;
    EXPECT_FALSE(d.allows(Level::kDebug, "tarn_agent::x")) << bad;
  }
}

TEST(LogFacade, EmitsThroughTheInstalledPipelineWithFields) {
  // Must exist before the call to warn, whose event it collects.
  zor_test::LogCapture capture;
  warn("zor_core::util", "disk slow", {text("path", "/x"), display("ms", 12)});
  auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, Level::kWarn);
  EXPECT_EQ(events[0].target, "zor_core::util");
  ASSERT_EQ(events[0].fields.size(), 2u);
  // The number 12 is already text in the event, and the quoted flag tells it apart from a text
  // field.
  EXPECT_EQ(events[0].fields[1].value, "12");
  EXPECT_FALSE(events[0].fields[1].quoted);
}

}  // namespace log_test
}  // namespace zor_core::log
