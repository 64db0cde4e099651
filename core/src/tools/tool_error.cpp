/*
 * Builds each error by pairing a kind with the one field that holds its detail; display() then
 * picks the field by kind, so the two must agree.
 */
#include "tools/tool_error.h"

#include <utility>

#include "util/error_record.h"

namespace zor_core::tools {

ToolError ToolError::tool_args(std::string text) {
  return error_of(Kind::kToolArgs, &ToolError::text, std::move(text));
}

ToolError ToolError::tool_failed(std::string message) {
  return error_of(Kind::kToolFailed, &ToolError::text, std::move(message));
}

ToolError ToolError::from_store(store::StoreError error) {
  return error_of(Kind::kStore, &ToolError::store, std::move(error));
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
  // Reached only when kind holds none of the enumerators.
  return text;
}

}  // namespace zor_core::tools
