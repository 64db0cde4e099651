// The tool history views: read_tool_history lists a conversation's recent tool calls grouped
// under the user message of their turn, read_tool_trace shows one call whole by its id.
//
// Both bodies are synchronous and read the store only (each store call takes its lock once);
// they keep nothing between calls. Errors: a bad argument text is the parser's ToolArgs, a store
// failure is Store, an unknown id for read_tool_trace is ToolFailed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "store/db.h"
#include "store/tool_events.h"
#include "tools/tool_error.h"

namespace zor_core::tools {

// budget: the agent's tool output budget in characters.
ToolResult<std::string> read_tool_history_run(store::Store& store, std::string_view conversation_id,
                                              uint64_t budget, std::string_view argument_text);
ToolResult<std::string> read_tool_trace_run(store::Store& store, std::string_view conversation_id,
                                            uint64_t budget, std::string_view argument_text);

// The first n characters and true when the text had more, else the whole text and false.
std::pair<std::string, bool> cut_chars(std::string_view text, uint64_t n);
// LFs become spaces (CRs stay), then cut to n characters with "…" appended when cut.
std::string one_line_excerpt(std::string_view text, uint64_t n);
// One call as a single line ending in its id in square brackets.
std::string tool_history_line(const store::ToolHistoryEntry& entry);

}  // namespace zor_core::tools
