#include "main/dispatcher.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "util/panic.h"

namespace tarn_agent::main {

namespace {
constexpr std::string_view kUnregisteredState =
    "state not managed for field `state` on command `{}`; the application state must be "
    "registered before the page loads";
}  // namespace

std::string unregistered_state_text(std::string_view command) {
  return fmt::format(fmt::runtime(kUnregisteredState), command);
}

void run_command(const CommandDescriptor& entry, ipc::Call& call) {
  if (!call.app) zor_core::panic("a command call without an application handle");
  app::AppState* state = nullptr;
  if (takes_state(entry.takes)) {
    state = call.app->state();
    if (!state) {
      call.reply.reject(unregistered_state_text(entry.name));
      return;
    }
  }
  const CommandContext context{entry.name, *call.app, state, call.app};
  BodyResult result = entry.run(context, call.payload);
  if (result) {
    call.reply.resolve(std::move(*result).text());
  } else {
    // Refusal or fault, the page gets the message alone.
    call.reply.reject(std::move(result).error().message);
  }
}

bool invoke_handler(ipc::Call& call, infra::WorkerPool& runtime) {
  const CommandDescriptor* entry = find_command(call.name);
  if (!entry) return false;
  if (entry->kind == CommandKind::kSync) {
    run_command(*entry, call);
    return true;
  }
  // std::function wants a copyable task; the call itself moves once into shared ownership.
  auto task_call = std::make_shared<ipc::Call>(std::move(call));
  runtime.spawn([entry, task_call](std::stop_token) { run_command(*entry, *task_call); });
  return true;
}

}  // namespace tarn_agent::main
