// The chat records every caller of the language model exchanges with a chat client, and the
// client interface itself. Records are plain values owned by one thread at a time; clients are
// shared (std::shared_ptr<LlmClient>) and their operations may run concurrently.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "llm/error.h"

namespace zor_core::llm {

enum class Role : std::uint8_t { kSystem, kUser, kAssistant, kTool };

// One tool call requested by the model. `arguments` is the JSON text exactly as the model wrote
// it: parsed by the agent, never here, and possibly empty or malformed.
struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;
  bool operator==(const ToolCall&) const = default;
};

struct ChatMessage {
  Role role = Role::kUser;
  std::string content;                      // may be empty (an assistant that only calls tools)
  std::vector<ToolCall> tool_calls;         // assistant messages only
  std::optional<std::string> tool_call_id;  // tool messages only
  bool operator==(const ChatMessage&) const = default;
};

// One tool offered to the model. The JSON value keeps object keys in ascending byte order, which
// is the order they are sent in.
struct ToolSpec {
  std::string name;
  std::string description;
  nlohmann::json parameters;
  bool operator==(const ToolSpec&) const = default;
};

// Token counts of one streamed reply; absent when the provider did not send them.
struct Usage {
  std::optional<std::uint32_t> prompt_tokens;
  std::optional<std::uint32_t> completion_tokens;
  std::optional<std::uint32_t> total_tokens;
  std::optional<std::uint32_t> cached_tokens;
  bool operator==(const Usage&) const = default;
};

struct ChatRequest {
  std::vector<ChatMessage> messages;  // system message first when there is one
  std::vector<ToolSpec> tools;        // empty offers none
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  bool reasoning = false;
};

// The given messages, no tools, no token limit, no temperature, reasoning off.
ChatRequest new_chat_request(std::vector<ChatMessage> messages);

// The whole reply of chat(). It carries no usage.
struct ChatResponse {
  std::string content;
  std::string reasoning;
  std::vector<ToolCall> tool_calls;
  std::optional<std::string> finish_reason;  // exactly as the provider sent it
  bool operator==(const ChatResponse&) const = default;
};

struct TextDelta {
  std::string text;  // never empty
  bool operator==(const TextDelta&) const = default;
};
struct ReasoningDelta {
  std::string text;  // never empty
  bool operator==(const ReasoningDelta&) const = default;
};
// One fragment of a tool call; fragments with the same index form one call.
struct ToolCallDelta {
  std::uint64_t index = 0;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::string arguments;  // the next piece, possibly empty
  bool operator==(const ToolCallDelta&) const = default;
};
// The last item of a successful streamed reply.
struct Done {
  std::optional<std::string> finish_reason;
  Usage usage;
  bool operator==(const Done&) const = default;
};
using StreamEvent = std::variant<TextDelta, ReasoningDelta, ToolCallDelta, Done>;

// One item of a streamed reply: an event or the error that ends it.
using StreamItem = LlmResult<StreamEvent>;

// A streamed reply as a pull stream. next() blocks until the next item and returns it, or
// returns nullopt at the end. Items come in this order: any number of text, reasoning and
// tool-call deltas, then exactly one Done or one error, then the end; an ended stream stays
// ended. When `stop` is requested, next() returns nullopt promptly and the stream is ended
// (the transfer behind it, if any, is aborted). Destroying the stream at any point stops the
// reply and releases its connection. One consumer thread at a time.
class EventStream {
 public:
  virtual ~EventStream() = default;
  virtual std::optional<StreamItem> next(std::stop_token stop) = 0;
};
using EventStreamPtr = std::unique_ptr<EventStream>;

class IdleWatch;  // llm/idle_watch.h

// A chat client. Both operations own their request; `stop` abandons the call (a stopped call
// returns promptly with an error the caller is expected to discard). Implementations are
// thread-safe: any number of calls may run at once on one client.
class LlmClient {
 public:
  virtual ~LlmClient() = default;
  // One request, one whole reply.
  virtual LlmResult<ChatResponse> chat(ChatRequest request, std::stop_token stop) const = 0;
  // One request, a stream of its reply. An error here means no reply body arrived (transport
  // failure, error status, open breaker); failures after that are items of the stream.
  virtual LlmResult<EventStreamPtr> chat_stream(ChatRequest request,
                                                std::stop_token stop) const = 0;
  // As chat_stream, and touches `activity` for every head line and every complete line or event
  // of the body (the stream's own reading included), so that an idle limit around the call sees
  // a connection that is alive but sends no item yet; bytes that make no line do not count. The
  // default touches nothing: the caller counts items.
  virtual LlmResult<EventStreamPtr> chat_stream_reporting(
      ChatRequest request, std::stop_token stop, std::shared_ptr<IdleWatch> activity) const {
    (void)activity;
    return chat_stream(std::move(request), stop);
  }
};

// The text that a stopped call returns as its Transport error.
inline constexpr std::string_view kCancelledText = "request cancelled";

}  // namespace zor_core::llm
