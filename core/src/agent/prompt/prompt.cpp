/*
 * Gathers the facts of an agent and its turn into plain contexts, turns those into JSON, and
 * renders them through the named templates into the messages of a request. Rendering goes through
 * render_template, which looks up the parsed templates and tidies line ends; the skill and plan
 * texts are formatted directly instead. Turn state is copied out before use, so no lock is held
 * while text is built. The previews fill the same context from switches rather than from an agent,
 * and so share the template and the rendering path.
 */
#include "agent/prompt/prompt.h"

#include <fmt/format.h>

#include <map>

#include "agent/prompt/embedded.h"
#include "agent/prompt/template.h"
#include "agent/tool_table.h"
#include "tools/path_guard.h"
#include "util/panic.h"
#include "util/text.h"

namespace zor_core::agent::prompt {

using nlohmann::json;

namespace {

// Takes the name twice, then the instructions. fmt::runtime skips the compile-time check, so a
// placeholder without an argument would throw at run time.
constexpr std::string_view kSkillLoaded =
    "スキル「{}」を読み込みました。以降はこの手順に従って作業してください。\n\n## スキル: {}\n\n{}";
constexpr std::string_view kPlanHeader = "\n\n--- プラン状態 ---\n";
constexpr std::string_view kPlanFooter =
    "---\n上記プラン状態を踏まえて、特に「どこまで進展したか」は完了・未完了のステップに基づいて"
    "書いてください。";

// Every embedded template, parsed on first use.
using Environment = std::map<std::string, Template, std::less<>>;

// All templates are parsed together on first use, so one that does not parse ends the process
// whichever template was asked for. The map is built once and not changed after, which lets
// threads read it without a lock.
const Environment& environment() {
  static const Environment templates = [] {
    Environment parsed;
    for (const EmbeddedTemplate& embedded : embedded_templates()) {
      auto t = Template::parse(embedded.text);
      if (!t) panic(fmt::format("prompt template {}: {}", embedded.name, t.error().message));
      parsed.emplace(std::string(embedded.name), std::move(t).value());
    }
    return parsed;
  }();
  return templates;
}

// Null instead of a missing key: both are false in a template's if, but null written out gives
// "none" and a missing name gives nothing, so a template has to test the value before it writes
// it.
json optional_text(const std::optional<std::string>& value) {
  return value ? json(*value) : json(nullptr);
}

json to_json(const tools::ToolGroupView& group) {
  return {
      {"title", group.title}, {"tools", group.tools}, {"guidance", optional_text(group.guidance)}};
}

// Works on the rendered text, so CR LF brought in by values such as the instruction goes too. A CR
// with no LF after it stays.
std::string with_lf_line_ends(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

llm::ChatMessage message(llm::Role role, std::string content) {
  llm::ChatMessage m;
  m.role = role;
  m.content = std::move(content);
  return m;
}

// Fields not set here keep their defaults, so a preview has tools enabled, no skills and neither
// of the two agents_md texts.
SystemPromptContext preview_context(const std::vector<std::string>& work_roots,
                                    PreviewTools switches, uint32_t max_rounds, bool subagent) {
  SystemPromptContext context;
  context.is_subagent = subagent;
  context.work_roots = work_roots;
  // Overrides what the caller passed, and has to come before the groups are built from the
  // switches.
  switches.subagents = !subagent;
  context.tool_groups = prompt_tool_groups(work_roots.size(), switches);
  context.max_rounds = max_rounds;
  return context;
}

}  // namespace

std::string render_template(std::string_view name, const json& context) {
  const auto& templates = environment();
  // std::less<> in the map type lets find take the string_view directly, without a temporary
  // std::string.
  auto found = templates.find(name);
  if (found == templates.end()) panic(fmt::format("prompt template {} is not built in", name));
  auto rendered = found->second.render(context);
  if (!rendered) panic(fmt::format("prompt template {}: {}", name, rendered.error().message));
  const std::string text = with_lf_line_ends(std::move(rendered).value());
  return std::string(text::trim_end(text));
}

std::string render_system_prompt(const SystemPromptContext& context) {
  // Created as an array, since a default json is null, and a for in a template runs over an empty
  // list but fails on null.
  json groups = json::array();
  for (const tools::ToolGroupView& group : context.tool_groups) groups.push_back(to_json(group));
  json skills = json::array();
  for (const SkillSummary& skill : context.skills) {
    // nlohmann reads a brace list of pairs that start with a string as an object, so each entry
    // offers name and description as attributes.
    skills.push_back({{"name", skill.name}, {"description", skill.description}});
  }
  // The keys are the variable names the template can use. A name missing here is undefined there,
  // which counts as false and writes as nothing, so a misspelt key gives a gap in the prompt
  // rather than an error.
  return render_template(kSystemTemplate,
                         {{"tools_enabled", context.tools_enabled},
                          {"is_subagent", context.is_subagent},
                          {"work_roots", context.work_roots},
                          {"tool_groups", std::move(groups)},
                          // Its own trailing line breaks would widen the gap before the next
                          // section ("## Environment" ends with two when no instruction is set).
                          {"instruction", std::string(text::trim_end(context.instruction))},
                          {"global_agents_md", optional_text(context.global_agents_md)},
                          {"project_agents_md", optional_text(context.project_agents_md)},
                          {"max_rounds", context.max_rounds},
                          {"skills", std::move(skills)}});
}

std::string render_agent_status(const AgentStatusContext& context) {
  return render_template(kAgentStatusTemplate,
                         {{"current_round", context.current_round},
                          {"max_rounds", context.max_rounds},
                          {"remaining", context.remaining},
                          {"is_subagent", context.is_subagent},
                          {"current_issue", optional_text(context.current_issue)},
                          {"active_skills", context.active_skills},
                          {"left_out", context.left_out},
                          {"refused", context.refused}});
}

std::vector<llm::ChatMessage> build_turn_messages(const TurnState& state,
                                                  const std::vector<llm::ChatMessage>& history,
                                                  std::string_view user_text) {
  const std::vector<InjectedSkill> skills = state.injected_skills().copy();
  std::vector<llm::ChatMessage> messages;
  messages.reserve(history.size() + 2);
  if (!skills.empty()) messages.push_back(message(llm::Role::kUser, injected_skills_text(skills)));
  messages.insert(messages.end(), history.begin(), history.end());
  messages.push_back(message(llm::Role::kUser, std::string(user_text)));
  return messages;
}

std::vector<llm::ChatMessage> render_round_prompt(const AgentCore& agent, const TurnState& state,
                                                  const std::vector<llm::ChatMessage>& messages,
                                                  uint32_t round) {
  const AgentConfig& config = agent.config();
  SystemPromptContext system;
  system.tools_enabled = config.tools_enabled;
  system.is_subagent = config.is_subagent;
  system.work_roots = tools::work_root_texts(agent.path_policy());
  system.tool_groups = tools::tool_group_views(available_tools(agent));
  system.instruction = agent.instruction();
  system.global_agents_md = agent.global_agents_md();
  system.project_agents_md = agent.project_agents_md();
  system.max_rounds = config.max_rounds;
  for (const SkillEntry& skill : agent.skills()) {
    system.skills.push_back({skill.name, skill.description});
  }

  std::vector<llm::ChatMessage> request;
  request.reserve(messages.size() + 2);
  request.push_back(message(llm::Role::kSystem, render_system_prompt(system)));
  request.insert(request.end(), messages.begin(), messages.end());
  // Uses the default cut of 0 messages, so a request shortened after this call needs its last
  // message replaced by round_status with the real cut.
  request.push_back(round_status(agent, state, round));
  return request;
}

llm::ChatMessage round_status(const AgentCore& agent, const TurnState& state, uint32_t round,
                              HistoryCut cut) {
  const AgentConfig& config = agent.config();
  AgentStatusContext status;
  status.current_round = round;
  status.max_rounds = config.max_rounds;
  // Clamped because the values are unsigned: with max_rounds 10, round 7 leaves 3 and round 12
  // leaves 0, where a plain subtraction would wrap to 4294967294.
  status.remaining = config.max_rounds > round ? config.max_rounds - round : 0;
  status.is_subagent = config.is_subagent;
  if (auto issue = state.current_issue().copy()) status.current_issue = std::move(issue->title);
  // The names are moved out of a private copy, so the turn's own skills stay intact.
  for (InjectedSkill& skill : state.injected_skills().copy()) {
    status.active_skills.push_back(std::move(skill.name));
  }

  status.left_out = cut.left_out;
  status.refused = cut.refused;
  return message(llm::Role::kUser, render_agent_status(status));
}

std::string plan_progress_hint(const TurnState& state, std::string_view text) {
  const std::optional<store::PlanState> plan = state.plan().copy();
  std::string out(text);
  if (!plan) return out;
  out += kPlanHeader;
  out += fmt::format("ゴール: {}\nステップ:\n", plan->goal);
  for (size_t i = 0; i < plan->steps.size(); ++i) {
    // done may be shorter than steps; a step without a flag counts as open. With three steps and
    // done = {true} the marks are [x], [ ], [ ].
    const bool done = i < plan->done.size() && plan->done[i];
    out += fmt::format("  {} {}\n", done ? "[x]" : "[ ]", plan->steps[i]);
  }
  out += kPlanFooter;
  return out;
}

std::string skill_loaded_text(std::string_view name, std::string_view instructions) {
  return fmt::format(fmt::runtime(kSkillLoaded), name, name, instructions);
}

std::string injected_skills_text(const std::vector<InjectedSkill>& skills) {
  std::string out;
  for (size_t i = 0; i < skills.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += skill_loaded_text(skills[i].name, skills[i].instructions);
  }
  return out;
}

std::vector<tools::ToolGroupView> prompt_tool_groups(size_t work_root_count,
                                                     PreviewTools switches) {
  tools::ToolCapabilities caps;
  // Only whether there is a work root matters, not how many; capabilities not named here keep
  // their defaults.
  caps.work_root = work_root_count != 0;
  caps.exec = switches.exec;
  caps.settings = switches.settings;
  caps.list_models = switches.list_models;
  caps.subagents = switches.subagents;
  return tools::tool_group_views(tools::build_tool_table(builtin_tool_table(), caps, {}, true, {}));
}

std::string preview_system_prompt_text(const std::vector<std::string>& work_roots,
                                       PreviewTools switches, std::string_view instruction,
                                       uint32_t max_rounds) {
  SystemPromptContext context = preview_context(work_roots, switches, max_rounds, false);
  context.instruction = std::string(instruction);
  return render_system_prompt(context);
}

std::string preview_subagent_prompt_text(const std::vector<std::string>& work_roots,
                                         PreviewTools switches, uint32_t max_rounds) {
  return render_system_prompt(preview_context(work_roots, switches, max_rounds, true));
}

}  // namespace zor_core::agent::prompt
