// Ending and restarting the program for the application handle: exit(code) ends the process on
// the GTK main thread with that code, without the program's own clean-up (queued log lines may
// be lost); restart() starts the program again with the same arguments, then exits with 0
// (when the new process cannot be started, the failure is logged and the program keeps running).
// Callable from any thread.
#pragma once

#include <filesystem>
#include <functional>

#include "platform/event_hub.h"

namespace tarn_agent::platform {

ShellAppHandle::Process window_process_control();

// What the program does around the end of the process, on the main thread.
struct ProcessHooks {
  // Just before the process ends (exit, or a restart whose new process started).
  std::function<void()> before_end;
  // Before a restart starts the new process (so it can take the single-instance lock), and
  // again when the new process could not be started.
  std::function<void()> release_instance;
  std::function<void()> retake_instance;
  // The program a restart starts: the executable's path as installed, so that a restart after
  // an update starts the new version (/proc/self/exe still names the old, replaced image). Empty,
  // or a path that does not start: /proc/self/exe.
  std::filesystem::path program;
};
ShellAppHandle::Process window_process_control(ProcessHooks hooks);

}  // namespace tarn_agent::platform
