/*
 * Builds AgentError values and renders them as text. Each factory sets a kind together with the
 * field that display() reads for that kind, so display() can choose by kind alone. Errors from
 * tool bodies enter through from_tool, which maps the tool's own kinds onto these.
 */
#include "agent/agent_error.h"

#include <utility>

#include "util/error_record.h"

namespace zor_core::agent {

namespace {

constexpr std::string_view kNoFinishReason = "なし";

AgentError with_text(AgentError::Kind kind, std::string text) {
  return error_of(kind, &AgentError::text, std::move(text));
}

}  // namespace

AgentError AgentError::from_llm(llm::LlmError error) {
  return error_of(Kind::kLlm, &AgentError::llm, std::move(error));
}

AgentError AgentError::from_store(store::StoreError error) {
  return error_of(Kind::kStore, &AgentError::store, std::move(error));
}

AgentError AgentError::from_tool(tools::ToolError error) {
  // A store error keeps its whole record, so it still displays as "store: ..." instead of as plain
  // text. kToolFailed leaves the switch for the return below, which also takes a kind value
  // outside the enumerators.
  switch (error.kind) {
    case tools::ToolError::Kind::kToolArgs:
      return tool_args(std::move(error.text));
    case tools::ToolError::Kind::kStore:
      return from_store(std::move(error.store));
    case tools::ToolError::Kind::kToolFailed:
      break;
  }
  return tool_failed(std::move(error.text));
}

AgentError AgentError::tool_args(std::string text) {
  return with_text(Kind::kToolArgs, std::move(text));
}

AgentError AgentError::tool_failed(std::string message) {
  return with_text(Kind::kToolFailed, std::move(message));
}

AgentError AgentError::unknown_tool(std::string name) {
  return with_text(Kind::kUnknownTool, std::move(name));
}

AgentError AgentError::empty_response(std::optional<std::string> finish_reason) {
  return error_of(Kind::kEmptyResponse, &AgentError::finish_reason, std::move(finish_reason));
}

AgentError AgentError::truncated() { return error_of<AgentError>(Kind::kTruncated); }

AgentError AgentError::context_refused(std::string text, llm::LlmError refusal) {
  // Two fields are filled here: display() returns only the text, and the provider's refusal stays
  // readable in llm.
  AgentError error = with_text(Kind::kContextRefused, std::move(text));
  error.llm = std::move(refusal);
  return error;
}

std::string AgentError::display() const {
  switch (kind) {
    case Kind::kLlm:
      return "llm: " + llm.display();
    case Kind::kStore:
      return "store: " + store.display();
    case Kind::kToolArgs:
      return "tool args: " + text;
    case Kind::kToolFailed:
      return text;
    case Kind::kUnknownTool:
      return "unknown tool: " + text;
    case Kind::kEmptyResponse:
      // Only an absent reason becomes なし; a present but empty one prints as "finish_reason=" with
      // nothing after it. The view borrows from the member and is used only within this call.
      return fmt::format("モデルが空の応答を返しました（finish_reason={}）",
                         finish_reason ? std::string_view(*finish_reason) : kNoFinishReason);
    case Kind::kTruncated:
      return "モデルの応答がトークン上限で途中で切れました（finish_reason=length）";
    case Kind::kContextRefused:
      return text;
  }
  // Reached only when kind holds no listed value. Without a default label, a compiler's switch
  // warning can point at a newly added kind.
  return text;
}

}  // namespace zor_core::agent
