#include "ipc/call.h"

#include <utility>

namespace tarn_agent::ipc {

ReplySender::ReplySender(Deliver deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

bool ReplySender::send(CallReply reply) const {
  if (!state_ || state_->used.exchange(true)) return false;
  if (state_->deliver) state_->deliver(std::move(reply));
  return true;
}

bool ReplySender::resolve(std::string json_value) const {
  return send({CallReply::Kind::kValue, std::move(json_value)});
}

bool ReplySender::reject(std::string text) const {
  return send({CallReply::Kind::kRejection, std::move(text)});
}

bool ReplySender::used() const { return state_ && state_->used.load(); }

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace tarn_agent::ipc
