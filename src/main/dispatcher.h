// The one command handler the window shell calls for every page call addressed to the
// application.
//
// invoke_handler looks the name up in the command table (exact bytes). Not in the table: it
// returns false and leaves the call untouched, its reply unused; the shell then answers
// "Command {name} not found". Otherwise it returns true and the call's reply is used exactly
// once:
//   - a sync command reads its arguments in table order, runs its body with them and the
//     services it takes from `state`, and replies, all before invoke_handler returns;
//   - an async command moves the whole call into a task on the worker pool and returns at once;
//     the task does the same steps, so even an argument failure arrives later.
// The first failing step is the rejection: a missing or unreadable argument, a byte payload
// (refusals); otherwise the body's value or its error's message, passed on unchanged with the
// error's code. A fault is logged at ERROR as kCommandFailed with fields `command` and `error`;
// a refusal is not logged.
// Called from the shell's one thread; tasks run on any worker.
#pragma once

#include <string>
#include <string_view>

#include "infra/worker_pool.h"
#include "ipc/call.h"
#include "main/command_table.h"

namespace tarn_agent::main {

inline constexpr std::string_view kCommandFailed = "command failed";

// `state` outlives `runtime`'s tasks.
bool invoke_handler(ipc::Call& call, infra::WorkerPool& runtime, program::AppState& state);

// The steps of one found command on the calling thread, ending in its reply.
void run_command(const CommandDescriptor& entry, ipc::Call& call, program::AppState& state);

}  // namespace tarn_agent::main
