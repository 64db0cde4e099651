/*
 * Sorts failures into refusals and faults. store_failure chooses for store errors, and reply_null
 * reaches it through Reply's converting constructor when it returns the bare store error.
 */
#include "commands/command.h"

namespace tarn_agent::commands {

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
