// Where log events go: set up once at start by init_logging, as three sinks behind one filter.
// - console: standard output, each line at once, coloured only on a terminal and unless NO_COLOR
//   is set and not empty (colour codes in a file or a pipe are noise);
// - file: `zor.log` in <data folder>/logs, trimmed at start to its last 512 KiB, appended by a
//   writer thread of its own behind a lossy queue of 128,000 lines (a full queue drops the new
//   line, a logging call never waits for the disk), never rotated; lines the file refuses (a
//   full disk) go to standard error instead;
// - UI: the ring of the last 1000 non-blank lines and an unbounded channel of each new line,
//   whose receiver forwards them to the page.
// Every sink writes an event as one line of at most kLineLimit bytes.
// The filter is TARN_LOG when set and valid, else "info,zor_core=debug"; it is read once. An
// invalid TARN_LOG is said once, on standard error and as a WARN of the log.
// All functions are thread-safe; the ring's lock is held for one push or one copy.
#pragma once

#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/log.h"
#include "util/mutex.h"
#include "util/result.h"
#include "util/sync.h"

namespace tarn_agent::infra::logging {

inline constexpr size_t kLogSizeLimit = 524'288;
inline constexpr size_t kRingLines = 1000;
inline constexpr size_t kFileQueueLines = 128'000;
inline constexpr size_t kReadLogFileLines = 200;
inline constexpr const char* kFilterVariable = "TARN_LOG";
// The most one event's line may take in any sink, in bytes before the line feed. A longer one
// is cut at a character boundary and ends with kCutMark and the count of bytes left out, so one
// event (a whole request, a large reply) cannot fill the file, the ring and the page.
inline constexpr size_t kLineLimit = 8192;
inline constexpr std::string_view kCutMark = " …[cut: ";

// The UI's share of the log: the ring of recent lines and the sending side of the line channel.
class LogSink {
 public:
  explicit LogSink(zor_core::sync::Sender<std::string> sender);

 private:
  friend void append_log_lines(std::string_view text, LogSink& sink);
  friend std::vector<std::string> recent_log_lines(const LogSink& sink);

  mutable zor_core::Mutex mu_;
  mutable std::atomic<bool> poisoned_{false};
  std::deque<std::string> ring_ GUARDED_BY(mu_);  // Oldest first.
  zor_core::sync::Sender<std::string> sender_;
};

// Keeps the file sink's writer thread running. Destroying it writes out what is queued and
// stops the thread; the file sink then drops its lines.
class WriterGuard {
 public:
  WriterGuard();
  ~WriterGuard();
  WriterGuard(WriterGuard&&) noexcept;
  WriterGuard& operator=(WriterGuard&&) noexcept;

 private:
  friend zor_core::Result<std::pair<std::shared_ptr<zor_core::log::Sink>, WriterGuard>, std::string>
  make_file_sink(const std::filesystem::path& file);
  struct Writer;
  std::unique_ptr<Writer> writer_;
};

struct LoggingHandles {
  WriterGuard guard;
  std::shared_ptr<LogSink> sink;
  zor_core::sync::Receiver<std::string> lines;
};

// Sets up and installs the process-wide pipeline (console, file, UI). A second call installs
// nothing and raises no error. A log file that cannot be opened ends the process (code 101).
// The log file is `file` (DataPaths::log_path); with trim false it is not cut (another running
// instance appends to it).
LoggingHandles init_logging(const std::filesystem::path& file, bool trim = true);

// The UI sink's step per event: decodes the text (invalid UTF-8 replaced), splits it into lines,
// drops trailing white space and blank lines, pushes each into the ring and the channel.
void append_log_lines(std::string_view text, LogSink& sink);
std::vector<std::string> recent_log_lines(const LogSink& sink);

// The last 200 lines of the log file's last 512 KiB, oldest first; the first line is dropped
// when the read starts inside the file. Any failure gives an empty list.
std::vector<std::string> read_log_file(const std::filesystem::path& file);
// Every line of the log file's last 512 KiB, oldest first, the first one kept even when the
// read starts inside it (the agent's view). Any failure gives an empty list.
std::vector<std::string> read_log_tail(const std::filesystem::path& file);

// The event's formatted line, cut to kLineLimit bytes as above (colour codes are never split).
std::string bounded_line(const zor_core::log::Event& event, bool colour = false);

// The pieces init_logging puts together, for the program and its tests.
// Cuts the file to its last kLogSizeLimit bytes (at that byte, not at a line); failures ignored.
void trim_log_file(const std::filesystem::path& file);
struct FilterChoice {
  zor_core::log::Filter filter;
  // The TARN_LOG value that did not read as a filter, when one was set.
  std::optional<std::string> refused;
};
FilterChoice filter_from_env();
// The line that says a TARN_LOG value was refused.
std::string refused_filter_line(std::string_view spec);
// Whether the console sink on `out` writes colour: NO_COLOR unset or empty, and `out` a terminal.
bool console_colour(std::FILE* out);
std::shared_ptr<zor_core::log::Sink> make_console_sink(std::FILE* out, bool colour);
// Opens (creating it and its folder) the file for appending and starts the writer thread; the
// error is the system's text.
zor_core::Result<std::pair<std::shared_ptr<zor_core::log::Sink>, WriterGuard>, std::string>
make_file_sink(const std::filesystem::path& file);
std::shared_ptr<zor_core::log::Sink> make_ui_sink(std::shared_ptr<LogSink> sink);

}  // namespace tarn_agent::infra::logging
