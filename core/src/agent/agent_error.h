// AgentError: the error of an agent turn and of a tool handler. Eight variants with the display
// texts users and the model see. The turn loop produces Llm, EmptyResponse, Truncated and
// ContextRefused; tool
// bodies produce ToolArgs, ToolFailed and Store (as a tools::ToolError) and the dispatcher
// UnknownTool, which the tool round hands to the model as "error: {display}" instead of ending
// the turn. Reaching the round limit is no error.
// Plain value; thread-safe to copy and read.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>

#include "llm/error.h"
#include "store/error.h"
#include "tools/tool_error.h"
#include "util/result.h"

namespace zor_core::agent {

struct AgentError {
  enum class Kind : std::uint8_t {
    kLlm,             // "llm: {}" with the LlmError's display
    kStore,           // "store: {}" with the StoreError's display
    kToolArgs,        // "tool args: {}" with the argument record's error text
    kToolFailed,      // the tool body's message alone
    kUnknownTool,     // "unknown tool: {}" with the tool name
    kEmptyResponse,   // the finish reason, "なし" when absent
    kTruncated,       // nothing
    kContextRefused,  // the text: the request was refused for its length with nothing more to
                      // leave out
  };

  Kind kind = Kind::kToolFailed;
  // ToolArgs: the error text; ToolFailed: the message; UnknownTool: the tool name.
  std::string text;
  // EmptyResponse only.
  std::optional<std::string> finish_reason;
  // Llm, and ContextRefused: the provider's last refusal.
  llm::LlmError llm;
  // Store only.
  store::StoreError store;

  static AgentError from_llm(llm::LlmError error);
  static AgentError from_store(store::StoreError error);
  // The same kind and display as the tool's error.
  static AgentError from_tool(tools::ToolError error);
  static AgentError tool_args(std::string text);
  static AgentError tool_failed(std::string message);
  static AgentError unknown_tool(std::string name);
  static AgentError empty_response(std::optional<std::string> finish_reason);
  static AgentError truncated();
  static AgentError context_refused(std::string text, llm::LlmError refusal);

  std::string display() const;
};

template <typename T>
using AgentResult = Result<T, AgentError>;

}  // namespace zor_core::agent

template <>
struct fmt::formatter<zor_core::agent::AgentError> : fmt::formatter<std::string> {
  auto format(const zor_core::agent::AgentError& e, format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.display(), ctx);
  }
};
