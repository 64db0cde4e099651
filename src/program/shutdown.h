// The end of the running program, for quit and restart: every turn stopped, every MCP server
// stopped, every child process group the program started killed (custom tools, exec, package
// runs, the PDF worker, MCP servers), every thread stopped and joined, the log written out; all
// within one time limit. Called once, on the main thread.
#pragma once

#include <chrono>
#include <functional>

#include "infra/worker_pool.h"
#include "program/app_state.h"
#include "program/background.h"

namespace tarn_agent::program {

inline constexpr std::chrono::milliseconds kEndLimit{3000};

struct RunningProgram {
  program::AppState& state;
  infra::WorkerPool& commands;
  BackgroundTasks& background;
  std::function<void()> flush_log;  // may be empty
};

// True when every thread was joined in time; threads that were not are logged at WARN and left
// to the end of the process.
bool end_running_program(RunningProgram& program, std::chrono::milliseconds limit = kEndLimit);

}  // namespace tarn_agent::program
