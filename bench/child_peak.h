// Shared by the benchmarks that run a program whole beside its peer: a child run with its
// output to /dev/null, and its peak resident memory.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace zor_bench {

// Runs a program with its output to /dev/null, in `cwd` when one is given; its peak resident
// memory in KiB, or -1 when it could not start or exited above `highest_exit`. The peak comes
// from /usr/bin/time, whose own small process is the one the child is forked from.
inline long run_child(const std::vector<std::string>& command, const std::string& cwd = {},
                      int highest_exit = 1) {
  const std::string report =
      (std::filesystem::temp_directory_path() / ("zor-child-peak-" + std::to_string(::getpid())))
          .string();
  std::vector<std::string> args = {"/usr/bin/time", "-f", "%M", "-o", report};
  args.insert(args.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > highest_exit) {
    return -1;
  }
  long peak = -1;
  if (FILE* f = std::fopen(report.c_str(), "r")) {
    if (std::fscanf(f, "%ld", &peak) != 1) peak = -1;
    std::fclose(f);
  }
  std::filesystem::remove(report);
  return peak;
}

// walk_probe, built beside the running benchmark.
inline std::string probe_path() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "walk_probe").string();
}

}  // namespace zor_bench
