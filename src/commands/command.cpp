#include "commands/command.h"

#include "app/app_state.h"
#include "util/panic.h"

namespace tarn_agent::commands {

bool takes_app(Takes takes) { return takes == Takes::kApp || takes == Takes::kAppAndState; }
bool takes_state(Takes takes) { return takes == Takes::kState || takes == Takes::kAppAndState; }

app::AppState& state_of(const CommandContext& context) {
  return context.state ? *context.state : state_of(context.app);
}

app::AppState& state_of(ipc::AppHandle& app) {
  app::AppState* state = app.state();
  if (!state) zor_core::panic("AppState is not registered");
  return *state;
}

zor_core::store::Store& store_of(const CommandContext& context) { return *state_of(context).store; }

CommandError refused(std::string message) {
  return CommandError{CommandError::Code::kRefused, std::move(message)};
}

CommandError fault(std::string message) {
  return CommandError{CommandError::Code::kFault, std::move(message)};
}

CommandError store_failure(const zor_core::store::StoreError& error) {
  return error.is_not_found() ? refused(error.display()) : fault(error.display());
}

Reply<void> reply_null(const zor_core::store::StoreResult<void>& result) {
  if (!result) return result.error();
  return {};
}

}  // namespace tarn_agent::commands
