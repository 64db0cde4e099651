// ToolError: the error of a built-in tool body or of reading its arguments. Three variants with
// the texts the model sees; the agent wraps one into its AgentError unchanged (same kind, same
// display), so a tool body never reaches into the agent layer. Plain value; thread-safe to copy.
#pragma once

#include <cstdint>
#include <string>

#include "store/error.h"
#include "util/result.h"

namespace zor_core::tools {

struct ToolError {
  enum class Kind : std::uint8_t {
    kToolArgs,    // "tool args: {}" with the argument record's error text
    kToolFailed,  // the tool body's message alone
    kStore,       // "store: {}" with the StoreError's display
  };

  Kind kind = Kind::kToolFailed;
  // ToolArgs: the error text; ToolFailed: the message.
  std::string text;
  // Store only.
  store::StoreError store;

  static ToolError tool_args(std::string text);
  static ToolError tool_failed(std::string message);
  static ToolError from_store(store::StoreError error);

  std::string display() const;
};

template <typename T>
using ToolResult = Result<T, ToolError>;

}  // namespace zor_core::tools
