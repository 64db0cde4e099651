// The blocking dispatcher: runs the synchronous built-in bodies (files, search, SQL, DOCX, issue
// rename, session history, reveal_path), found through the tool descriptors
// (agent/tool_table.h). Each body reads its own arguments; a name without a blocking body is
// the unknown-tool error.
//
// Threads: run_blocking holds the turn's blocking lock while a body runs, so two bodies of one
// turn never overlap; the calls' waits (approvals, hosts, programs) happen outside it.
#pragma once

#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

#include "agent/agent_error.h"
#include "agent/core.h"
#include "llm/types.h"
#include "store/db.h"
#include "tools/documents/cache.h"
#include "tools/path_guard.h"
#include "tools/tool_error.h"

namespace zor_core::agent {

struct BlockingInputs;

// The two bodies that live with the dispatcher.
tools::ToolResult<std::string> reveal_path_body(const BlockingInputs& in,
                                                std::string_view arguments);
tools::ToolResult<std::string> update_issue_body(const BlockingInputs& in,
                                                 std::string_view arguments);

// The body of the call's tool with the agent's store and path policy and the turn's output budget;
// `stop` is the turn's (a document extraction ends on it).
AgentResult<std::string> run_blocking(const AgentCore& agent, const TurnState& state,
                                      const llm::ToolCall& call, std::stop_token stop = {});

// `documents` is what read_file and search_files read documents through (none: they fail).
AgentResult<std::string> run_blocking_tool(store::Store& store, const tools::PathPolicy& policy,
                                           size_t budget, std::string_view tool_name,
                                           std::string_view argument_text,
                                           tools::DocumentReader* documents = nullptr,
                                           std::stop_token stop = {});

}  // namespace zor_core::agent
