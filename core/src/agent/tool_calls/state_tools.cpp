#include "agent/tool_calls/branches.h"
#include "agent/tool_calls/executor.h"

// Not built yet: answered like a tool the session does not have.
namespace zor_core::agent::tool_calls {

ToolCallResult set_issue_branch(const ToolCallContext& ctx) {
  return unknown_tool_message(ctx.agent, ctx.call.name);
}
ToolCallResult read_issue_branch(const ToolCallContext& ctx) {
  return unknown_tool_message(ctx.agent, ctx.call.name);
}
ToolCallResult set_plan_branch(const ToolCallContext& ctx) {
  return unknown_tool_message(ctx.agent, ctx.call.name);
}
ToolCallResult check_step_branch(const ToolCallContext& ctx) {
  return unknown_tool_message(ctx.agent, ctx.call.name);
}
ToolCallResult summarise_branch(const ToolCallContext& ctx) {
  return unknown_tool_message(ctx.agent, ctx.call.name);
}
ToolCallResult next_session_branch(const ToolCallContext& ctx) {
  return unknown_tool_message(ctx.agent, ctx.call.name);
}

}  // namespace zor_core::agent::tool_calls
