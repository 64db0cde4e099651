// The prompts around every request of a turn: the system prompt (template `system`) first, the
// round status (template `agent_status`) last, both rendered afresh for every request and never
// kept in the turn's messages. Also the turn's starting messages, the plan hint of the stop
// summaries, the use_skill answer text and the system prompt previews of the settings screen.
//
// The templates are compiled into the program (resources/prompts/) and parsed once per process
// on first use (guarded, so concurrent first uses parse them once), then shared read-only. A
// template that does not parse or render is a defect of the build and ends the process.
// Functions taking a turn state read it under each lock in turn (current issue, then injected
// skills, or the plan) and never render while holding one. Thread-safe.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core.h"
#include "agent/skills.h"
#include "llm/types.h"
#include "tools/registry.h"

namespace zor_core::agent::prompt {

inline constexpr std::string_view kSystemTemplate = "system";
inline constexpr std::string_view kAgentStatusTemplate = "agent_status";

// The variables of the `system` template.
struct SystemPromptContext {
  bool tools_enabled = true;
  bool is_subagent = false;
  std::vector<std::string> work_roots;
  std::vector<tools::ToolGroupView> tool_groups;
  std::string instruction;
  std::optional<std::string> global_agents_md;
  std::optional<std::string> project_agents_md;
  uint32_t max_rounds = 0;
  std::vector<SkillSummary> skills;
};

// The variables of the `agent_status` template.
struct AgentStatusContext {
  uint32_t current_round = 0;
  uint32_t max_rounds = 0;
  uint32_t remaining = 0;
  bool is_subagent = false;
  std::optional<std::string> current_issue;  // the issue's title
  std::vector<std::string> active_skills;
  uint64_t left_out = 0;  // older messages this request leaves out, 0 when it holds them all
  bool refused = false;   // the cut followed the provider's refusal of a longer request
};

// What the round status says of a request that leaves older messages out.
struct HistoryCut {
  uint64_t left_out = 0;
  bool refused = false;
};

// The named template rendered with the context; CR LF becomes LF and trailing white space
// (Unicode) is removed. An unknown name or a failed render ends the process.
std::string render_template(std::string_view name, const nlohmann::json& context);
std::string render_system_prompt(const SystemPromptContext& context);
std::string render_agent_status(const AgentStatusContext& context);

// The turn's starting messages: one User message with the injected skills when there are any,
// a copy of the history, then the user's text as a User message.
std::vector<llm::ChatMessage> build_turn_messages(const TurnState& state,
                                                  const std::vector<llm::ChatMessage>& history,
                                                  std::string_view user_text);

// The messages of one request: the system prompt, the turn messages, the round status.
std::vector<llm::ChatMessage> render_round_prompt(const AgentCore& agent, const TurnState& state,
                                                  const std::vector<llm::ChatMessage>& messages,
                                                  uint32_t round);
// The round status alone, as render_round_prompt puts it last, saying what the cut left out.
llm::ChatMessage round_status(const AgentCore& agent, const TurnState& state, uint32_t round,
                              HistoryCut cut = {});

// The text followed by the plan's goal and steps ("[x]" done, "[ ]" not) when there is a plan.
std::string plan_progress_hint(const TurnState& state, std::string_view text);

// The use_skill answer, and the building block of the injected-skills message.
std::string skill_loaded_text(std::string_view name, std::string_view instructions);
// skill_loaded_text of every skill in order, joined by a blank line.
std::string injected_skills_text(const std::vector<InjectedSkill>& skills);

// The switches of a preview; every other capability is off.
struct PreviewTools {
  bool exec = false;
  bool settings = false;
  bool list_models = false;
  bool subagents = false;  // set by the previews themselves: on for a main agent, off for a worker
};

// The tool groups of the previews: every built-in the switches given here allow (the others
// off), no custom or MCP tools.
std::vector<tools::ToolGroupView> prompt_tool_groups(size_t work_root_count, PreviewTools switches);

// The base system prompt of a main agent and of a sub-agent, for the settings screen.
std::string preview_system_prompt_text(const std::vector<std::string>& work_roots,
                                       PreviewTools switches, std::string_view instruction,
                                       uint32_t max_rounds);
std::string preview_subagent_prompt_text(const std::vector<std::string>& work_roots,
                                         PreviewTools switches, uint32_t max_rounds);

}  // namespace zor_core::agent::prompt
