/*
 * Ends or restarts the process from callbacks that any thread may call; each one only posts its
 * work to the main loop. A restart rebuilds the argument list from /proc, spawns the new process
 * and ends this one only once that has succeeded. The variant with hooks wraps the same steps in
 * the program's own preparations, and undoes the release of the instance when the start fails.
 */
#include "platform/process_control.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/main_loop.h"
#include "util/log.h"

extern char** environ;

namespace tarn_agent::platform {
namespace {

constexpr const char* kTarget = "tarn_agent::platform::process_control";

[[noreturn]] void end_process(int code) {
  // _Exit skips destructors, atexit handlers and stdio flushing, so the C output streams are
  // flushed by hand first.
  std::fflush(nullptr);
  std::_Exit(code);
}

// One attempt: 0, or the error number.
int spawn_program(const char* program, char* const* argv) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child gets a session of its own, so it is not tied to the session or controlling terminal
  // of the process that is about to end.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so errno is not consulted.
  const int rc = posix_spawn(&pid, program, nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  return rc;
}

bool start_again(const std::filesystem::path& program) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string cmdline{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  // Arguments are separated by NULs: "app\0--x\0" gives "app" from 0 to 3 and "--x" from 4 to 7,
  // then start is 8, the size, and the loop ends. Empty arguments are kept.
  for (std::size_t start = 0; start < cmdline.size();) {
    const std::size_t end = cmdline.find('\0', start);
    args.push_back(cmdline.substr(start, end - start));
    // A last argument without its NUL is still taken whole, as substr stops at the end of the
    // text.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (args.empty()) return false;
  std::vector<char*> argv;
  // The pointers refer to the strings in `args`, which must stay unchanged until the spawn calls
  // are done.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (!program.empty()) {
    const int rc = spawn_program(program.c_str(), argv.data());
    if (rc == 0) return true;
    zor_core::log::warn(kTarget, "restart: the installed program did not start",
                        {zor_core::log::text("path", program.string()),
                         zor_core::log::text("error", std::strerror(rc))});
  }
  // Reached when no program path was given or that path failed to start; the arguments are the
  // same either way.
  if (const int rc = spawn_program("/proc/self/exe", argv.data()); rc != 0) {
    zor_core::log::error(kTarget, "restart failed",
                         {zor_core::log::text("error", std::strerror(rc))});
    return false;
  }
  return true;
}

}  // namespace

ShellAppHandle::Process window_process_control(ProcessHooks hooks) {
  // The callbacks and the tasks they post share one set of hooks, which therefore lives until the
  // last of them has run.
  auto shared = std::make_shared<ProcessHooks>(std::move(hooks));
  return ShellAppHandle::Process{[shared](int code) {
                                   post_to_main([shared, code] {
                                     if (shared->before_end) shared->before_end();
                                     end_process(code);
                                   });
                                 },
                                 [shared] {
                                   post_to_main([shared] {
                                     // The order matters: the instance is released before the
                                     // spawn so the new process can claim it, and before_end waits
                                     // until the spawn has succeeded, since after a failure this
                                     // process carries on.
                                     if (shared->release_instance) shared->release_instance();
                                     if (start_again(shared->program)) {
                                       if (shared->before_end) shared->before_end();
                                       end_process(0);
                                     }
                                     if (shared->retake_instance) shared->retake_instance();
                                   });
                                 }};
}

ShellAppHandle::Process window_process_control() {
  return ShellAppHandle::Process{[](int code) { post_to_main([code] { end_process(code); }); },
                                 [] {
                                   post_to_main([] {
                                     // The empty path goes straight to /proc/self/exe; after a
                                     // failed start there is nothing to take back.
                                     if (start_again({})) end_process(0);
                                   });
                                 }};
}

}  // namespace tarn_agent::platform
