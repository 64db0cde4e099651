#include "tools/tool_error.h"

#include <utility>

namespace zor_core::tools {

ToolError ToolError::tool_args(std::string text) {
  ToolError error;
  error.kind = Kind::kToolArgs;
  error.text = std::move(text);
  return error;
}

ToolError ToolError::tool_failed(std::string message) {
  ToolError error;
  error.kind = Kind::kToolFailed;
  error.text = std::move(message);
  return error;
}

ToolError ToolError::from_store(store::StoreError error) {
  ToolError result;
  result.kind = Kind::kStore;
  result.store = std::move(error);
  return result;
}

std::string ToolError::display() const {
  switch (kind) {
    case Kind::kToolArgs:
      return "tool args: " + text;
    case Kind::kStore:
      return "store: " + store.display();
    case Kind::kToolFailed:
      return text;
  }
  return text;
}

}  // namespace zor_core::tools
