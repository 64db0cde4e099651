/*
 * Assembles the agent of a turn part by part and derives from it what a round needs: the tool
 * table, the request specs, the output budget, and the trace and statistics rows. The setters
 * consume the agent and hand it back; where two of them write the same member the later one wins,
 * so their order matters for the built-in flags and the host services. The free functions read the
 * finished agent through its const accessors. Capabilities feed the tool table, and the specs come
 * from that table. What changes during the turn goes through TurnState, where the recorded prompt
 * size sets the budget of later tool results.
 */
#include "agent/core.h"

#include <fmt/format.h>

#include <algorithm>

#include "agent/tool_table.h"
#include "store/stats.h"
#include "store/tool_events.h"
#include "util/json/text_reader.h"
#include "util/log.h"

namespace zor_core::agent {

// Inside an rvalue setter *this is still an lvalue, so the return has to move it; AgentCore
// declares its move operations and therefore has no usable copy constructor. A named agent is
// spent by the call and must take the result back: agent = std::move(agent).with_config(config).
AgentCore AgentCore::with_config(AgentConfig config) && {
  config_ = config;
  return std::move(*this);
}
AgentCore AgentCore::with_path_policy(tools::PathPolicy policy) && {
  path_policy_ = std::move(policy);
  return std::move(*this);
}
AgentCore AgentCore::with_instruction(std::string instruction) && {
  instruction_ = std::move(instruction);
  return std::move(*this);
}
AgentCore AgentCore::with_agents_md(std::optional<std::string> global,
                                    std::optional<std::string> project) && {
  global_agents_md_ = std::move(global);
  project_agents_md_ = std::move(project);
  return std::move(*this);
}
// The folder goes into start_, as do the plan, the current issue and the injected skills below.
// turn_state_new() reads start_, so these four have to be set before that call.
AgentCore AgentCore::with_cwd(std::optional<std::filesystem::path> cwd) && {
  start_.cwd = std::move(cwd);
  return std::move(*this);
}
AgentCore AgentCore::with_plan_state(std::optional<store::PlanState> plan) && {
  start_.plan = std::move(plan);
  return std::move(*this);
}
AgentCore AgentCore::with_current_issue(std::optional<CurrentIssue> issue) && {
  start_.current_issue = std::move(issue);
  return std::move(*this);
}
AgentCore AgentCore::with_injected_skills(std::vector<InjectedSkill> skills) && {
  start_.injected_skills = std::move(skills);
  return std::move(*this);
}
// Both ids are replaced together, so passing no conversation id clears an earlier one. Without it
// tool_capabilities() leaves tool_history off and save_reasoning() stores nothing.
AgentCore AgentCore::with_conversation_ids(std::optional<std::string> conversation_id,
                                           std::optional<std::string> turn_id) && {
  conversation_id_ = std::move(conversation_id);
  turn_id_ = std::move(turn_id);
  return std::move(*this);
}
AgentCore AgentCore::with_tool_defs(std::vector<tools::ToolDef> defs) && {
  // Read before the move below, which may leave defs empty and make a filled list look like a
  // request for all built-in tools.
  all_builtins_ = defs.empty();
  tool_defs_ = std::move(defs);
  return std::move(*this);
}
AgentCore AgentCore::with_tool_overrides(std::optional<std::vector<tools::ToolDef>> defs) && {
  if (defs) {
    // Taken into a local because braces evaluate from left to right: asking for empty() after the
    // move would look at the emptied vector.
    const bool empty = defs->empty();
    tool_overrides_ = ToolPolicy{std::move(*defs), empty};
  } else {
    tool_overrides_.reset();
  }
  return std::move(*this);
}
// Belongs after with_tool_defs() and with_tool_overrides(), which both work their flag out again:
// a later with_tool_defs({}) would turn all_builtins_ back on. Absent overrides stay absent.
AgentCore AgentCore::with_all_builtins_cleared() && {
  all_builtins_ = false;
  if (tool_overrides_) tool_overrides_->all_builtins = false;
  return std::move(*this);
}
AgentCore AgentCore::with_pre_use_hooks(std::vector<tools::PreUseHook> hooks) && {
  pre_use_hooks_ = std::move(hooks);
  return std::move(*this);
}
AgentCore AgentCore::with_skills(std::vector<SkillEntry> skills) && {
  skills_ = std::move(skills);
  return std::move(*this);
}
// The list and its router arrive as a pair but are stored apart, the router inside services_. A
// later with_host_services() replaces the router and leaves the list.
AgentCore AgentCore::with_mcp_router(std::vector<tools::McpToolEntry> tools,
                                     std::shared_ptr<McpRouter> router) && {
  mcp_tools_ = std::move(tools);
  services_.mcp_router = std::move(router);
  return std::move(*this);
}
AgentCore AgentCore::with_help_index(std::shared_ptr<help::HelpIndex> index) && {
  help_index_ = std::move(index);
  return std::move(*this);
}

AgentCore AgentCore::with_document_reader(std::shared_ptr<tools::DocumentReader> reader) && {
  document_reader_ = std::move(reader);
  return std::move(*this);
}

// The member argument is pasted as written, so services_.log_reader is assigned in place. An empty
// handle is accepted and takes the service away again.
#define ZOR_AGENT_TRAIT_SETTER(setter, type, member)           \
  AgentCore AgentCore::setter(std::shared_ptr<type> value)&& { \
    member = std::move(value);                                 \
    return std::move(*this);                                   \
  }
ZOR_AGENT_TRAIT_SETTER(with_approval_handler, ApprovalHandler, services_.approval_handler)
ZOR_AGENT_TRAIT_SETTER(with_tool_exec, ToolExec, services_.tool_exec)
ZOR_AGENT_TRAIT_SETTER(with_cwd_observer, CwdObserver, services_.cwd_observer)
ZOR_AGENT_TRAIT_SETTER(with_plan_observer, PlanObserver, services_.plan_observer)
ZOR_AGENT_TRAIT_SETTER(with_context_observer, ContextObserver, services_.context_observer)
ZOR_AGENT_TRAIT_SETTER(with_issue_observer, IssueObserver, services_.issue_observer)
ZOR_AGENT_TRAIT_SETTER(with_handover_host, HandoverHost, services_.handover_host)
ZOR_AGENT_TRAIT_SETTER(with_task_scheduler, TaskScheduler, services_.task_scheduler)
ZOR_AGENT_TRAIT_SETTER(with_log_reader, LogReader, services_.log_reader)
ZOR_AGENT_TRAIT_SETTER(with_web_searcher, WebSearcher, services_.web_searcher)
ZOR_AGENT_TRAIT_SETTER(with_web_fetcher, WebFetcher, services_.web_fetcher)
ZOR_AGENT_TRAIT_SETTER(with_settings_host, SettingsHost, services_.settings_host)
ZOR_AGENT_TRAIT_SETTER(with_model_lister, ModelLister, services_.model_lister)
#undef ZOR_AGENT_TRAIT_SETTER

AgentCore AgentCore::with_host_services(HostServices services) && {
  // Overwrites the whole struct, so this call belongs before the single-trait setters and
  // with_mcp_router(): a handle set earlier is lost even where the new value has none.
  services_ = std::move(services);
  return std::move(*this);
}

AgentCore agent_core_new(store::Store& store, const llm::LlmClient& client) {
  return AgentCore(store, client);
}

TurnState turn_state_new(const AgentCore& agent) { return TurnState(agent.turn_start()); }

// Switches follow from what the agent holds: a set handle, a filled list or a value. A
// subagent_depth of 0 turns subagents off, and a policy without allowed roots turns work_root off.
tools::ToolCapabilities tool_capabilities(const AgentCore& agent) {
  tools::ToolCapabilities caps;
  caps.subagents = agent.config().subagent_depth != 0;
  caps.work_root = !agent.path_policy().allowed_roots.empty();
  caps.exec = agent.tool_exec() != nullptr;
  caps.read_log = agent.log_reader() != nullptr;
  caps.help = agent.help_index() != nullptr;
  caps.settings = agent.settings_host() != nullptr;
  // The null test comes first so that has_project() is not called through an empty handle. A host
  // without a project still gets caps.settings.
  caps.local_settings = agent.settings_host() != nullptr && agent.settings_host()->has_project();
  caps.list_models = agent.model_lister() != nullptr;
  caps.skills = !agent.skills().empty();
  caps.web_search = agent.web_searcher() != nullptr;
  caps.fetch_url = agent.web_fetcher() != nullptr;
  caps.handover = agent.handover_host() != nullptr;
  caps.schedule = agent.task_scheduler() != nullptr;
  caps.tool_history = agent.conversation_id().has_value();
  return caps;
}

std::vector<tools::ToolDefinition> available_tools(const AgentCore& agent) {
  // Built from the session's own list and flag; tool_overrides() plays no part here.
  return tools::build_tool_table(builtin_tool_table(), tool_capabilities(agent), agent.tool_defs(),
                                 agent.all_builtins(), agent.mcp_tools());
}

std::vector<llm::ToolSpec> tool_specs_for_request(const AgentCore& agent) {
  std::vector<llm::ToolSpec> specs;
  for (const tools::ToolDefinition& def : available_tools(agent)) {
    specs.push_back(tools::to_tool_spec(def));
  }
  return specs;
}

// A window of 128000 with a last prompt of 60000 leaves 68000, so the budget is 17000. With
// neither value known it is 32768 / 4 = 8192. A full window gives 0, raised to 2000; an unused
// window of 200000 gives 50000, cut to 40000.
uint64_t tool_output_budget(const AgentCore& agent, const TurnState& state) {
  const uint64_t window = agent.config().context_window.value_or(kUnknownContextWindow);
  // One copy serves both the comparison and the subtraction, so they work on the same count.
  const std::optional<uint32_t> prompt = state.last_prompt_tokens().copy();
  uint64_t remainder = window;
  // Compared first because the subtraction is unsigned: a prompt larger than the window would wrap
  // to a huge remainder and earn the largest budget instead of the smallest.
  if (prompt) remainder = *prompt > window ? 0 : window - *prompt;
  return std::clamp(remainder / 4, kMinToolOutputBudget, kMaxToolOutputBudget);
}

void record_prompt_tokens(TurnState& state, std::optional<uint32_t> prompt_tokens) {
  if (prompt_tokens) state.last_prompt_tokens().replace(prompt_tokens);
}

void save_reasoning(const AgentCore& agent, uint32_t round, std::string_view text) {
  if (text.empty() || !agent.conversation_id()) return;
  // Stays absent for an agent without a turn id; otherwise it views the agent's own string, which
  // outlives the insert below.
  std::optional<std::string_view> turn_id;
  if (agent.turn_id()) turn_id = *agent.turn_id();
  auto saved = store::insert_round_trace(agent.store(), *agent.conversation_id(), turn_id, round,
                                         "reasoning", text);
  if (!saved) {
    log::warn(kAgentLogTarget, kReasoningNotSaved, {log::text("error", saved.error().display())});
  }
}

void record_round_stat(const AgentCore& agent, uint32_t rounds_used) {
  // Statistics are best effort; a failed write is not worth a log line.
  (void)store::insert_round_stat(agent.store(), rounds_used, agent.config().max_rounds);
}

namespace {

// The string member of an object, or the empty text.
std::string string_member(const nlohmann::json& args, const char* name) {
  // Valid JSON need not be an object: arguments of [] or 3 end here with the empty text.
  if (!args.is_object()) return {};
  auto it = args.find(name);
  // get<std::string>() throws on another type, so a number or null under this name counts as
  // missing.
  if (it == args.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

// The descriptor's summary kind picks the members to show. A missing member leaves its value
// blank, so exec called with {} gives "program=".
std::string tool_call_summary(std::string_view tool_name, std::string_view arguments) {
  if (arguments.empty()) return {};
  auto parsed = json::parse_value(arguments);
  if (!parsed) return {};
  const nlohmann::json& args = *parsed;
  const ToolDescriptor* tool = find_tool_descriptor(tool_name);
  // A name without a descriptor is treated as kNone, which also keeps the null pointer from being
  // read.
  switch (tool == nullptr ? ToolSummary::kNone : tool->summary) {
    case ToolSummary::kNone:
      return {};
    case ToolSummary::kProgram:
      return fmt::format("program={}", string_member(args, "program"));
    case ToolSummary::kPath:
      return fmt::format("path={}", slash_path(string_member(args, "path")));
    case ToolSummary::kMove:
      return fmt::format("from={}, to={}", slash_path(string_member(args, "from")),
                         slash_path(string_member(args, "to")));
  }
  return {};
}

std::string slash_path(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::vector<std::string_view> pieces;
  std::string_view rest = slashed;
  while (true) {
    const size_t slash = rest.find('/');
    // With no slash left, substr() takes the whole rest, so the last piece is stored before the
    // loop ends. The pieces are views into slashed, which must stay unchanged from here on.
    pieces.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Empty pieces count too: "/a/b" has three and is returned whole, "/a/b/c" has four and becomes
  // "<root>/b/c".
  if (pieces.size() <= 3) return slashed;
  return fmt::format("<root>/{}/{}", pieces[pieces.size() - 2], pieces.back());
}

}  // namespace zor_core::agent
