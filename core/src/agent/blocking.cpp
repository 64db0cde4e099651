/*
 * Runs one synchronous tool call, picked by name, and turns its outcome into an AgentResult.
 * run_blocking gathers the agent's and turn's inputs and takes the lock; run_blocking_tool finds
 * the body and calls it without locking anything itself.
 */
#include "agent/blocking.h"

#include <fmt/format.h>

#include "agent/tool_table.h"
#include "store/issues.h"
#include "tools/args/file_args.h"
#include "tools/args/state_args.h"
#include "tools/path_guard.h"

namespace zor_core::agent {

tools::ToolResult<std::string> reveal_path_body(const BlockingInputs& in,
                                                std::string_view arguments) {
  TRY(tools::args::RevealPathArgs args, tools::args::parse_reveal_path_args(arguments));
  // The user opens the link, so only a place read_file could read is offered: an address, a
  // relative path or a file outside the work roots gets the guard's refusal.
  const tools::PathResult place = tools::resolve_tool_path(in.policy, args.path);
  if (!place) {
    return tools::ToolError::tool_failed(std::string(tools::refusal_text(place.error())));
  }
  // The resolved place serves only as a check; the message repeats the path as the arguments gave
  // it.
  return fmt::format("「{}」の場所リンクをユーザーに提示しました", args.path);
}

tools::ToolResult<std::string> update_issue_body(const BlockingInputs& in,
                                                 std::string_view arguments) {
  TRY(tools::args::UpdateIssueArgs args, tools::args::parse_update_issue_args(arguments));
  auto issue = store::rename_issue(in.store, args.id, args.title);
  // The store error is kept as such, so from_tool later routes it to from_store and its display
  // starts with "store: ".
  if (!issue) return tools::ToolError::from_store(std::move(issue).error());
  return fmt::format("updated issue {}: {}", issue->id, issue->title);
}

AgentResult<std::string> run_blocking_tool(store::Store& store, const tools::PathPolicy& policy,
                                           size_t budget, std::string_view tool_name,
                                           std::string_view argument_text,
                                           tools::DocumentReader* documents, std::stop_token stop) {
  const ToolDescriptor* tool = find_tool_descriptor(tool_name);
  // A name missing from the table and a tool that has a descriptor but no blocking body end in the
  // same error.
  if (tool == nullptr || tool->blocking_body == nullptr) {
    return AgentError::unknown_tool(std::string(tool_name));
  }
  // The BlockingInputs temporary ends with this statement, so a body must not keep a reference to
  // it. A successful result passes through transform_error unchanged.
  return tool
      ->blocking_body(BlockingInputs{store, policy, budget, documents, std::move(stop)},
                      argument_text)
      .transform_error(AgentError::from_tool);
}

AgentResult<std::string> run_blocking(const AgentCore& agent, const TurnState& state,
                                      const llm::ToolCall& call, std::stop_token stop) {
  // Worked out before the lock is taken, so the lock covers the lookup and the body but not this.
  const size_t budget = static_cast<size_t>(tool_output_budget(agent, state));
  MutexLock lock(state.blocking_lock());
  // The result is complete before the lock is released, since the return value is built before
  // locals are destroyed. The document reader is lent as a raw pointer for this call only.
  return run_blocking_tool(agent.store(), agent.path_policy(), budget, call.name, call.arguments,
                           agent.document_reader().get(), std::move(stop));
}

}  // namespace zor_core::agent
