/*
 * Checks the logging setup from the log file on disk up to a fully initialised pipeline. The first
 * tests call the trimming, reading, ring, colour and filter functions directly. The later ones
 * install a pipeline, log through the ordinary log calls, and compare what reached the console,
 * the file, the in-memory ring and the channel. The installed pipeline is shared by the whole
 * process, so each test that sets one puts back nullptr. The file is written through a queue, so
 * its writer guard has to be destroyed before the file can be compared.
 */
#include "infra/logging.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/text.h"
#include "util/time.h"

namespace tarn_agent::infra::logging {
namespace logging_test {

namespace log = zor_core::log;
using testing::ElementsAre;
using zor_test::ScopedEnv;
using zor_test::TempDir;

// Removes each colour code from its escape byte through the next 'm', so it relies on every code
// ending in 'm'. For "\x1b[0mA" the escape is at 0 and the 'm' at 3, so 4 bytes go and "A" stays.
// The search resumes at the same index because another code may have moved there.
std::string strip_ansi(std::string s) {
  for (size_t at = s.find('\x1b'); at != std::string::npos; at = s.find('\x1b', at)) {
    s.erase(at, s.find('m', at) - at + 1);
  }
  return s;
}

// Takes what is queued now without waiting for more, oldest first. It empties the channel, so a
// second call returns only lines sent since.
std::vector<std::string> drain(zor_core::sync::Receiver<std::string>& rx) {
  std::vector<std::string> out;
  while (auto line = rx.try_pop()) out.push_back(*line);
  return out;
}

TEST(LogTrim, KeepsTheLastHalfMebibyteCutAtTheByte) {
  TempDir dir;
  std::string exact(kLogSizeLimit, 'x');
  // The marker shows which end was cut: dropping the first byte of "AAxx..." gives back this text,
  // while dropping the last would leave two 'A's.
  exact[0] = 'A';
  const auto kept = dir.write("exact.log", exact);
  trim_log_file(kept);
  EXPECT_EQ(zor_test::read_file_bytes(kept), exact);

  const std::string over = "A" + exact;  // one byte more
  const auto cut = dir.write("over.log", over);
  trim_log_file(cut);
  EXPECT_EQ(zor_test::read_file_bytes(cut), exact);

  // The size is three limits plus 9 bytes, so the kept part is "tail" with limit - 4 'y' bytes
  // before it, and a single trim has to remove more than one limit's worth.
  const std::string much = std::string(3 * kLogSizeLimit + 5, 'y') + "tail";
  const auto big = dir.write("big.log", much);
  trim_log_file(big);
  EXPECT_EQ(zor_test::read_file_bytes(big), much.substr(much.size() - kLogSizeLimit));

  // Trimming a file that does not exist must neither fail nor create it.
  trim_log_file(dir.path() / "missing.log");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.log"));
}

TEST(ReadLogFile, DropsTheCutFirstLineOnlyWhenReadingFromInside) {
  TempDir dir;
  // The opening lines take 8 bytes and the filler grows 11 bytes at a time to at least 100 past
  // the limit, so a read of the last kLogSizeLimit bytes starts after "first".
  std::string body = "first\r\n\n";
  while (body.size() < kLogSizeLimit + 100) body += "0123456789\n";
  body += "last";
  auto lines = read_log_file(dir.write("big.log", body));
  ASSERT_EQ(lines.size(), kReadLogFileLines);
  // A last line without a newline still counts as a line, so 199 filler lines precede it.
  EXPECT_EQ(lines.back(), "last");
  EXPECT_EQ(lines.front(), "0123456789");

  // This file is read from its start, so its first line is whole and stays. Carriage returns go,
  // empty and all-space lines are kept, and the invalid byte 0xFF becomes U+FFFD.
  EXPECT_THAT(read_log_file(dir.write("small.log", "first\r\n\n  \nbad\xFF\n")),
              ElementsAre("first", "", "  ", "bad\uFFFD"));
  // Cut inside a line: that partial line is not returned.
  std::string cut_inside = "head" + std::string(kLogSizeLimit, 'z') + "\nnext\n";
  // The text is 10 bytes over the limit, so reading starts 10 bytes in, after "head" and six 'z'
  // bytes. Everything up to the first newline belongs to that broken line.
  EXPECT_THAT(read_log_file(dir.write("cut.log", cut_inside)), ElementsAre("next"));
  EXPECT_TRUE(read_log_file(dir.path() / "missing.log").empty());
}

TEST(ReadLogFile, GivesTheLastTwoHundredLinesOldestFirst) {
  TempDir dir;
  std::string body;
  // With 250 lines numbered from 0 and 200 returned, the first one left is 250 - 200 = 50.
  for (int i = 0; i < 250; ++i) body += "line " + std::to_string(i) + "\n";
  auto lines = read_log_file(dir.write("zor.log", body));
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_EQ(lines.front(), "line 50");
  EXPECT_EQ(lines.back(), "line 249");
}

TEST(LogRing, SplitsTrimsAndSkipsBlankLines) {
  auto [tx, rx] = zor_core::sync::unbounded<std::string>();
  LogSink sink(std::move(tx));
  append_log_lines("", sink);
  // Unlike read_log_file, which keeps blank lines, the ring and the channel skip them. Trailing
  // white space goes too, including the ideographic space U+3000, and "three" is taken although no
  // newline ends it.
  append_log_lines("one \u3000\r\n\n \t\r\ntwo\xFF\nthree", sink);
  EXPECT_THAT(recent_log_lines(sink), ElementsAre("one", "two\uFFFD", "three"));
  EXPECT_THAT(drain(rx), ElementsAre("one", "two\uFFFD", "three"));
}

TEST(LogRing, KeepsTheLastThousandLinesAndOutlivesTheChannel) {
  auto [tx, rx] = zor_core::sync::unbounded<std::string>();
  LogSink sink(std::move(tx));
  for (int i = 1; i <= 1001; ++i) append_log_lines("line " + std::to_string(i) + "\n", sink);
  auto lines = recent_log_lines(sink);
  ASSERT_EQ(lines.size(), kRingLines);
  EXPECT_EQ(lines.front(), "line 2");
  EXPECT_EQ(lines.back(), "line 1001");
  EXPECT_EQ(drain(rx).size(), 1001u);

  { auto gone = std::move(rx); }
  // The receiver was destroyed in the block above, so the send has nowhere to go. The ring must
  // still record the line.
  append_log_lines("after close", sink);
  EXPECT_EQ(recent_log_lines(sink).back(), "after close");
}

// Colour codes only where a terminal shows them: never into a file or a pipe.
TEST(LogSettings, ColourOnlyOnATerminalAndUnlessNoColorIsSetAndNotEmpty) {
  // A pseudo-terminal gives the test a real terminal even when its own output is a pipe. O_NOCTTY
  // keeps it from becoming the controlling terminal of the test process.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // The terminal side can be opened by name only after grantpt and unlockpt have succeeded on the
  // master.
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::FILE* terminal = std::fopen(::ptsname(master), "w");
  ASSERT_NE(terminal, nullptr);
  TempDir dir;
  std::FILE* file = std::fopen((dir.path() / "out.txt").c_str(), "w");
  ASSERT_NE(file, nullptr);
  struct Case {
    std::optional<std::string> no_color;
    bool on_terminal;
    bool in_file;
  };
  for (const Case& c :
       {Case{std::nullopt, true, false}, Case{"", true, false}, Case{"1", false, false}}) {
    // Scoped to one pass of the loop, so each case sets NO_COLOR afresh. An empty value counts as
    // unset, and only "1" turns colour off on the terminal.
    ScopedEnv env("NO_COLOR", c.no_color);
    EXPECT_EQ(console_colour(terminal), c.on_terminal) << c.no_color.value_or("(unset)");
    EXPECT_EQ(console_colour(file), c.in_file) << c.no_color.value_or("(unset)");
  }
  std::fclose(file);
  std::fclose(terminal);
  ::close(master);
}

TEST(LogSettings, FilterVariableReplacesTheDefaultWhenValidAndAnInvalidOneIsNamed) {
  {
    ScopedEnv unset(kFilterVariable, std::nullopt);
    // The pair holds the filter in force and, if the variable's text could not be parsed, that
    // text. With the variable unset, debug passes for zor_core but not for tarn_agent.
    auto [f, refused] = filter_from_env();
    EXPECT_TRUE(f.allows(log::Level::kDebug, "zor_core::store"));
    EXPECT_FALSE(f.allows(log::Level::kDebug, "tarn_agent::infra"));
    EXPECT_FALSE(refused);
  }
  {
    // The variable replaces the default rather than adding to it: zor_core falls under the bare
    // "warn", so even its info events are refused.
    ScopedEnv set(kFilterVariable, "warn,tarn_agent=trace");
    auto [f, refused] = filter_from_env();
    EXPECT_TRUE(f.allows(log::Level::kTrace, "tarn_agent::infra"));
    EXPECT_FALSE(f.allows(log::Level::kInfo, "zor_core::store"));
    EXPECT_FALSE(refused);
  }
  {
    ScopedEnv invalid(kFilterVariable, "loud");
    auto [f, refused] = filter_from_env();
    // An invalid value leaves the default in force, so these two checks match those of the unset
    // case. Only the returned text tells them apart.
    EXPECT_TRUE(f.allows(log::Level::kDebug, "zor_core::store"));
    EXPECT_FALSE(f.allows(log::Level::kDebug, "tarn_agent::infra"));
    EXPECT_EQ(refused, "loud");
  }
  EXPECT_EQ(refused_filter_line("loud"),
            "TARN_LOG=\"loud\" is not a log filter; the default \"info,zor_core=debug\" is used");
}

// A WARN with fields reaches all three sinks as the same line; colour only on the console.
TEST(LogPipeline, OneEventReachesConsoleFileAndRing) {
  TempDir dir;
  const auto console_path = dir.path() / "console.txt";
  std::FILE* console = std::fopen(console_path.c_str(), "w");
  ASSERT_NE(console, nullptr);
  const auto file_path = dir.path() / "logs" / "zor.log";
  // The "logs" folder does not exist yet, so success here also shows that the parent folder is
  // created. The result pairs the sink with a guard that owns the writer.
  auto file_sink = make_file_sink(file_path);
  ASSERT_TRUE(file_sink.has_value()) << file_sink.error();
  auto [tx, rx] = zor_core::sync::unbounded<std::string>();
  auto ring = std::make_shared<LogSink>(std::move(tx));
  log::replace_pipeline_for_testing(std::make_shared<log::Pipeline>(
      log::Pipeline{log::Filter::parse_or_default(log::kDefaultFilter),
                    {make_console_sink(console, true), file_sink->first, make_ui_sink(ring)}}));

  log::warn("tarn_agent::infra::settings", "saved",
            {log::text("path", "/a b"), log::display("n", 2)});
  // Dropped by the default filter, which lets tarn_agent through from info upwards. The next call
  // passes because zor_core is let through from debug.
  log::debug("tarn_agent::infra::settings", "hidden");
  log::debug("zor_core::store::db", "core debug");
  { auto writer = std::move(file_sink->second); }  // writes out the queue
  // The file's writer has already ended, so this line reaches the console and the ring but not the
  // file. That is why the ring holds three lines and the file two.
  log::warn("tarn_agent::infra::settings", "after the writer stopped");
  // The pipeline's console sink writes to this stream, so the pipeline is taken out before the
  // stream is closed.
  log::replace_pipeline_for_testing(nullptr);
  std::fclose(console);

  const std::string console_text = zor_test::read_file_bytes(console_path);
  const std::string file_text = zor_test::read_file_bytes(file_path);
  auto ring_lines = recent_log_lines(*ring);
  ASSERT_EQ(ring_lines.size(), 3u);
  const std::string& line = ring_lines[0];
  // A text field is quoted, which keeps the space in "/a b" inside the value, while a display
  // field is written bare.
  EXPECT_TRUE(line.ends_with(" WARN tarn_agent::infra::settings: saved path=\"/a b\" n=2")) << line;
  // The time stamp takes 27 characters: 19 up to the seconds, the dot at index 19, six digits, and
  // 'Z' at index 26.
  EXPECT_TRUE(zor_core::time::parse_rfc3339(line.substr(0, 27)).has_value()) << line;
  EXPECT_EQ(line[19], '.');
  EXPECT_EQ(line[26], 'Z');
  EXPECT_TRUE(ring_lines[1].ends_with("DEBUG zor_core::store::db: core debug"));
  // Ring lines carry no newline, whereas each line in the file ends with one.
  EXPECT_EQ(file_text, ring_lines[0] + "\n" + ring_lines[1] + "\n");
  // Stripping must change the console text, which proves that colour was there. The next check
  // then shows that colour was the only difference.
  EXPECT_NE(console_text, strip_ansi(console_text));
  EXPECT_EQ(strip_ansi(console_text), file_text + ring_lines[2] + "\n");
  EXPECT_EQ(drain(rx), ring_lines);
}

// Level and target are fixed, so the part before the message has the same length for every event.
// The limit tests depend on this when they measure that part once and size their messages from it.
log::Event event_with(std::string message, std::vector<log::Field> fields = {}) {
  return log::Event{std::chrono::system_clock::now(), log::Level::kDebug,
                    "zor_core::llm::openai_compat", std::move(message), std::move(fields)};
}

// A line over the limit keeps its first bytes up to a character boundary and says how much
// was cut; one at the limit is left whole.
TEST(LogLineLimit, LongLinesAreCutAtACharacterWithAMark) {
  // The 1 taken off is the final newline, which does not count towards the limit. A message of
  // kLineLimit - head bytes therefore fills the line exactly, and one more byte forces a cut.
  const size_t head = log::format_line(event_with("")).size() - 1;  // time, level, target
  struct Case {
    std::string name;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"ascii at the limit", std::string(kLineLimit - head, 'a')},
      {"ascii one over", std::string(kLineLimit - head + 1, 'a')},
      {"megabytes", std::string(6'000'000, 'b')},
      {"three-byte characters",
       [] {
         std::string s;
         while (s.size() < 3 * kLineLimit) s += "あ";
         return s;
       }()},
      {"four-byte characters",
       [] {
         // The single leading byte shifts every four-byte character by one, so the character
         // boundaries fall at different offsets than they would without it.
         std::string s = "x";
         while (s.size() < 3 * kLineLimit) s += "\U0001F600";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const log::Event event = event_with(c.message);
    const std::string whole = log::format_line(event);
    const std::string line = bounded_line(event);
    if (whole.size() - 1 <= kLineLimit) {
      EXPECT_EQ(line, whole);
      continue;
    }
    const size_t mark = line.find(kCutMark);
    ASSERT_NE(mark, std::string::npos);
    EXPECT_LE(mark, kLineLimit);
    // A UTF-8 character has at most four bytes, so backing up to a boundary gives away at most
    // three. A cut further back would lose text needlessly.
    EXPECT_GT(mark, kLineLimit - 4);
    EXPECT_EQ(line.substr(0, mark), whole.substr(0, mark));
    // Decoding replaces broken sequences, so text that comes back unchanged has no half character
    // at its end.
    EXPECT_EQ(zor_core::text::lossy_utf8(line.substr(0, mark)), line.substr(0, mark));
    // The mark counts the bytes dropped from the line without its newline. For the line one byte
    // over, a cut exactly at the limit gives 1.
    EXPECT_EQ(line.substr(mark), fmt::format("{}{} bytes]\n", kCutMark, whole.size() - 1 - mark));
    // The cut line is what the sinks' queues hold: it must not keep the whole line's buffer.
    EXPECT_LT(line.capacity(), 2 * kLineLimit);
  }
}

// With colour, the cut never leaves half a colour code, wherever the limit falls.
TEST(LogLineLimit, AColouredLineIsNotCutInsideACode) {
  // Without its fields, the line ends 20 bytes short of the limit at pad 0 and 5 bytes short at
  // pad 15. The limit thus moves byte by byte through the start of the fields.
  for (size_t pad = 0; pad < 16; ++pad) {
    SCOPED_TRACE(pad);
    const size_t head = log::format_line(event_with(""), true).size() - 1;
    std::vector<log::Field> fields;
    for (int i = 0; i < 3000; ++i) fields.push_back(log::display("f", i));
    const std::string line =
        bounded_line(event_with(std::string(kLineLimit - head - 20 + pad, 'p'), fields), true);
    const size_t mark = line.find(kCutMark);
    ASSERT_NE(mark, std::string::npos);
    const std::string kept = line.substr(0, mark);
    // The kept part must end with a reset, or its colour would run on into the mark and the lines
    // after it.
    ASSERT_TRUE(kept.ends_with("\x1b[0m"));
    for (size_t at = kept.find('\x1b'); at != std::string::npos; at = kept.find('\x1b', at + 1)) {
      const size_t end = kept.find('m', at);
      ASSERT_NE(end, std::string::npos) << at;
      EXPECT_EQ(kept.substr(at + 1, 1), "[");
      // Only digits may stand between the '[' and the 'm'. A code cut short would run into other
      // text before any 'm', and the two positions would differ.
      EXPECT_EQ(kept.find_first_not_of("0123456789", at + 2), end) << kept.substr(at, 8);
    }
  }
}

// The file, the ring and the page's channel all get the cut line.
TEST(LogLineLimit, EverySinkGetsTheCutLine) {
  TempDir dir;
  const auto file_path = dir.path() / "logs" / "zor.log";
  auto file_sink = make_file_sink(file_path);
  ASSERT_TRUE(file_sink.has_value()) << file_sink.error();
  auto [tx, rx] = zor_core::sync::unbounded<std::string>();
  auto ring = std::make_shared<LogSink>(std::move(tx));
  log::replace_pipeline_for_testing(std::make_shared<log::Pipeline>(log::Pipeline{
      log::Filter::parse_or_default(log::kDefaultFilter), {file_sink->first, make_ui_sink(ring)}}));
  log::debug("zor_core::llm::openai_compat", "llm_context_ready",
             {log::text("messages", std::string(2'000'000, 'm'))});
  { auto writer = std::move(file_sink->second); }
  log::replace_pipeline_for_testing(nullptr);

  const std::string file_text = zor_test::read_file_bytes(file_path);
  // The 40 extra bytes leave room for the cut mark, its byte count and the newline, which come on
  // top of the limit.
  EXPECT_LE(file_text.size(), kLineLimit + 40);
  EXPECT_NE(file_text.find(kCutMark), std::string::npos);
  const auto ring_lines = recent_log_lines(*ring);
  ASSERT_EQ(ring_lines.size(), 1u);
  EXPECT_EQ(ring_lines[0] + "\n", file_text);
  EXPECT_EQ(drain(rx), ring_lines);
}

TEST(LogPipeline, FileThatCannotBeOpenedIsReported) {
  TempDir dir;
  // A plain file takes the folder's name, so the folder cannot be made or entered, and the error
  // is the system's own text for that.
  dir.write("logs", "a plain file where the folder should be");
  auto sink = make_file_sink(dir.path() / "logs" / "zor.log");
  ASSERT_FALSE(sink.has_value());
  EXPECT_EQ(sink.error(), "Not a directory");
}

// /dev/full refuses every write with ENOSPC, as a full data disk does.
TEST(LogPipeline, LinesTheFileRefusesGoToStandardErrorWithTheReason) {
  // Opening this device succeeds, so the sink is created normally and the failure appears only
  // when the writer writes.
  auto file_sink = make_file_sink("/dev/full");
  ASSERT_TRUE(file_sink.has_value()) << file_sink.error();
  log::replace_pipeline_for_testing(std::make_shared<log::Pipeline>(
      log::Pipeline{log::Filter::parse_or_default(log::kDefaultFilter), {file_sink->first}}));
  testing::internal::CaptureStderr();
  log::warn("tarn_agent::session", "assistant message write failed");
  log::error("tarn_agent::session", "second");
  { auto writer = std::move(file_sink->second); }  // writes out the queue
  // Capture ends only after the guard has been destroyed, because the queued lines and the reason
  // are written to standard error by then.
  const std::string err = testing::internal::GetCapturedStderr();
  log::replace_pipeline_for_testing(nullptr);
  EXPECT_TRUE(err.starts_with("log file write failed: No space left on device\n")) << err;
  EXPECT_NE(err.find(" WARN tarn_agent::session: assistant message write failed\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(" ERROR tarn_agent::session: second\n"), std::string::npos) << err;
}

TEST(InitLogging, TrimsThenLogsToStdoutFileAndRing) {
  TempDir dir;
  ScopedEnv no_colour("NO_COLOR", "1");
  ScopedEnv filter(kFilterVariable, std::nullopt);
  const auto file = dir.path() / "logs" / "zor.log";
  // This is one byte over the limit, so trimming at start-up removes just the "X" and leaves a
  // file of exactly kLogSizeLimit bytes.
  dir.write("logs/zor.log", "X" + std::string(kLogSizeLimit - 1, 'o') + "\n");

  // Capture starts before init_logging, so anything it prints itself would also land in the
  // compared text.
  testing::internal::CaptureStdout();
  LoggingHandles handles = init_logging(file);
  log::warn("tarn_agent::infra::logging", "ready", {log::display("n", 1)});
  const std::string out = testing::internal::GetCapturedStdout();
  { auto writer = std::move(handles.guard); }
  log::replace_pipeline_for_testing(nullptr);

  const std::string expected_tail = " WARN tarn_agent::infra::logging: ready n=1";
  EXPECT_TRUE(out.ends_with(expected_tail + "\n")) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  const std::string text = zor_test::read_file_bytes(file);
  EXPECT_EQ(text.substr(0, kLogSizeLimit), std::string(kLogSizeLimit - 1, 'o') + "\n");
  // New lines are appended after the trimmed old text and match standard output byte for byte,
  // since colour is off.
  EXPECT_EQ(text.substr(kLogSizeLimit), out);
  // Exactly one entry is expected, equal to the output without its newline, so a stray start-up
  // line would fail here.
  EXPECT_THAT(recent_log_lines(*handles.sink), ElementsAre(out.substr(0, out.size() - 1)));
  EXPECT_THAT(drain(handles.lines), ElementsAre(out.substr(0, out.size() - 1)));
}

}  // namespace logging_test
}  // namespace tarn_agent::infra::logging
