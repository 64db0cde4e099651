// The parse operation every argument record shares: the whole argument text read as the record,
// a failure turned into ToolError::ToolArgs with the text the model reads ("missing field
// `path` at line 1 column 2 (in {})"). Pure; any thread.
#pragma once

#include <string_view>
#include <utility>

#include "tools/args/tool_args.h"
#include "tools/tool_error.h"

namespace zor_core::tools::args {

template <json::DeclaredRecord T>
ToolResult<T> parse_tool_args(std::string_view argument_text) {
  auto read = args::read_tool_args<T>(argument_text);
  if (!read) return ToolError::tool_args(std::move(read).error());
  return std::move(read).value();
}

}  // namespace zor_core::tools::args
