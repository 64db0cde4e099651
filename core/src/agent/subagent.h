// Sub-agents: the spawn_subagent tool hands a self-contained task to a worker, a second
// AgentCore derived from the calling agent that runs one whole turn of its own inside the
// parent's tool call. The worker shares the parent's store, client, path policy, tool policy and
// the host hooks that make sense for a worker; it never gets the scheduler, the web hooks, the
// context observer (the conversation is told of its own requests only), the
// conversation ids or the parent's turn state (its nested turn has a state of its own, sharing
// only the parent's blocking lock), so the tools that need them are not offered. The
// worker's streamed text reaches the parent's tool event callback as Output and its tool events
// as Child, both under the parent call's id.
//
// The worker borrows the parent's store and client and lives for one call. Everything here runs
// on the calling thread; the worker's tool round may call the parent's callback from its own
// threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent/core.h"
#include "tools/args/delegation_args.h"
#include "util/result.h"

namespace zor_core::agent {

inline constexpr std::string_view kSubagentDepthExhausted =
    "この深さではサブエージェントを起動できません";
inline constexpr std::string_view kSubagentSkipApprovalRefused =
    "ユーザーがサブエージェントの承認省略を承認しませんでした";
// The member of the approval request's argument text that names the worker's tools whose
// approval the one answer waives.
inline constexpr std::string_view kGrantsSkipApprovalKey = "grants_skip_approval";

// The parent's configuration with one level of depth used up and the sub-agent flag set.
AgentConfig subagent_config(const AgentConfig& parent);

// Copies into the worker what it takes from the parent: path policy, instruction, both AGENTS.md
// texts, the parent turn's working folder at this moment (a copy: later changes stay in one
// turn), the
// approval handler, tool exec, the three observers, handover host, log reader, help index,
// settings host, model lister, MCP tools and router, pre-use hooks and skills, and the parent's
// tool policy (its overrides when present, else its tool list, with the all-built-ins flag) as
// both the worker's tool list and its overrides.
AgentCore inherit_parent_setup(AgentCore worker, const AgentCore& parent,
                               const TurnState& parent_state);

// Narrows the worker to the requested tools, each with its requested skip_approval. True when
// the user's approval is needed: some tool is to skip approval although its source entry (the
// MCP entry, the tool list entry or the built-in's default) did not. Errors, in the order the
// names are met: "tool `x` is duplicated in spawn tools", "tool `x` is unavailable or outside
// worker policy" (not offered to the worker), "tool `x` is outside worker policy". On error the
// worker is left as it was and must be discarded.
Result<bool, std::string> build_subagent(
    AgentCore& worker, const std::vector<tools::args::SpawnSubagentTool>& requested);

// The argument text an approval request for a spawn_subagent call shows: a JSON object whose
// first member kGrantsSkipApprovalKey lists, in request order, every requested tool with
// skip_approval true, followed by the call's own members (arguments given as an array come
// under "arguments"). Text that does not read as spawn_subagent arguments, or that grants no
// tool, is returned unchanged.
std::string spawn_approval_arguments(std::string_view arguments);

}  // namespace zor_core::agent
