// The tool round: answers every tool call of one model reply. It appends the assistant
// message, asks the loop guard about every call before any runs, and then either answers all
// calls with the stop notice or runs them and appends one tool message per call, in call order.
// One call passes, in order: start event, pre-use hooks, lookup in the session's tool list,
// argument syntax, approval (unless skip_approval), statistics, the body (built-in executor,
// custom program through ToolExec, MCP server through McpRouter), failure statistics, end event.
//
// Threads: the calls of a reply run on one thread each and are joined in call order; Start
// events come in the order calls start, End events in the order they finish. The tool event
// callback is called from those threads, which share the turn state. Statistics writes are best
// effort.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core.h"
#include "agent/host_traits.h"
#include "agent/loop_guard.h"
#include "agent/tool_event.h"
#include "llm/types.h"
#include "tools/registry.h"

namespace zor_core::agent {

inline constexpr std::string_view kApprovalRefused = "ユーザーが実行を承認しませんでした";
inline constexpr std::string_view kApprovalRefusedFailure = "user denied approval";
inline constexpr std::string_view kBlockedByHookFailure = "blocked by pre_use_hook";
inline constexpr std::string_view kNoToolExec =
    "error: exec (ToolExec) が未設定のためカスタムツールを実行できません";
inline constexpr std::string_view kNoToolExecFailure = "ToolExec not injected";
inline constexpr std::string_view kNoMcpRouter = "error: external tool executor is not configured";
inline constexpr std::string_view kNoMcpRouterFailure = "external tool executor is not configured";

// The "error:" rule: an output beginning with exactly "error:" fails with the rest, trimmed.
ToolCallResult tool_failure_text(std::string output);

// Present when the argument text is neither blank nor one JSON value: the model is told the
// reader's message and the tool's parameters schema.
std::optional<ToolCallResult> malformed_args_message(const llm::ToolCall& call,
                                                     const tools::ToolDefinition& definition);

// False at once without an approval handler, else the handler's answer.
bool ask_approval(const AgentCore& agent, const llm::ToolCall& call, std::stop_token stop);

// One call through every gate, with its events and statistics.
ToolCallResult run_tool_call(const AgentCore& agent, TurnState& state, const llm::ToolCall& call,
                             const ToolEventCallback& on_tool_event, std::stop_token stop);

// One reply's calls; the stop notice when the loop guard stopped tool use (no call ran).
std::optional<std::string> run_tool_round(const AgentCore& agent, TurnState& state,
                                          std::string_view reply_text,
                                          const std::vector<llm::ToolCall>& calls,
                                          std::vector<llm::ChatMessage>& messages,
                                          const ToolEventCallback& on_tool_event, LoopGuard& guard,
                                          std::stop_token stop);

}  // namespace zor_core::agent
