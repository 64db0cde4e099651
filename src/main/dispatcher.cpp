#include "main/dispatcher.h"

#include <memory>
#include <utility>

#include "util/panic.h"

namespace tarn_agent::main {

void run_command(const CommandDescriptor& entry, ipc::Call& call, program::AppState& state) {
  if (!call.app) zor_core::panic("a command call without an application handle");
  const CommandContext context{entry.name, *call.app, call.app};
  BodyResult result = entry.run(context, state, call.payload);
  if (result) {
    call.reply.resolve(std::move(*result).text());
  } else {
    // Refusal or fault, the page gets the message alone.
    call.reply.reject(std::move(result).error().message);
  }
}

bool invoke_handler(ipc::Call& call, infra::WorkerPool& runtime, program::AppState& state) {
  const CommandDescriptor* entry = find_command(call.name);
  if (!entry) return false;
  if (entry->kind == CommandKind::kSync) {
    run_command(*entry, call, state);
    return true;
  }
  // std::function wants a copyable task; the call itself moves once into shared ownership. The
  // state outlives the worker pool.
  auto task_call = std::make_shared<ipc::Call>(std::move(call));
  runtime.spawn(
      [entry, task_call, &state](std::stop_token) { run_command(*entry, *task_call, state); });
  return true;
}

}  // namespace tarn_agent::main
