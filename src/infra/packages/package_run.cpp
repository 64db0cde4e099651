#include "infra/packages/package_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "infra/child_env/child_env.h"
#include "infra/runtime_workspace/runtime_workspace.h"
#include "tools/shift_jis.h"
#include "util/mutex.h"
#include "util/text.h"

namespace tarn_agent::infra::packages {
namespace ws = runtime_workspace;
namespace process = zor_core::process;

namespace {

std::string start_error(const PackageCommand& command, std::string_view reason) {
  return command.program + std::string(kCannotStart) + std::string(reason);
}

std::string path_of(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    if (entry.rfind("PATH=", 0) == 0) return entry.substr(5);
  }
  return {};
}

// The exit code of a "exit code N" / "killed by signal N (...)" description.
int exit_code_of(std::string_view described) {
  auto number_after = [&described](std::string_view prefix) -> std::optional<int> {
    if (described.rfind(prefix, 0) != 0) return std::nullopt;
    std::string_view rest = described.substr(prefix.size());
    int value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc()) return std::nullopt;
    return value;
  };
  if (auto code = number_after("exit code ")) return *code;
  if (auto signal = number_after("killed by signal ")) return -*signal;
  return -1;
}

// The two readers of one run, owned by it: after the child's exit they get a bounded wait to
// deliver what is still in the pipes, then they are stopped and joined.
struct Readers {
  zor_core::Mutex mu;
  std::condition_variable_any cv;
  int running GUARDED_BY(mu) = 0;
  std::vector<std::jthread> threads;
  std::stop_source stop;
  ~Readers() {
    stop.request_stop();
    threads.clear();  // joins
  }
};

void start_reader(Readers& readers, int fd, const LinesSink& sink) {
  {
    zor_core::MutexLock lock(readers.mu);
    ++readers.running;
  }
  readers.threads.emplace_back([&readers, fd, sink, stop = readers.stop.get_token()] {
    read_process_lines(fd, sink, stop);
    zor_core::MutexLock lock(readers.mu);
    --readers.running;
    readers.cv.notify_all();
  });
}

void append_utf16(std::string& out, std::string_view bytes, bool little_endian) {
  std::u32string scalars;
  size_t i = 0;
  auto unit_at = [&](size_t at) -> char16_t {
    auto a = static_cast<unsigned char>(bytes[at]);
    auto b = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<char16_t>(little_endian ? (a | (b << 8)) : ((a << 8) | b));
  };
  while (i + 1 < bytes.size()) {
    char16_t unit = unit_at(i);
    i += 2;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < bytes.size()) {
      char16_t low = unit_at(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 2;
        zor_core::text::append_utf8(
            out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
        continue;
      }
    }
    zor_core::text::append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? U'\uFFFD' : unit);
  }
  if (i < bytes.size()) zor_core::text::append_utf8(out, U'\uFFFD');
}

// Shift_JIS with each undecodable byte replaced and the next byte read afresh.
std::string lossy_shift_jis(std::string_view bytes) {
  if (auto whole = zor_core::tools::decode_shift_jis(bytes)) return *whole;
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    if (i + 1 < bytes.size()) {
      if (auto pair = zor_core::tools::decode_shift_jis(bytes.substr(i, 2));
          pair && zor_core::text::char_count(*pair) == 1) {
        out += *pair;
        i += 2;
        continue;
      }
    }
    if (auto single = zor_core::tools::decode_shift_jis(bytes.substr(i, 1))) {
      out += *single;
    } else {
      zor_core::text::append_utf8(out, U'\uFFFD');
    }
    ++i;
  }
  return out;
}

// How many bytes the text starts with below 0x80, eight at a time.
size_t ascii_prefix(std::string_view text) {
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080u) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

// Most output is ASCII: the check reads the rest only from the first byte above it.
bool is_utf8(std::string_view text) {
  return zor_core::text::is_valid_utf8(text.substr(ascii_prefix(text)));
}

// Why the child cannot be waited for, or none while it can (running or ended, not yet reaped).
std::optional<std::string> wait_failure(pid_t pid) {
  siginfo_t info{};
  int result = 0;
  do {
    result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return std::nullopt;
  return std::string(std::strerror(errno));
}

}  // namespace

std::string command_line_text(const PackageCommand& command) {
  std::string line = command.program + " ";
  for (size_t i = 0; i < command.args.size(); ++i) {
    if (i) line += ' ';
    line += command.args[i];
  }
  return line;
}

zor_core::Result<std::unique_ptr<process::Child>, std::string> package_manager_command(
    const PackageCommand& command, const ws::RuntimeEnv& env, int stderr_write) {
  std::vector<std::string> environment =
      child_env::package_child_env(env, command.program, command.env);
  const std::string program = ws::resolve_program(env, command.program);
  std::optional<std::filesystem::path> found = process::find_program(program, path_of(environment));
  if (!found) return start_error(command, std::strerror(ENOENT));
  process::ChildSpec spec;
  spec.program = *found;
  spec.args = command.args;
  const std::filesystem::path cwd = command.cwd ? *command.cwd : env.workspace.root();
  // The start would fail with ENOENT, which reads as if the program were missing.
  if (std::error_code ec; !cwd.empty() && !std::filesystem::is_directory(cwd, ec)) {
    return start_error(command, "作業フォルダ " + ws::path_text(cwd) + " がありません");
  }
  spec.cwd = cwd;
  spec.env = std::move(environment);
  spec.stderr_fd = stderr_write;
  auto child = process::Child::start(spec);
  if (!child) return start_error(command, child.error().message);
  // Nothing is ever written to the child: it reads end of file at once, as from /dev/null.
  int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd >= 0) {
    ::dup3(null_fd, (*child)->stdin_fd(), O_CLOEXEC);
    ::close(null_fd);
  }
  return std::move(*child);
}

zor_core::Result<void, std::string> run_package_manager(const PackageCommand& command,
                                                        const ws::RuntimeEnv& env,
                                                        const LineSink& sink,
                                                        std::uint64_t limit_seconds,
                                                        const RunOptions& options) {
  // Copied into the readers.
  LinesSink each = [sink](std::span<const std::string_view> lines) {
    for (std::string_view line : lines) sink(std::string(line));
  };
  return run_package_manager(command, env, each, limit_seconds, options);
}

zor_core::Result<void, std::string> run_package_manager(const PackageCommand& command,
                                                        const ws::RuntimeEnv& env,
                                                        const LinesSink& sink,
                                                        std::uint64_t limit_seconds,
                                                        const RunOptions& options) {
  const std::string line = command_line_text(command);
  {
    const std::string first = "$ " + line;
    const std::string_view view = first;
    sink(std::span<const std::string_view>(&view, 1));
  }

  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return start_error(command, std::strerror(errno));
  auto started = package_manager_command(command, env, err_pipe[1]);
  ::close(err_pipe[1]);
  if (!started) {
    ::close(err_pipe[0]);
    return started.error();
  }
  std::unique_ptr<process::Child> child = std::move(*started);

  Readers readers;
  int out_fd = ::fcntl(child->stdout_fd(), F_DUPFD_CLOEXEC, 0);
  if (out_fd >= 0) start_reader(readers, out_fd, sink);
  start_reader(readers, err_pipe[0], sink);

  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  // Far beyond any real limit (about 290 years): no deadline, as when the addition overflows.
  constexpr std::uint64_t kNoDeadlineSeconds = std::uint64_t{1} << 33;
  if (limit_seconds < kNoDeadlineSeconds) {
    deadline = Clock::now() + std::chrono::seconds(static_cast<std::int64_t>(limit_seconds));
  }
  std::optional<std::string> ended;
  std::optional<std::string> wait_failed;
  while (!ended && !wait_failed) {
    auto slice = std::chrono::milliseconds(std::chrono::hours(1));
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left <= std::chrono::milliseconds(0)) break;
      slice = std::min(slice, left);
    }
    ended = child->wait_exit(slice);
    // wait_exit says only "not yet": a child that can no longer be waited for (reaped
    // elsewhere, SIGCHLD ignored) would otherwise look alive until the deadline.
    if (!ended) wait_failed = wait_failure(child->pid());
  }
  if (wait_failed) child->kill_group();
  if (!ended && !wait_failed) {
    child->kill_group();  // the readers are stopped and joined on the way out
    return "タイムアウト（" + std::to_string(limit_seconds) + "秒）で " + command.program +
           " を中断しました";
  }
  {
    zor_core::MutexLock lock(readers.mu);
    readers.cv.wait_for(lock, options.reader_bound,
                        [&]() REQUIRES(readers.mu) { return readers.running == 0; });
  }
  if (wait_failed) return command.program + std::string(kWaitFailed) + *wait_failed;
  const int code = exit_code_of(*ended);
  if (code == 0) return {};
  return line + std::string(kExitCodeFailed) + std::to_string(code) +
         std::string(kExitCodeFailedTail);
}

void read_process_lines(int fd, const LineSink& sink, std::stop_token stop) {
  read_process_lines(fd, LinesSink([&sink](std::span<const std::string_view> lines) {
                       for (std::string_view line : lines) sink(std::string(line));
                     }),
                     std::move(stop));
}

void read_process_lines(int fd, const LinesSink& sink, std::stop_token stop) {
  // Non-blocking, so a stop wakes the wait below instead of a read that never returns.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::stop_callback on_stop(stop, [wake] {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wake, &one, sizeof one);
  });
  // A pipe holds 64 KiB: one read takes what a fast writer left.
  constexpr size_t kReadSize = size_t{64} * 1024;
  const std::unique_ptr<char[]> buffer(new char[kReadSize]);
  std::string pending;  // an unfinished line: the bytes after the last line feed read
  // The lines of a read: views into the buffer or `pending` when they are UTF-8, else into
  // `decoded` (a deque, so earlier lines stay put); reused from read to read.
  std::vector<std::string_view> lines;
  std::deque<std::string> decoded;
  auto add = [&](std::string_view bytes, bool valid_utf8) {
    if (!valid_utf8) bytes = decoded.emplace_back(decode_process_line(bytes));
    while (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
    lines.push_back(bytes);
  };
  auto deliver = [&] {
    if (!lines.empty()) sink(std::span<const std::string_view>(lines));
    lines.clear();
    decoded.clear();
  };
  for (;;) {
    const ssize_t got = ::read(fd, buffer.get(), kReadSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (stop.stop_requested()) break;
        pollfd wait[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(wait, wake >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
        continue;
      }
      break;
    }
    if (got == 0) break;
    std::string_view chunk(buffer.get(), static_cast<size_t>(got));
    const size_t last_lf = chunk.rfind('\n');
    if (last_lf == std::string_view::npos) {
      pending.append(chunk);
      continue;
    }
    // The bytes up to the last line feed are whole lines; the first one may begin in `pending`.
    std::string_view complete = chunk.substr(0, last_lf + 1);
    const std::string_view rest = chunk.substr(last_lf + 1);
    if (!pending.empty()) {
      const size_t first_lf = complete.find('\n');
      pending.append(complete.substr(0, first_lf));
      add(pending, is_utf8(pending));
      complete.remove_prefix(first_lf + 1);
    }
    // Valid UTF-8 cut at line feeds stays valid: one check for all the lines of the read.
    const bool valid = is_utf8(complete);
    for (size_t start = 0; start < complete.size();) {
      const size_t lf = complete.find('\n', start);
      add(complete.substr(start, lf - start), valid);
      start = lf + 1;
    }
    deliver();
    pending.assign(rest);
  }
  if (!pending.empty()) add(pending, is_utf8(pending));
  deliver();
  ::close(fd);
  if (wake >= 0) ::close(wake);
}

std::string decode_process_line(std::string_view bytes) {
  if (zor_core::text::is_valid_utf8(bytes)) return std::string(bytes);
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    return zor_core::text::lossy_utf8(bytes.substr(3));
  }
  if (bytes.size() >= 2 && (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")) {
    std::string out;
    append_utf16(out, bytes.substr(2), bytes[0] == '\xFF');
    return out;
  }
  return lossy_shift_jis(bytes);
}

std::optional<std::string> run_and_capture(const PackageCommand& command,
                                           const ws::RuntimeEnv& env) {
  // The lines joined as they come, the "$ " line (always the first) left out.
  struct Capture {
    zor_core::Mutex mu;
    bool command_line_seen GUARDED_BY(mu) = false;
    size_t lines GUARDED_BY(mu) = 0;
    std::string text GUARDED_BY(mu);
  };
  auto capture = std::make_shared<Capture>();
  LinesSink sink = [capture](std::span<const std::string_view> lines) {
    zor_core::MutexLock lock(capture->mu);
    if (!capture->command_line_seen && !lines.empty()) {
      capture->command_line_seen = true;
      lines = lines.subspan(1);
    }
    size_t bytes = capture->text.size() + lines.size();
    for (std::string_view line : lines) bytes += line.size();
    if (bytes > capture->text.capacity()) capture->text.reserve(2 * bytes);
    for (std::string_view line : lines) {
      if (capture->lines++ > 0) capture->text += '\n';
      capture->text += line;
    }
  };
  if (!run_package_manager(command, env, sink, kListingLimitSeconds)) return std::nullopt;
  zor_core::MutexLock lock(capture->mu);
  return std::move(capture->text);
}

}  // namespace tarn_agent::infra::packages
