/*
 * Turns the outcome of a call into at most one delivered reply and describes how a rejection is
 * written as JSON. Resolve and reject only build a CallReply; both go through send, where an
 * atomic flag in the state shared by the copies of a sender lets one outcome through.
 */
#include "ipc/call.h"

#include <utility>
#include <vector>

namespace tarn_agent::ipc {
namespace json = zor_core::json;

std::string_view error_code_name(ErrorCode code) {
  return code == ErrorCode::kRefused ? "refused" : "fault";
}

const json::Enum<ErrorCode>& json_enum(const ErrorCode*) {
  static const json::Enum<ErrorCode> e = [] {
    std::vector<json::Variant<ErrorCode>> variants;
    // A code added to the enum needs a place in this list and in error_code_name, which names
    // everything but kRefused "fault".
    for (ErrorCode code : {ErrorCode::kRefused, ErrorCode::kFault}) {
      variants.push_back(json::unit(std::string(error_code_name(code)), code));
    }
    return json::Enum<ErrorCode>{"ErrorCode", "", std::move(variants)};
  }();
  return e;
}

const json::Record<CallFailure>& json_record(const CallFailure*) {
  static const json::Record<CallFailure> record{
      "CallFailure",
      "",
      {json::required("error", &CallFailure::error),
       json::optional("code", &CallFailure::code).omitted_when_absent()}};
  return record;
}

ReplySender::ReplySender(Deliver deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

bool ReplySender::send(CallReply reply) const {
  // The exchange sets the flag and reads its old value in one step, so of two racing threads one
  // sees false and delivers. A default-constructed sender has no state and returns false here.
  if (!state_ || state_->used.exchange(true)) return false;
  // An empty Deliver still uses up the reply and returns true; calling it would throw
  // std::bad_function_call.
  if (state_->deliver) state_->deliver(std::move(reply));
  return true;
}

bool ReplySender::resolve(std::string json_value) const {
  return send({CallReply::Kind::kValue, std::move(json_value), std::nullopt});
}

bool ReplySender::reject(std::string text, std::optional<ErrorCode> code) const {
  return send({CallReply::Kind::kRejection, std::move(text), code});
}

bool ReplySender::used() const { return state_ && state_->used.load(); }

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace tarn_agent::ipc
