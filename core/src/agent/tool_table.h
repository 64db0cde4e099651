// The built-in tools: one table, one row per tool, in the order they are offered. A row holds
// the tool's entry of the tool registry (tools/registry.h: name, parameters schema of the
// argument record, gate, group, approval) and how a call runs: either inline inside the turn (it
// changes the turn state, waits for a host trait or starts a nested turn) or as a blocking body
// under the turn's blocking lock; what its statistics key shows; and whether a sub-agent is
// refused it. The registry, the executor and the blocking dispatcher find a tool here and
// nowhere else.
//
// Adding a built-in tool takes its argument record (tools/args/), its body, one row here, a help
// section (resources/help/<name>.md) and its golden schema (core/tests/tools/args/golden/); the
// tool table test fails while one of them is missing.
//
// Everything here is a constant built at compile time. Any thread.
#pragma once

#include <cstddef>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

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
  const tools::ToolTableEntry* row = nullptr;  // its row of builtin_tool_table()
  InlineBody inline_body = nullptr;            // set for the tools answered inside the turn
  BlockingBody blocking_body = nullptr;        // set for every other tool
  ToolSummary summary = ToolSummary::kNone;
  const SubagentRefusal* in_subagent = nullptr;  // set for the tools a sub-agent may not call

  std::string_view name() const { return row->name; }
  bool runs_inline() const { return inline_body != nullptr; }
};

// The registry's rows of the built-in tools, in table order; build_tool_table takes them.
std::span<const tools::ToolTableEntry> builtin_tool_table();
// Every built-in tool with its description and default approval, in table order.
std::vector<tools::BuiltinToolInfo> builtin_tool_catalogue();

// One descriptor per built-in tool, in table order.
std::span<const ToolDescriptor> tool_descriptors();
// The descriptor of a built-in tool's name; null for any other name.
const ToolDescriptor* find_tool_descriptor(std::string_view name);

}  // namespace zor_core::agent
