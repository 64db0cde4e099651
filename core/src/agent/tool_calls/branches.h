// The inline tools of the executor: each branch answers one built-in call inside the turn,
// because it changes the agent's turn state, waits for a host trait or starts a nested turn.
// A branch reads its arguments, checks what it needs, does its work and turns its output into
// a ToolCallResult with tool_failure_text ("error:" marks a failure). Branches never fail
// otherwise and hold a turn state lock only for a short read or replace, never across a wait.
//
// Internal to the executor, which finds them through the tool descriptors (agent/tool_table.h).
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "agent/agent_error.h"
#include "agent/core.h"
#include "agent/host_traits.h"
#include "agent/tool_event.h"
#include "llm/types.h"
#include "util/result.h"

namespace zor_core::agent::tool_calls {

// What one branch receives: the agent, the turn state, the call, the turn's tool event
// callback, the tool's skip_approval flag (only spawn_subagent reads it) and the turn's stop
// token.
struct ToolCallContext {
  const AgentCore& agent;
  TurnState& state;
  const llm::ToolCall& call;
  const ToolEventCallback& on_tool_event;
  bool skip_approval = false;
  std::stop_token stop;
};

using InlineBranch = ToolCallResult (*)(const ToolCallContext&);

// The "error:" rule applied to a branch's output.
ToolCallResult branch_result(std::string output);
// "error: {text}" through the "error:" rule: for host error texts and refusals.
ToolCallResult branch_error(std::string_view text);

// {"error: {failure}", failure}: a failure built with both texts at once, not through the rule.
ToolCallResult error_result(std::string_view failure);

// A host's text through the "error:" rule, or "error: {text}" with its error text.
ToolCallResult host_answer(TextOrError answer);

// Step 1 of a branch: the parsed record, or the ready result "error: {the reading error}".
template <typename Args>
Result<Args, ToolCallResult> branch_args(tools::ToolResult<Args> parsed) {
  if (parsed) return std::move(parsed).value();
  return branch_error(parsed.error().display());
}

// Issue, plan and handover tools (state_tools.cpp).
ToolCallResult set_issue_branch(const ToolCallContext& ctx);
ToolCallResult read_issue_branch(const ToolCallContext& ctx);
ToolCallResult set_plan_branch(const ToolCallContext& ctx);
ToolCallResult check_step_branch(const ToolCallContext& ctx);
ToolCallResult summarise_branch(const ToolCallContext& ctx);
ToolCallResult next_session_branch(const ToolCallContext& ctx);

// Application and environment tools (app_tools.cpp).
ToolCallResult exec_branch(const ToolCallContext& ctx);
ToolCallResult set_cwd_branch(const ToolCallContext& ctx);
ToolCallResult help_branch(const ToolCallContext& ctx);
ToolCallResult read_log_branch(const ToolCallContext& ctx);
ToolCallResult read_settings_branch(const ToolCallContext& ctx);
ToolCallResult edit_settings_branch(const ToolCallContext& ctx);
ToolCallResult edit_local_settings_branch(const ToolCallContext& ctx);
ToolCallResult list_models_branch(const ToolCallContext& ctx);
ToolCallResult schedule_task_branch(const ToolCallContext& ctx);
ToolCallResult web_search_branch(const ToolCallContext& ctx);
ToolCallResult fetch_url_branch(const ToolCallContext& ctx);
ToolCallResult read_tool_trace_branch(const ToolCallContext& ctx);
ToolCallResult read_tool_history_branch(const ToolCallContext& ctx);

// The skill tool (skill_tool.cpp).
ToolCallResult use_skill_branch(const ToolCallContext& ctx);

// Sub-agents (agent/subagent.cpp).
ToolCallResult spawn_subagent_branch(const ToolCallContext& ctx);

}  // namespace zor_core::agent::tool_calls
