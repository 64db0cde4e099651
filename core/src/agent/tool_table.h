// The built-in tools' descriptors: one per row of the tool table (tools/registry.h: name,
// parameters schema of the argument record, gate, group, approval), adding how a call runs and
// what its statistics key shows. A call runs either inline inside the turn (it changes the turn
// state, waits for a host trait or starts a nested turn) or as a blocking body under the
// turn's blocking lock. The executor and the blocking dispatcher find a tool's body here and
// nowhere else.
//
// The descriptors are built once, in table order, on first use; a row without a descriptor (or
// a descriptor without a row) ends the process there. Read-only afterwards; any thread.
#pragma once

#include <cstddef>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "agent/tool_calls/branches.h"
#include "store/db.h"
#include "tools/documents/cache.h"
#include "tools/path_guard.h"
#include "tools/registry.h"
#include "tools/tool_error.h"

namespace zor_core::agent {

// What a blocking body receives besides its argument text.
struct BlockingInputs {
  store::Store& store;
  const tools::PathPolicy& policy;
  size_t budget;
  tools::DocumentReader* documents = nullptr;  // read_file and search_files
  std::stop_token stop = {};                   // the turn's
};

using BlockingBody = tools::ToolResult<std::string> (*)(const BlockingInputs&, std::string_view);
using InlineBody = tool_calls::InlineBranch;

// What tool_call_summary reads from a call's arguments.
enum class ToolSummary : std::uint8_t {
  kNone,     // nothing
  kProgram,  // "program={}"
  kPath,     // "path={}"
  kMove,     // "from={}, to={}"
};

// The answer a sub-agent gets for a tool only a top-level turn may call (the parent shows it).
struct SubagentRefusal {
  std::string_view output;
  std::string_view failure;
};
inline constexpr SubagentRefusal kRevealPathInSubagent{
    "error: reveal_path はサブエージェントから呼べません。パスを親エージェントに伝え、親ターンで "
    "reveal_path を呼んでもらってください。",
    "reveal_path is not available in subagent context"};

struct ToolDescriptor {
  const tools::ToolTableEntry* row = nullptr;  // a row of builtin_tool_table()
  InlineBody inline_body = nullptr;            // set for the tools answered inside the turn
  BlockingBody blocking_body = nullptr;        // set for every other tool
  ToolSummary summary = ToolSummary::kNone;
  const SubagentRefusal* in_subagent = nullptr;  // set for the tools a sub-agent may not call

  std::string_view name() const { return row->name; }
  bool runs_inline() const { return inline_body != nullptr; }
};

// One descriptor per built-in tool, in table order.
std::span<const ToolDescriptor> tool_descriptors();
// The descriptor of a built-in tool's name; null for any other name.
const ToolDescriptor* find_tool_descriptor(std::string_view name);

}  // namespace zor_core::agent
