// The parse operation every argument record shares: the whole argument text read as the record,
// a failure turned into AgentError::ToolArgs with the text the model reads ("missing field
// `path` at line 1 column 2 (in {})"). Pure; any thread.
#pragma once

#include <string_view>
#include <utility>

#include "agent/agent_error.h"
#include "util/json/tool_args.h"

namespace zor_core::agent::tools::args {

template <json::DeclaredRecord T>
AgentResult<T> parse_tool_args(std::string_view argument_text) {
  auto read = json::read_tool_args<T>(argument_text);
  if (!read) return AgentError::tool_args(std::move(read).error());
  return std::move(read).value();
}

}  // namespace zor_core::agent::tools::args
