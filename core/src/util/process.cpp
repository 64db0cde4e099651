/*
 * Starts child processes with posix_spawn, each as leader of its own process group, so that one
 * kill reaches its helpers too. run() is the one-shot form: it finds the program, collects both
 * output streams in a single poll loop and returns on exit, time limit or stop request.
 * Child::start() instead returns an object that holds pipes to the child's stdin and stdout, and
 * wait_exit() or the destructor reaps that child. Both forms enter the child in a shared set of
 * live groups, through which kill_every_child_group() can end them all from outside.
 */
#include "util/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "util/mutex.h"

extern char** environ;

namespace zor_core::process {
namespace {

// The groups of children not yet reaped. A group leaves before its leader is reaped, under the
// same lock the killer takes, so a reused process id is never signalled.
struct LiveGroups {
  zor_core::Mutex mu;
  std::set<pid_t> groups GUARDED_BY(mu);
};
LiveGroups& live_groups() {
  static LiveGroups* groups = new LiveGroups;  // never destroyed: reaping may run at exit
  return *groups;
}
void add_live_group(pid_t pid) {
  zor_core::MutexLock lock(live_groups().mu);
  live_groups().groups.insert(pid);
}
void remove_live_group(pid_t pid) {
  zor_core::MutexLock lock(live_groups().mu);
  live_groups().groups.erase(pid);
}

// Owns one descriptor and closes it on destruction; -1 means none. A move leaves the source at -1,
// so no descriptor is closed twice.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // The exchange runs before reset() looks at fd_, so a self-move finds -1 there, closes nothing
    // and gets its descriptor back.
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Close-on-exec keeps the original ends out of the child. The copies that dup2 makes at spawn do
// not carry the flag and survive the exec. On failure errno holds the reason and neither handle
// changes.
bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

// stat follows symbolic links, so a link to an executable counts. The regular-file test is needed
// because a directory can pass X_OK as well.
bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The search uses the PATH the child will see. If the spec brings its own environment without a
// PATH entry, the result is empty and a bare program name is not found, whatever this process's
// PATH says.
std::string path_of_env(const Spec& spec) {
  if (spec.env) {
    for (const std::string& entry : *spec.env) {
      if (entry.rfind("PATH=", 0) == 0) return entry.substr(5);
    }
    return {};
  }
  const char* path = std::getenv("PATH");
  return path ? path : "";
}

// A signal outside the table reads as plain "signal"; the callers print the number beside it.
const char* signal_name(int sig) {
  static const std::array<std::pair<int, const char*>, 10> kNames{{{SIGHUP, "SIGHUP"},
                                                                   {SIGINT, "SIGINT"},
                                                                   {SIGQUIT, "SIGQUIT"},
                                                                   {SIGILL, "SIGILL"},
                                                                   {SIGABRT, "SIGABRT"},
                                                                   {SIGBUS, "SIGBUS"},
                                                                   {SIGFPE, "SIGFPE"},
                                                                   {SIGKILL, "SIGKILL"},
                                                                   {SIGSEGV, "SIGSEGV"},
                                                                   {SIGTERM, "SIGTERM"}}};
  for (const auto& [number, name] : kNames) {
    if (number == sig) return name;
  }
  return "signal";
}

// The last `cap` bytes written into it, in a ring of that size.
class TailRing {
 public:
  explicit TailRing(size_t cap) : cap_(cap) {}
  void append(const char* data, size_t n) {
    // A cap of zero keeps nothing, and leaving here also avoids a modulo by zero below.
    if (cap_ == 0) return;
    // Allocated on the first append, which drain() makes only once the main capture is full, so
    // short output costs no ring.
    if (ring_.empty()) ring_.resize(cap_);
    // Only the last cap_ bytes can survive, so they replace the whole ring with the oldest at
    // index 0.
    if (n >= cap_) {
      std::memcpy(ring_.data(), data + (n - cap_), cap_);
      pos_ = 0;
      full_ = true;
      return;
    }
    // With cap_ 8, pos_ 6 and n 5, first is 2: two bytes fill 6 and 7, three wrap to 0 to 2, pos_
    // becomes 3 and the ring is full.
    size_t first = std::min(n, cap_ - pos_);
    std::memcpy(ring_.data() + pos_, data, first);
    std::memcpy(ring_.data(), data + first, n - first);
    if (pos_ + n >= cap_) full_ = true;
    pos_ = (pos_ + n) % cap_;
  }
  // Oldest byte first; the ring is left empty.
  std::string take() {
    // A ring that never filled holds its bytes from 0 to pos_ and needs only trimming. In a full
    // one pos_ is the oldest byte, and the rotation brings it to the front.
    if (!full_) {
      ring_.resize(pos_);
    } else {
      std::rotate(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(pos_), ring_.end());
    }
    pos_ = 0;
    full_ = false;
    return std::move(ring_);
  }

 private:
  size_t cap_;
  std::string ring_;
  size_t pos_ = 0;
  bool full_ = false;
};

// Where one stream's output goes. The pointers lead into the Outcome in run(), which must stay in
// place while the loop drains.
struct Capture {
  std::string* text;
  bool* truncated;
  uint64_t* total;
  size_t cap;
  TailRing tail;
  bool open = true;
};

// Reads what is ready on fd into the capture; false at end of stream.
bool drain(int fd, Capture& capture) {
  char buffer[65536];
  // One read for each call is enough: poll reports a pipe again as long as bytes are left in it.
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  // An interrupted or momentarily empty read is not the end of the stream; other errors end it.
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  *capture.total += static_cast<uint64_t>(n);
  // The inner min keeps the unsigned subtraction from wrapping. With cap 100, 90 bytes held and 30
  // read, 10 go to the text and 20 to the tail.
  size_t room = capture.cap - std::min(capture.cap, capture.text->size());
  size_t take = std::min(room, static_cast<size_t>(n));
  capture.text->append(buffer, take);
  // Reading goes on past the cap, because a pipe left full would block the child.
  if (take < static_cast<size_t>(n)) {
    *capture.truncated = true;
    capture.tail.append(buffer + take, static_cast<size_t>(n) - take);
  }
  return true;
}

// Owns a started group until its leader is reaped. When run() returns early on a stop or a
// timeout, the destructor kills the group and waits for the leader, so no zombie is left.
class Spawned {
 public:
  Spawned(pid_t pid, Fd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) { add_live_group(pid_); }
  ~Spawned() {
    kill_group();
    if (!reaped_) {
      remove_live_group(pid_);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int pidfd() const { return pidfd_.get(); }
  void kill_group() const { ::kill(-pid_, SIGKILL); }
  // Blocks until the leader has ended. run() calls it once the pidfd is readable, so there it does
  // not hold up the loop.
  int reap() {
    int status = 0;
    remove_live_group(pid_);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_;
  Fd pidfd_;
  bool reaped_ = false;
};

SpawnError cannot_start(const Spec& spec, std::string reason) {
  std::string message = fmt::format("cannot start {}: {}", spec.program, reason);
  return SpawnError{SpawnError::Kind::kCannotStart, std::move(reason), std::move(message)};
}

// Child::start's failure is the reason alone.
SpawnError child_not_started(std::string reason) {
  std::string message = reason;
  return SpawnError{SpawnError::Kind::kCannotStart, std::move(reason), std::move(message)};
}

// Starts the resolved path but passes spec.program as argv[0], so the child sees the name as the
// caller wrote it. Both descriptors stay the caller's to close.
Result<pid_t, SpawnError> spawn(const Spec& spec, const std::filesystem::path& program, int out_fd,
                                int err_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that reads its stdin gets end of file at once instead of this process's input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 means a new group numbered by the child's own pid, which is what lets kill(-pid) reach
  // the whole group.
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
  // child.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_text{spec.program};
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  // The pointers lead into the strings of argv_text, which must not change or go away before
  // posix_spawn returns.
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Without an environment of its own the child gets this process's, nothing more.
  std::vector<std::string> env_text;
  if (spec.env) {
    env_text = *spec.env;
  } else {
    for (char** entry = environ; entry && *entry; ++entry) env_text.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) {
    return cannot_start(spec, std::strerror(rc));
  }
  return pid;
}

}  // namespace

// The lock is held across the kills, so no group leaves the set meanwhile. The groups stay listed
// until their owners remove them, and the count returned is that of the listed groups.
size_t kill_every_child_group() {
  zor_core::MutexLock lock(live_groups().mu);
  for (pid_t group : live_groups().groups) ::kill(-group, SIGKILL);
  return live_groups().groups.size();
}

// A name with a slash is taken as a path and not searched for. A bare name is tried in each
// directory in order, and the first executable file wins.
std::optional<std::filesystem::path> find_program(const std::string& program,
                                                  const std::string& path_env) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    if (is_executable_file(program)) return std::filesystem::path(program);
    return std::nullopt;
  }
  size_t start = 0;
  // For "/a:/b", of length 5, start goes 0, 3, 6 and the loop ends.
  while (start <= path_env.size()) {
    size_t end = path_env.find(':', start);
    if (end == std::string::npos) end = path_env.size();
    std::string dir = path_env.substr(start, end - start);
    // Shells take an empty entry as the current directory; here it is skipped.
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / program;
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string Outcome::describe(const Spec& spec) const {
  switch (ending) {
    case Ending::kExited:
      return fmt::format("exit code {}", exit_code);
    case Ending::kSignalled:
      return fmt::format("killed by signal {} ({})", signal, signal_name(signal));
    case Ending::kTimedOut: {
      // A limit of 2000 ms reads as "2 s", one of 1500 ms as "1500 ms".
      auto ms = spec.time_limit.value_or(std::chrono::milliseconds(0)).count();
      if (ms % 1000 == 0) return fmt::format("timed out after {} s", ms / 1000);
      return fmt::format("timed out after {} ms", ms);
    }
    case Ending::kStopped:
      return "stopped";
  }
  return "";
}

// Blocks until the program has exited and both pipes are at their end, or until the limit or a
// stop request cuts that short. SpawnError is for a program that did not start; later endings come
// back as an Outcome with the output read so far.
Result<Outcome, SpawnError> run(const Spec& spec, std::stop_token stop) {
  auto program = find_program(spec.program, path_of_env(spec));
  if (!program) {
    return SpawnError{SpawnError::Kind::kNotFound, {}, "program not found: " + spec.program};
  }

  Fd out_read, out_write, err_read, err_write;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) {
    return cannot_start(spec, std::strerror(errno));
  }
  // poll cannot wait on a stop_token, so a stop request makes this descriptor readable instead.
  // Being non-blocking, it cannot hold up the thread that requests the stop.
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  TRY(pid_t pid, spawn(spec, *program, out_write.get(), err_write.get()));
  // The parent must drop its write ends: while it held them, the pipes would never reach end of
  // file and the loop would not finish.
  out_write.reset();
  err_write.reset();
  // A pidfd becomes readable when the process ends, so the exit can be awaited in the same poll as
  // the pipes.
  Spawned child(pid, Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))));

  // If a stop was requested already, the callback runs right here and the first poll returns at
  // once. Declared after wake, it is unregistered before wake is closed.
  std::stop_callback on_stop(stop, [&wake] {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wake.get(), &one, sizeof one);
  });

  Outcome outcome;
  Capture captures[2] = {{&outcome.out, &outcome.out_truncated, &outcome.out_bytes, spec.output_cap,
                          TailRing(spec.output_tail_cap)},
                         {&outcome.err, &outcome.err_truncated, &outcome.err_bytes, spec.output_cap,
                          TailRing(spec.output_tail_cap)}};
  // Moves the outcome out, so it can be used only once, on the way out of run().
  auto finish = [&captures, &outcome]() -> Outcome {
    outcome.out_tail = captures[0].tail.take();
    outcome.err_tail = captures[1].tail.take();
    return std::move(outcome);
  };
  const int pipes[2] = {out_read.get(), err_read.get()};
  // The steady clock keeps the limit right when the system time is changed.
  auto deadline = spec.time_limit
                      ? std::optional(std::chrono::steady_clock::now() + *spec.time_limit)
                      : std::nullopt;
  bool exited = false;
  // Exit and end of output come in either order: a program may end with output still in the pipe,
  // or close its output and run on.
  while (captures[0].open || captures[1].open || !exited) {
    std::array<pollfd, 4> fds{};
    nfds_t count = 0;
    fds[count++] = {wake.get(), POLLIN, 0};
    if (!exited) fds[count++] = {child.pidfd(), POLLIN, 0};
    // The pipes' positions shift from 2 to 1 once the pidfd is no longer polled, so each round
    // records them anew.
    size_t pipe_slot[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      if (captures[i].open) {
        pipe_slot[i] = count;
        fds[count++] = {pipes[i], POLLIN, 0};
      }
    }
    int timeout = -1;
    // The limit bounds the whole call: a helper that left the group can keep the pipes open
    // after the program itself has ended.
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      // Held at 0 or above, since a negative timeout would make poll wait without end.
      timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    int ready = ::poll(fds.data(), count, timeout);
    // The next round works out the remaining time again, so interruptions do not stretch the
    // limit.
    if (ready < 0 && errno == EINTR) continue;
    // Tested before the timeout, so a stop wins when both hold.
    if (stop.stop_requested()) {
      outcome.ending = Ending::kStopped;
      return finish();  // ~Spawned kills the group and reaps
    }
    if (ready == 0 && deadline) {
      outcome.ending = Ending::kTimedOut;
      return finish();
    }
    for (int i = 0; i < 2; ++i) {
      // Tests for any event, not just POLLIN, because a closed write end can show up as POLLHUP
      // alone. The read then returns 0 and closes the capture.
      if (captures[i].open && fds[pipe_slot[i]].revents != 0) {
        captures[i].open = drain(pipes[i], captures[i]);
      }
    }
    // Slot 1 is the pidfd only while exited is false; after that it may be a pipe.
    if (!exited && (fds[1].revents & POLLIN) != 0) {
      int status = child.reap();
      exited = true;
      // Helpers left in the group would hold the pipes open for ever.
      child.kill_group();
      if (WIFSIGNALED(status)) {
        outcome.ending = Ending::kSignalled;
        outcome.signal = WTERMSIG(status);
      } else {
        outcome.exit_code = WEXITSTATUS(status);
      }
    }
  }
  return finish();
}

}  // namespace zor_core::process

namespace zor_core::process {
namespace {

// waitpid is called without WUNTRACED or WCONTINUED, so it reports only ended children, and a
// status that is not a signal is an exit.
std::string describe_wait_status(int status) {
  if (WIFSIGNALED(status)) {
    return fmt::format("killed by signal {} ({})", WTERMSIG(status), signal_name(WTERMSIG(status)));
  }
  return fmt::format("exit code {}", WEXITSTATUS(status));
}

// F_SETFL replaces the status flags, so the present ones are read first and kept.
bool set_non_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

// Runs spec.program as given, with no PATH search and with exactly the environment in spec.env.
Result<std::unique_ptr<Child>, SpawnError> Child::start(const ChildSpec& spec) {
  Fd in_read, in_write, out_read, out_write;
  // Only the parent's ends become non-blocking. The two ends of a pipe have separate status flags,
  // so the child still sees ordinary blocking streams.
  if (!make_pipe(in_read, in_write) || !make_pipe(out_read, out_write) ||
      !set_non_blocking(in_write.get()) || !set_non_blocking(out_read.get())) {
    return child_not_started(std::strerror(errno));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, spec.stderr_fd, 2);
  // Descriptors opened elsewhere without close-on-exec must not reach the server.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t all;
  // Ignored signals and the signal mask both pass through exec, so every signal goes back to its
  // default and none stays blocked.
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attributes, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_text{spec.program.string()};
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = spec.env;
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc =
      ::posix_spawn(&pid, spec.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return child_not_started(std::strerror(rc));
  add_live_group(pid);
  // If this fails, pidfd is -1 and wait_exit() falls back to a non-blocking waitpid.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  int in_fd = in_write.get();
  int out_fd = out_read.get();
  auto child = std::unique_ptr<Child>(new Child(pid, pidfd, in_fd, out_fd));
  // `child` owns the two descriptors now: the handles let go of them without closing.
  (void)in_write.release();
  (void)out_read.release();
  return child;
}

// Kills a child not yet reaped and blocks until its leader is gone.
Child::~Child() {
  {
    zor_core::MutexLock lock(mu_);
    if (!reaped_) {
      ::kill(-pid_, SIGKILL);
      remove_live_group(pid_);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  ::close(stdin_write_);
  ::close(stdout_read_);
  if (pidfd_ >= 0) ::close(pidfd_);
}

// wait_exit() reaps under the same mutex, so the child cannot be reaped between the test and the
// kill.
void Child::kill_group() {
  zor_core::MutexLock lock(mu_);
  // Once reaped, the group was killed then; the id may belong to someone else by now.
  if (!reaped_) ::kill(-pid_, SIGKILL);
}

// Gives nullopt while the child runs on, else how it ended. The first success reaps the child and
// stores its status, from which later calls answer at once. Without a pidfd the limit is not used:
// one check is made.
std::optional<std::string> Child::wait_exit(std::chrono::milliseconds limit) {
  {
    zor_core::MutexLock lock(mu_);
    if (reaped_) return describe_wait_status(status_);
  }
  // Polled without the lock, so kill_group() can go ahead while a thread waits here.
  if (pidfd_ >= 0) {
    pollfd fd{pidfd_, POLLIN, 0};
    int ready = 0;
    do {
      ready = ::poll(&fd, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return std::nullopt;
  }
  zor_core::MutexLock lock(mu_);
  // Tested again, because another thread may have reaped the child during the poll.
  if (!reaped_) {
    int status = 0;
    pid_t got = 0;
    // With a pidfd the child is known to have ended: it leaves the live groups before it is reaped.
    if (pidfd_ >= 0) remove_live_group(pid_);
    do {
      // After a successful poll the blocking form does not have to wait. WNOHANG returns 0 for a
      // child still running, which ends in nullopt below.
      got = ::waitpid(pid_, &status, pidfd_ >= 0 ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got != pid_) return std::nullopt;
    // Helpers left in the group would otherwise outlive their server.
    ::kill(-pid_, SIGKILL);
    remove_live_group(pid_);
    reaped_ = true;
    status_ = status;
  }
  return describe_wait_status(status_);
}

}  // namespace zor_core::process
