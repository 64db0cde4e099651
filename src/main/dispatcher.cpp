#include "main/dispatcher.h"

#include <memory>
#include <utility>

#include "util/log.h"
#include "util/panic.h"

namespace tarn_agent::main {

namespace {
constexpr std::string_view kTarget = "tarn_agent::main";
}  // namespace

void run_command(const CommandDescriptor& entry, ipc::Call& call, program::AppState& state) {
  if (!call.app) zor_core::panic("a command call without an application handle");
  const CommandContext context{entry.name, *call.app, call.app};
  BodyResult result = entry.run(context, state, call.payload);
  if (result) {
    call.reply.resolve(std::move(*result).text());
    return;
  }
  commands::CommandError error = std::move(result).error();
  // A refusal is the input's to mend and is the page's alone; a fault is logged here, once.
  if (error.code == commands::CommandError::Code::kFault) {
    zor_core::log::error(
        kTarget, kCommandFailed,
        {zor_core::log::text("command", entry.name), zor_core::log::text("error", error.message)});
  }
  call.reply.reject(std::move(error.message), error.code);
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
