#include "agent/tool_calls/branches.h"
#include "agent/tool_calls/executor.h"

// Not built yet: answered like a tool the session does not have.
namespace zor_core::agent::tool_calls {

ToolCallResult exec_branch(const ToolCallContext& ctx) {
  return unknown_tool_message(ctx.agent, ctx.call.name);
}
ToolCallResult set_cwd_branch(const ToolCallContext& ctx) {
  return unknown_tool_message(ctx.agent, ctx.call.name);
}
ToolCallResult help_branch(const ToolCallContext& ctx) {
  return unknown_tool_message(ctx.agent, ctx.call.name);
}
ToolCallResult read_log_branch(const ToolCallContext& ctx) {
  return unknown_tool_message(ctx.agent, ctx.call.name);
}
ToolCallResult read_settings_branch(const ToolCallContext& ctx) {
  return unknown_tool_message(ctx.agent, ctx.call.name);
}
ToolCallResult edit_settings_branch(const ToolCallContext& ctx) {
  return unknown_tool_message(ctx.agent, ctx.call.name);
}
ToolCallResult edit_local_settings_branch(const ToolCallContext& ctx) {
  return unknown_tool_message(ctx.agent, ctx.call.name);
}
ToolCallResult list_models_branch(const ToolCallContext& ctx) {
  return unknown_tool_message(ctx.agent, ctx.call.name);
}
ToolCallResult schedule_task_branch(const ToolCallContext& ctx) {
  return unknown_tool_message(ctx.agent, ctx.call.name);
}
ToolCallResult web_search_branch(const ToolCallContext& ctx) {
  return unknown_tool_message(ctx.agent, ctx.call.name);
}
ToolCallResult fetch_url_branch(const ToolCallContext& ctx) {
  return unknown_tool_message(ctx.agent, ctx.call.name);
}
ToolCallResult read_tool_trace_branch(const ToolCallContext& ctx) {
  return unknown_tool_message(ctx.agent, ctx.call.name);
}
ToolCallResult read_tool_history_branch(const ToolCallContext& ctx) {
  return unknown_tool_message(ctx.agent, ctx.call.name);
}

}  // namespace zor_core::agent::tool_calls
