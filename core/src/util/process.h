// Running a child program to completion: posix_spawn in a new process group, stdin from
// /dev/null, stdout and stderr captured up to a byte cap each, an optional time limit, and a stop
// token. On time-out or stop the whole group is killed; when the program ends, what is left of
// its group is killed too, so no helper it started keeps the pipes (or the caller) waiting.
// The program is never run through a shell: arguments pass as they are. Thread-safe; every call
// is independent.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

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
  std::optional<std::chrono::milliseconds> time_limit{};
};

enum class Ending { kExited, kSignalled, kTimedOut, kStopped };

struct Outcome {
  Ending ending = Ending::kExited;
  int exit_code = 0;  // kExited
  int signal = 0;     // kSignalled
  std::string out;
  std::string err;
  bool out_truncated = false;
  bool err_truncated = false;

  bool succeeded() const { return ending == Ending::kExited && exit_code == 0; }
  // "exit code 3", "killed by signal 11 (SIGSEGV)", "timed out after 5 s", "stopped".
  std::string describe(const Spec& spec) const;
};

struct SpawnError {
  std::string message;  // "program not found: x", "cannot start x: <reason>"
};

// Fails only when the program cannot be started; how it ended is in the Outcome.
Result<Outcome, SpawnError> run(const Spec& spec, std::stop_token stop = {});

// The full path run() would start for `program` under `path_env` (a PATH value).
std::optional<std::filesystem::path> find_program(const std::string& program,
                                                  const std::string& path_env);

}  // namespace zor_core::process
