/*
 * Runs one built-in tool call and turns its outcome, refusals and errors included, into a
 * ToolCallResult. execute_tool_call looks the name up in the tool table and takes the first path
 * that fits: the descriptor's ready refusal for a sub-agent, its inline body called with a
 * ToolCallContext, or the blocking dispatcher. Small helpers build the results, either by passing
 * text through the "error:" rule or by filling output and failure directly. The remaining
 * functions answer unknown names and work out a custom tool's arguments and folder.
 */
#include "agent/tool_calls/executor.h"

#include <fmt/format.h>

#include "agent/blocking.h"
#include "agent/tool_calls/branches.h"
#include "agent/tool_round.h"
#include "agent/tool_table.h"
#include "tools/args/program_args.h"

namespace zor_core::agent {

namespace {

using tool_calls::ToolCallContext;

ToolCallResult blocking_result(const AgentCore& agent, const TurnState& state,
                               const llm::ToolCall& call, std::stop_token stop) {
  AgentResult<std::string> answer = run_blocking(agent, state, call, std::move(stop));
  // A success is stored with no failure text and skips the "error:" rule, so output that merely
  // begins with "error:" is not marked as failed.
  if (answer) return {std::move(answer).value(), std::nullopt};
  return tool_calls::error_result(answer.error().display());
}

}  // namespace

namespace tool_calls {

ToolCallResult branch_result(std::string output) { return tool_failure_text(std::move(output)); }

ToolCallResult branch_error(std::string_view text) {
  return tool_failure_text(fmt::format("error: {}", text));
}

ToolCallResult error_result(std::string_view failure) {
  return {fmt::format("error: {}", failure), std::string(failure)};
}

ToolCallResult host_answer(TextOrError answer) {
  if (!answer) return branch_error(answer.error().text);
  return branch_result(std::move(answer).value());
}

}  // namespace tool_calls

ToolCallResult execute_tool_call(const AgentCore& agent, TurnState& state,
                                 const llm::ToolCall& call, const ToolEventCallback& on_tool_event,
                                 bool skip_approval, std::stop_token stop) {
  const ToolDescriptor* tool = find_tool_descriptor(call.name);
  // Must come before the inline check, or a sub-agent would run the body of a tool that is refused
  // to it. A name without a descriptor skips both tests and goes to the blocking dispatcher.
  if (tool != nullptr && tool->in_subagent != nullptr && agent.config().is_subagent) {
    return {std::string(tool->in_subagent->output), std::string(tool->in_subagent->failure)};
  }
  if (tool != nullptr && tool->runs_inline()) {
    return tool->inline_body(
        ToolCallContext{agent, state, call, on_tool_event, skip_approval, stop});
  }
  return blocking_result(agent, state, call, std::move(stop));
}

ToolCallResult unknown_tool_message(const AgentCore& agent, std::string_view name) {
  std::string names;
  for (const tools::ToolDefinition& tool : available_tools(agent)) {
    if (!names.empty()) names += ", ";
    names += tool.name;
  }
  if (names.empty()) names = kNoToolsInSession;
  return {fmt::format("error: ツール `{}` は存在しません（またはこのセッションでは無効です）。"
                      "利用できるのは: {}",
                      name, names),
          fmt::format("unknown tool: {}", name)};
}

Result<std::vector<std::string>, ToolCallResult> custom_tool_args(const tools::CustomKind& tool,
                                                                  std::string_view arguments) {
  std::vector<std::string> args = tool.args;
  // Without pass_args the call's text is not parsed, so malformed arguments are no error. With it,
  // fixed {"-q"} and given ["a", "b"] become {"-q", "a", "b"}.
  if (!tool.pass_args) return args;
  tools::ToolResult<tools::args::CustomToolArgs> given =
      tools::args::parse_custom_tool_args(arguments);
  if (!given) return tool_calls::error_result(given.error().display());
  args.insert(args.end(), given->args.begin(), given->args.end());
  return args;
}

Result<std::filesystem::path, ToolCallResult> custom_tool_cwd(const TurnState& state,
                                                              const tools::CustomKind& tool) {
  if (tool.cwd) return std::filesystem::path(*tool.cwd);
  if (std::optional<std::filesystem::path> cwd = state.cwd().copy()) return *cwd;
  return tool_calls::error_result(kNoCustomToolCwd);
}

}  // namespace zor_core::agent
