// The blocking dispatcher: the synchronous built-in bodies (files, search, SQL, DOCX, issue
// rename, session history, reveal_path) matched by exact name. Each body reads its own
// arguments; a name none of them has is the unknown-tool error.
//
// Threads: run_blocking holds the agent's blocking lock while a body runs, so two bodies of one
// turn never overlap; the calls' waits (approvals, hosts, programs) happen outside it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "agent/agent_error.h"
#include "agent/core.h"
#include "llm/types.h"
#include "store/db.h"
#include "tools/path_guard.h"

namespace zor_core::agent {

// The body of the call's tool with the agent's store, path policy and output budget.
AgentResult<std::string> run_blocking(const AgentCore& agent, const llm::ToolCall& call);

AgentResult<std::string> run_blocking_tool(store::Store& store, const tools::PathPolicy& policy,
                                           size_t budget, std::string_view tool_name,
                                           std::string_view argument_text);

}  // namespace zor_core::agent
