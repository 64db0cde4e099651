// Running a child program to completion: posix_spawn in a new process group, stdin from
// /dev/null, stdout and stderr captured up to a byte cap each, an optional time limit, and a stop
// token. On time-out or stop the whole group is killed; when the program ends, what is left of
// its group is killed too. The time limit and the stop token bound the whole call, the reading
// of the pipes after the program has ended included: a helper that left the group (setsid) and
// still holds them ends the call as a time-out.
// The program is never run through a shell: arguments pass as they are. Thread-safe; every call
// is independent.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "util/mutex.h"
#include "util/result.h"

namespace zor_core::process {

struct Spec {
  // A path with a "/" is used as it is; a bare name is looked up on the PATH of `env` (or of
  // this process when `env` is not given), by the execute bit.
  std::string program{};
  std::vector<std::string> args{};
  std::optional<std::filesystem::path> cwd{};
  // "NAME=value" entries; nullopt inherits this process's environment.
  std::optional<std::vector<std::string>> env{};
  size_t output_cap = 8 * 1024 * 1024;  // per stream; the rest is read and dropped
  // Per stream: of what comes after the first output_cap bytes, the last this many bytes are
  // kept as well (Outcome::out_tail / err_tail), so a long output keeps its head and its end.
  size_t output_tail_cap = 0;
  std::optional<std::chrono::milliseconds> time_limit{};
};

enum class Ending { kExited, kSignalled, kTimedOut, kStopped };

struct Outcome {
  Ending ending = Ending::kExited;
  int exit_code = 0;  // kExited
  int signal = 0;     // kSignalled
  std::string out;
  std::string err;
  bool out_truncated = false;  // bytes came after the head (some may be in the tail)
  bool err_truncated = false;
  // The last bytes after the head (at most output_tail_cap), and the streams' whole lengths.
  std::string out_tail;
  std::string err_tail;
  uint64_t out_bytes = 0;
  uint64_t err_bytes = 0;

  bool succeeded() const { return ending == Ending::kExited && exit_code == 0; }
  // "exit code 3", "killed by signal 11 (SIGSEGV)", "timed out after 5 s", "stopped".
  std::string describe(const Spec& spec) const;
};

struct SpawnError {
  enum class Kind {
    kNotFound,     // run(): no executable file of that name on the path
    kCannotStart,  // a pipe, the working folder or the spawn failed
  };
  Kind kind = Kind::kCannotStart;
  std::string reason;   // kCannotStart: the system's text ("No such file or directory")
  std::string message;  // run(): "program not found: x", "cannot start x: <reason>";
                        // Child::start: the reason
};

// Fails only when the program cannot be started; how it ended is in the Outcome.
Result<Outcome, SpawnError> run(const Spec& spec, std::stop_token stop = {});

// Kills (SIGKILL) the process group of every child that run() or Child started and that has not
// been reaped yet: what quit and restart call so that nothing the program started outlives it.
// Returns how many groups it signalled. Thread-safe; the calls that own those children still
// reap them.
size_t kill_every_child_group();

// The full path run() would start for `program` under `path_env` (a PATH value).
std::optional<std::filesystem::path> find_program(const std::string& program,
                                                  const std::string& path_env);

// A long-lived child talked to over its standard streams (an MCP server, say): stdin and stdout
// are pipes whose other ends the caller holds, stderr goes to a descriptor the caller names. The
// child runs in a process group of its own with exactly the environment given, its signal mask
// and dispositions reset, and no descriptor of this process besides its three streams.
// Destroying the Child kills the whole group (SIGKILL) and reaps the child, so helpers that a
// wrapper (npx, a shell) started go with it. The descriptors and wait_exit may be used from any
// thread while the Child lives.
struct ChildSpec {
  std::filesystem::path program{};  // started as it is, never looked up
  std::vector<std::string> args{};
  std::optional<std::filesystem::path> cwd{};
  std::vector<std::string> env{};  // "NAME=value": the child's whole environment
  int stderr_fd = 2;
};

class Child {
 public:
  // The error's message is the system's own text ("Exec format error", "Permission denied").
  static Result<std::unique_ptr<Child>, SpawnError> start(const ChildSpec& spec);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }              // also the id of its process group
  int stdin_fd() const { return stdin_write_; }   // non-blocking, close-on-exec
  int stdout_fd() const { return stdout_read_; }  // non-blocking, close-on-exec
  // Kills the whole group now; the child is still reaped by wait_exit or the destructor.
  void kill_group();
  // Waits at most `limit` for the child to end and says how it did ("exit code 3", "killed by
  // signal 9 (SIGKILL)"); nullopt while it still runs. Once the child has ended, what is left
  // of its group is killed.
  std::optional<std::string> wait_exit(std::chrono::milliseconds limit);

 private:
  Child(pid_t pid, int pidfd, int stdin_write, int stdout_read)
      : pid_(pid), pidfd_(pidfd), stdin_write_(stdin_write), stdout_read_(stdout_read) {}

  const pid_t pid_;
  const int pidfd_;
  const int stdin_write_;
  const int stdout_read_;
  zor_core::Mutex mu_;
  bool reaped_ GUARDED_BY(mu_) = false;
  int status_ GUARDED_BY(mu_) = 0;  // The wait status, once reaped.
};

}  // namespace zor_core::process
