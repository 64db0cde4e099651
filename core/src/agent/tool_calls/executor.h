// The tool call executor: runs one built-in call after the tool round's gates. A tool whose
// descriptor refuses sub-agents gets its refusal there. Tools that use
// the agent's turn state, a host trait or a nested turn are answered inline; every other name
// goes to the blocking dispatcher. The executor also gives the tool round its unknown-tool
// answer and a custom tool's argument list and working folder.
//
// Thread-safety: several calls of one reply run at once on their own threads, sharing the
// agent by const reference and the turn state by reference; no state lock is held across a wait.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core.h"
#include "agent/host_traits.h"
#include "agent/tool_event.h"
#include "llm/types.h"
#include "tools/registry.h"
#include "util/result.h"

namespace zor_core::agent {

inline constexpr std::string_view kNoToolsInSession =
    "（このセッションで使えるツールはありません）";
inline constexpr std::string_view kNoCustomToolCwd =
    "カスタムツールの cwd が未設定で、カレント作業ディレクトリもありません";

// One built-in call; never fails (every problem is the call's result). `skip_approval` is the
// flag of the call's definition.
ToolCallResult execute_tool_call(const AgentCore& agent, TurnState& state,
                                 const llm::ToolCall& call, const ToolEventCallback& on_tool_event,
                                 bool skip_approval, std::stop_token stop);

// The answer for a name no tool of the session has, listing the session's tool names.
ToolCallResult unknown_tool_message(const AgentCore& agent, std::string_view name);

// The definition's fixed arguments, then (pass_args) the call's "args"; a reading error is the
// ready result.
Result<std::vector<std::string>, ToolCallResult> custom_tool_args(const tools::CustomKind& tool,
                                                                  std::string_view arguments);
// The definition's cwd unchanged, else the turn's working folder; neither is the ready result.
Result<std::filesystem::path, ToolCallResult> custom_tool_cwd(const TurnState& state,
                                                              const tools::CustomKind& tool);

}  // namespace zor_core::agent
