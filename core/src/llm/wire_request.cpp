/*
 * Makes the JSON body of a chat request in two steps: build_wire_request maps the core's types to
 * views, and write_wire_request appends them to one string. Braces and commas are written by hand,
 * so each optional member brings its own leading comma and leaves the text ready for the next one.
 * Texts from the request pass through append_string for escaping, while keys and fixed parts are
 * appended as they are.
 */
#include "llm/wire_request.h"

#include <fmt/format.h>

#include <cmath>

#include "util/json_write.h"

namespace zor_core::llm {
namespace {

// A JSON string as the core's writer makes it (invalid UTF-8 becomes U+FFFD).
using json::append_string;

// The key is not escaped, so it must be a literal without quotes, backslashes or control
// characters.
void append_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

void append_message(std::string& out, const WireMessage& message) {
  out += '{';
  append_key(out, "role");
  append_string(out, message.role);
  out += ',';
  append_key(out, "content");
  append_string(out, message.content);
  // Without calls the key is left out; no empty array is sent.
  if (!message.tool_calls.empty()) {
    out += ',';
    append_key(out, "tool_calls");
    out += '[';
    for (size_t i = 0; i < message.tool_calls.size(); ++i) {
      const WireToolCall& call = message.tool_calls[i];
      if (i > 0) out += ',';
      out += '{';
      append_key(out, "id");
      append_string(out, call.id);
      out += ",\"type\":\"function\",";
      append_key(out, "function");
      out += '{';
      append_key(out, "name");
      append_string(out, call.function.name);
      out += ',';
      append_key(out, "arguments");
      // The arguments are already JSON text and get quoted once more: {"a":1} goes out as
      // "{\"a\":1}".
      append_string(out, call.function.arguments);
      out += "}}";
    }
    out += ']';
  }
  if (message.tool_call_id) {
    out += ',';
    append_key(out, "tool_call_id");
    append_string(out, *message.tool_call_id);
  }
  out += '}';
}

void append_tool(std::string& out, const WireToolFunction& tool) {
  out += "{\"type\":\"function\",";
  append_key(out, "function");
  out += '{';
  append_key(out, "name");
  append_string(out, tool.name);
  out += ',';
  append_key(out, "description");
  append_string(out, tool.description);
  out += ',';
  append_key(out, "parameters");
  // The schema goes in as a JSON value, not as a quoted string.
  out += tool.parameters ? json::write_compact(*tool.parameters) : "null";
  out += "}}";
}

}  // namespace

// The views point to literals, so a WireMessage can keep its role for any length of time.
std::string_view role_text(Role role) {
  switch (role) {
    case Role::kSystem:
      return "system";
    case Role::kUser:
      return "user";
    case Role::kAssistant:
      return "assistant";
    case Role::kTool:
      return "tool";
  }
  // Reached only by a value outside the four enumerators.
  return "user";
}

WireRequest build_wire_request(const ChatRequest& request, std::string_view model, bool streaming) {
  WireRequest wire;
  wire.model = model;
  wire.messages.reserve(request.messages.size());
  for (const ChatMessage& message : request.messages) {
    WireMessage& out = wire.messages.emplace_back();
    out.role = role_text(message.role);
    out.content = message.content;
    out.tool_calls.reserve(message.tool_calls.size());
    for (const ToolCall& call : message.tool_calls) {
      out.tool_calls.push_back(WireToolCall{call.id, {call.name, call.arguments}});
    }
    if (message.tool_call_id) out.tool_call_id = *message.tool_call_id;
  }
  wire.max_tokens = request.max_tokens;
  wire.temperature = request.temperature;
  wire.stream = streaming;
  wire.tools.reserve(request.tools.size());
  // Must loop by reference: the address of parameters is kept, and a copy would be gone after its
  // turn.
  for (const ToolSpec& tool : request.tools) {
    wire.tools.push_back(WireToolFunction{tool.name, tool.description, &tool.parameters});
  }
  wire.thinking = request.reasoning;
  return wire;
}

std::string write_wire_request(const WireRequest& request) {
  std::string out;
  out.reserve(256);
  out += '{';
  append_key(out, "model");
  append_string(out, request.model);
  out += ',';
  append_key(out, "messages");
  out += '[';
  for (size_t i = 0; i < request.messages.size(); ++i) {
    if (i > 0) out += ',';
    append_message(out, request.messages[i]);
  }
  out += ']';
  // Presence decides, so a limit of 0 is still written.
  if (request.max_tokens) {
    out += ',';
    append_key(out, "max_tokens");
    out += fmt::format("{}", *request.max_tokens);
  }
  if (request.temperature) {
    out += ',';
    append_key(out, "temperature");
    const float t = *request.temperature;
    // JSON has no spelling for NaN or infinity.
    out += std::isfinite(t) ? json::write_compact(nlohmann::json(json::f32_value(t))) : "null";
  }
  out += ',';
  append_key(out, "stream");
  out += request.stream ? "true" : "false";
  // Asks for the token counts in the stream, which arrive as StreamChunk::usage.
  if (request.stream) out += ",\"stream_options\":{\"include_usage\":true}";
  if (!request.tools.empty()) {
    out += ',';
    append_key(out, "tools");
    out += '[';
    for (size_t i = 0; i < request.tools.size(); ++i) {
      if (i > 0) out += ',';
      append_tool(out, request.tools[i]);
    }
    out += ']';
  }
  // When thinking is off the key is absent, not sent as disabled.
  if (request.thinking) out += ",\"thinking\":{\"type\":\"enabled\"}";
  out += '}';
  return out;
}

}  // namespace zor_core::llm
