#include "infra/logging.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "infra/fatal.h"
#include "infra/own_variables.h"
#include "util/mutex.h"
#include "util/panic.h"
#include "util/text.h"
#include "util/text_lines.h"

namespace tarn_agent::infra::logging {
namespace {

namespace fs = std::filesystem;
namespace log = zor_core::log;
constexpr std::string_view kTarget = "tarn_agent::infra::logging";

// Lines as the log views count them: split at LF, a CR before the LF dropped, a last piece
// without LF kept, no empty line after a final LF.
std::vector<std::string> log_lines(std::string_view text) {
  const std::vector<std::string_view> views = zor_core::text::split_lines(
      text, {zor_core::text::CarriageReturn::kDroppedBeforeLineFeed, false});
  return {views.begin(), views.end()};
}

// Where a line may be cut at or before `at`: not inside a UTF-8 sequence, and not inside a
// colour code (ESC '[' ... 'm').
size_t cut_position(std::string_view line, size_t at) {
  while (at > 0 && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) --at;
  const size_t esc = line.rfind('\x1b', at == 0 ? 0 : at - 1);
  if (esc != std::string_view::npos && line.find('m', esc) >= at) at = esc;
  return at;
}

class ConsoleSink final : public log::Sink {
 public:
  ConsoleSink(std::FILE* out, bool colour) : out_(out), colour_(colour) {}
  void consume(const log::Event& event) override {
    const std::string line = bounded_line(event, colour_);
    // One fwrite per line keeps lines whole between threads (stdio locks the stream).
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
  }

 private:
  std::FILE* out_;
  bool colour_;
};

class FileSink final : public log::Sink {
 public:
  explicit FileSink(zor_core::sync::Sender<std::string> queue) : queue_(std::move(queue)) {}
  void consume(const log::Event& event) override {
    // Lossy on purpose: a full queue or a stopped writer drops the line instead of waiting.
    (void)queue_.try_send(bounded_line(event));
  }

 private:
  zor_core::sync::Sender<std::string> queue_;
};

class UiSink final : public log::Sink {
 public:
  explicit UiSink(std::shared_ptr<LogSink> sink) : sink_(std::move(sink)) {}
  void consume(const log::Event& event) override { append_log_lines(bounded_line(event), *sink_); }

 private:
  std::shared_ptr<LogSink> sink_;
};

}  // namespace

std::string bounded_line(const log::Event& event, bool colour) {
  std::string line = log::format_line(event, colour);
  const size_t text = line.size() - 1;  // without the final line feed
  if (text <= kLineLimit) return line;
  const size_t cut = cut_position(line, kLineLimit);
  // A new string, not the whole line resized: the queues and the file writer hold the line,
  // and a resized one would keep the capacity of the whole event (megabytes for a long reply).
  const std::string mark = fmt::format("{}{} bytes]\n", kCutMark, text - cut);
  std::string bounded;
  bounded.reserve(cut + 4 + mark.size());
  bounded.append(line, 0, cut);
  if (colour) bounded += "\x1b[0m";
  bounded += mark;
  return bounded;
}

struct WriterGuard::Writer {
  Writer(std::FILE* f, zor_core::sync::Receiver<std::string> rx)
      : file(f), lines(std::move(rx)), thread([this] { run(); }) {}
  ~Writer() {
    lines.close();  // the thread writes out what is queued, then ends
    thread.join();
    std::fclose(file);
  }

  void run() {
    std::string batch;
    bool failing = false;
    while (auto line = lines.pop()) {
      batch = std::move(*line);
      while (auto more = lines.try_pop()) batch += *more;
      const int error = write_whole(fileno(file), batch);
      if (error == 0) {
        failing = false;
        continue;
      }
      // A full or broken disk must not swallow the log: what the file refused goes to standard
      // error, with the reason once per run of failures.
      if (!failing) {
        const std::string note = fmt::format("log file write failed: {}\n", std::strerror(error));
        std::fwrite(note.data(), 1, note.size(), stderr);
      }
      failing = true;
      std::fwrite(batch.data(), 1, batch.size(), stderr);
      std::fflush(stderr);
    }
  }

  // Writes every byte (unbuffered, so a failed write is never retried into the file later);
  // 0, or the errno of the write that failed.
  static int write_whole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : ENOSPC;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
  }

  std::FILE* file;
  zor_core::sync::Receiver<std::string> lines;
  std::thread thread;  // last: starts once the members it uses exist
};

WriterGuard::WriterGuard() = default;
WriterGuard::~WriterGuard() = default;
WriterGuard::WriterGuard(WriterGuard&&) noexcept = default;
WriterGuard& WriterGuard::operator=(WriterGuard&&) noexcept = default;

LogSink::LogSink(zor_core::sync::Sender<std::string> sender) : sender_(std::move(sender)) {}

void append_log_lines(std::string_view text, LogSink& sink) {
  if (text.empty()) return;
  for (std::string& line : log_lines(zor_core::text::lossy_utf8(text))) {
    line.resize(zor_core::text::trim_end(line).size());
    if (line.empty()) continue;
    {
      zor_core::MutexLock lock(sink.mu_);
      zor_core::PoisonGuard poison(sink.poisoned_, "log ring lock");
      if (sink.ring_.size() >= kRingLines) sink.ring_.pop_front();
      sink.ring_.push_back(line);
    }
    (void)sink.sender_.try_send(std::move(line));  // a closed channel drops the line
  }
}

std::vector<std::string> recent_log_lines(const LogSink& sink) {
  zor_core::MutexLock lock(sink.mu_);
  zor_core::PoisonGuard poison(sink.poisoned_, "log ring lock");
  return {sink.ring_.begin(), sink.ring_.end()};
}

namespace {
// The lines of the last kLogSizeLimit bytes and whether the read began inside the file.
std::optional<std::pair<std::vector<std::string>, bool>> read_tail_lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  const std::streamoff start =
      size > static_cast<std::streamoff>(kLogSizeLimit) ? size - kLogSizeLimit : 0;
  in.clear();
  in.seekg(start);
  if (!in) return std::nullopt;
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return std::make_pair(log_lines(zor_core::text::lossy_utf8(bytes)), start != 0);
}
}  // namespace

std::vector<std::string> read_log_file(const fs::path& file) {
  auto tail = read_tail_lines(file);
  if (!tail) return {};
  std::vector<std::string>& lines = tail->first;
  if (tail->second && !lines.empty()) lines.erase(lines.begin());  // cut by the start position
  if (lines.size() > kReadLogFileLines) {
    lines.erase(lines.begin(), lines.end() - kReadLogFileLines);
  }
  return lines;
}

std::vector<std::string> read_log_tail(const fs::path& file) {
  auto tail = read_tail_lines(file);
  return tail ? std::move(tail->first) : std::vector<std::string>{};
}

void trim_log_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && static_cast<size_t>(info.st_size) > kLogSizeLimit) {
    std::string tail(kLogSizeLimit, '\0');
    const off_t from = info.st_size - static_cast<off_t>(kLogSizeLimit);
    size_t got = 0;
    while (got < tail.size()) {
      const ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got, from + got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    size_t put = 0;
    while (put < got) {
      const ssize_t n = ::pwrite(fd, tail.data() + put, got - put, static_cast<off_t>(put));
      if (n <= 0) break;
      put += static_cast<size_t>(n);
    }
    // A file left longer than its kept tail is only larger; the next start trims it again.
    if (put == got) (void)::ftruncate(fd, static_cast<off_t>(got));
  }
  ::close(fd);
}

FilterChoice filter_from_env() {
  const auto spec = own_variable(OwnVariable::kLogFilter);
  if (spec && !spec->empty()) {
    if (auto parsed = log::Filter::parse(*spec)) return {*parsed, std::nullopt};
    return {log::Filter::parse_or_default(log::kDefaultFilter), *spec};
  }
  return {log::Filter::parse_or_default(log::kDefaultFilter), std::nullopt};
}

std::string refused_filter_line(std::string_view spec) {
  return fmt::format("{}={} is not a log filter; the default \"{}\" is used", kFilterVariable,
                     zor_core::text::debug_quoted(spec), log::kDefaultFilter);
}

bool console_colour(std::FILE* out) {
  const auto no_colour = own_variable(OwnVariable::kNoColor);
  if (no_colour && !no_colour->empty()) return false;
  return ::isatty(::fileno(out)) == 1;
}

std::shared_ptr<log::Sink> make_console_sink(std::FILE* out, bool colour) {
  return std::make_shared<ConsoleSink>(out, colour);
}

zor_core::Result<std::pair<std::shared_ptr<log::Sink>, WriterGuard>, std::string> make_file_sink(
    const fs::path& file) {
  std::error_code ignored;  // fopen below reports what matters
  fs::create_directories(file.parent_path(), ignored);
  std::FILE* f = std::fopen(file.c_str(), "abe");
  if (f == nullptr) return std::string(std::strerror(errno));
  auto [tx, rx] = zor_core::sync::bounded<std::string>(kFileQueueLines);
  WriterGuard guard;
  guard.writer_ = std::make_unique<WriterGuard::Writer>(f, std::move(rx));
  return std::pair<std::shared_ptr<log::Sink>, WriterGuard>(
      std::make_shared<FileSink>(std::move(tx)), std::move(guard));
}

std::shared_ptr<log::Sink> make_ui_sink(std::shared_ptr<LogSink> sink) {
  return std::make_shared<UiSink>(std::move(sink));
}

LoggingHandles init_logging(const fs::path& file, bool trim) {
  std::error_code ignored;  // the file sink tries again
  fs::create_directories(file.parent_path(), ignored);
  if (trim) trim_log_file(file);
  FilterChoice choice = filter_from_env();
  auto file_sink = make_file_sink(file);
  if (!file_sink)
    infra::fatal(fmt::format("cannot open the log file {}: {}", file.string(), file_sink.error()));
  auto [tx, rx] = zor_core::sync::unbounded<std::string>();
  auto sink = std::make_shared<LogSink>(std::move(tx));
  log::install_pipeline(log::Pipeline{
      std::move(choice.filter),
      {make_console_sink(stdout, console_colour(stdout)), file_sink->first, make_ui_sink(sink)}});
  if (choice.refused) {
    const std::string line = refused_filter_line(*choice.refused);
    std::fprintf(stderr, "tarn-agent: %s\n", line.c_str());
    log::warn(kTarget, line);
  }
  return LoggingHandles{std::move(file_sink->second), std::move(sink), std::move(rx)};
}

}  // namespace tarn_agent::infra::logging
