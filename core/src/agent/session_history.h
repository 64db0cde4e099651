// The session history tools: search_sessions lists message hits of past sessions (archives on
// request) and read_session_tree shows the project/session/issue/message/step tree around a node.
//
// Both are blocking bodies that read the store only and answer plain text; the answers are not
// cut to the output budget. Errors: a bad argument text is the parser's ToolArgs, a store failure
// is Store. Failing archive counts only shorten search_sessions' note. No shared state.
#pragma once

#include <string>
#include <string_view>

#include "store/db.h"
#include "tools/tool_error.h"

namespace zor_core::agent {

tools::ToolResult<std::string> search_sessions(store::Store& store, std::string_view argument_text);
tools::ToolResult<std::string> read_session_tree(store::Store& store,
                                                 std::string_view argument_text);

}  // namespace zor_core::agent
