#include "agent/tool_calls/branches.h"
#include "agent/tool_calls/executor.h"

// Not built yet: answered like a tool the session does not have.
namespace zor_core::agent::tool_calls {

ToolCallResult use_skill_branch(const ToolCallContext& ctx) {
  return unknown_tool_message(ctx.agent, ctx.call.name);
}

}  // namespace zor_core::agent::tool_calls
