// The chat-completions request body. build_wire_request() makes a WireRequest that borrows every
// text from the ChatRequest and the model id (both must outlive it); write_wire_request() writes
// it as compact JSON in one pass, keys in the wire order. Pure, thread-safe, cannot fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/types.h"

namespace zor_core::llm {

struct WireFunctionCall {
  std::string_view name;
  std::string_view arguments;  // sent as a JSON string, never as an object
};
struct WireToolCall {
  std::string_view id;
  WireFunctionCall function;  // "type" is always "function"
};
struct WireMessage {
  std::string_view role;
  std::string_view content;  // an empty content is "", never null
  std::vector<WireToolCall> tool_calls;
  std::optional<std::string_view> tool_call_id;
};
struct WireToolFunction {
  std::string_view name;
  std::string_view description;
  const nlohmann::json* parameters = nullptr;
};
struct WireRequest {
  std::string_view model;
  std::vector<WireMessage> messages;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;  // non-finite is written as null
  bool stream = false;               // stream_options {"include_usage":true} when true
  std::vector<WireToolFunction> tools;
  bool thinking = false;  // {"type":"enabled"} when true
};

std::string_view role_text(Role role);  // "system", "user", "assistant", "tool"

WireRequest build_wire_request(const ChatRequest& request, std::string_view model, bool streaming);
std::string write_wire_request(const WireRequest& request);

}  // namespace zor_core::llm
