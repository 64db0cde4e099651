/*
 * Wraps a command's result or rejection in a JSON envelope and passes it to the transport's sink.
 * Both kinds of answer end in send, where copies of a reply meet in one shared state.
 */
#include "platform/call.h"

#include <utility>

#include "util/json_write.h"

namespace tarn_agent::platform {

CallReply::CallReply(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

void CallReply::resolve(const nlohmann::ordered_json& value) {
  resolve_json(zor_core::json::write_compact(value));
}

void CallReply::resolve(const nlohmann::json& value) {
  resolve_json(zor_core::json::write_compact(value));
}

void CallReply::resolve_json(std::string_view value_json) {
  std::string envelope = "{\"ok\":";
  envelope.append(value_json);
  envelope.push_back('}');
  send(std::move(envelope));
}

void CallReply::reject(std::string_view text) {
  nlohmann::ordered_json envelope;
  envelope["error"] = text;
  send(zor_core::json::write_compact(envelope));
}

bool CallReply::answered() const { return state_->answered.load(); }

void CallReply::send(std::string envelope) {
  // The atomic exchange lets exactly one of several racing threads see false and go on to the
  // sink.
  if (state_->answered.exchange(true)) return;
  if (state_->sink) state_->sink(std::move(envelope));
}

}  // namespace tarn_agent::platform
