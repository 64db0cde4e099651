// Ending and restarting the program for the application handle: exit(code) ends the process on
// the GTK main thread with that code, without the program's own clean-up (queued log lines may
// be lost); restart() starts this executable again with the same arguments, then exits with 0
// (when the new process cannot be started, the failure is logged and the program keeps running).
// Callable from any thread.
#pragma once

#include "platform/event_hub.h"

namespace tarn_agent::platform {

ShellAppHandle::Process window_process_control();

}  // namespace tarn_agent::platform
