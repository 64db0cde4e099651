// AgentCore: the agent of one turn. It bundles the configuration, the path policy, the user's
// instruction and AGENTS.md texts, the session's tool permissions, pre-use hooks, MCP tools and
// skills, the conversation and turn ids, the borrowed store and chat client, the optional host
// traits, and the values a turn starts from (working folder, plan, current issue, injected
// skills). What tools change while the turn runs is not here: it is the TurnState
// (agent/turn_state.h) the turn receives beside the agent, seeded by turn_state_new().
//
// Building: agent_core_new() fills the defaults; each with_*() setter takes the agent (as an
// rvalue) and returns it with one part replaced:
//
//   AgentCore agent = agent_core_new(store, client)
//                         .with_config(config)
//                         .with_path_policy(policy)
//                         .with_approval_handler(approvals);
//
// The host traits are held together in one HostServices value: with_host_services() sets them
// all at once, each with_<trait>() one of them, and a sub-agent receives its parent's value.
//
// Ownership: the store and the client are borrowed and must outlive the agent; everything else
// is owned, host traits and the document reader by shared handle. Nothing changes once the
// agent is built.
//
// Thread-safety: one agent is shared by const reference among the concurrent calls of a tool
// round; it has no mutable part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/host_traits.h"
#include "agent/skills.h"
#include "agent/turn_state.h"
#include "help/help_index.h"
#include "llm/types.h"
#include "store/db.h"
#include "store/plan.h"
#include "tools/documents/cache.h"
#include "tools/path_guard.h"
#include "tools/registry.h"

namespace zor_core::agent {

inline constexpr std::string_view kAgentLogTarget = "zor_core::agent::core";

// One block of six values, copied as a whole by builders.
struct AgentConfig {
  std::optional<uint64_t> context_window;  // tokens; absent when unknown
  uint32_t max_rounds = 50;                // rounds of one turn before the stop summary
  uint32_t subagent_depth = 0;             // further levels of sub-agents allowed
  bool tools_enabled = true;
  bool is_subagent = false;
  bool reasoning = false;  // copied into every request
  bool operator==(const AgentConfig&) const = default;
};

// A tool list with its flag: true means an empty list stands for every built-in tool.
struct ToolPolicy {
  std::vector<tools::ToolDef> defs;
  bool all_builtins = true;
};

// The fourteen host interfaces an agent calls, each absent unless the host gives it. A
// sub-agent gets its parent's value whole (less the ones a worker may not use, see
// agent/subagent.h).
struct HostServices {
  std::shared_ptr<ApprovalHandler> approval_handler;
  std::shared_ptr<ToolExec> tool_exec;
  std::shared_ptr<CwdObserver> cwd_observer;
  std::shared_ptr<PlanObserver> plan_observer;
  std::shared_ptr<IssueObserver> issue_observer;
  std::shared_ptr<HandoverHost> handover_host;
  std::shared_ptr<TaskScheduler> task_scheduler;
  std::shared_ptr<LogReader> log_reader;
  std::shared_ptr<WebSearcher> web_searcher;
  std::shared_ptr<WebFetcher> web_fetcher;
  std::shared_ptr<SettingsHost> settings_host;
  std::shared_ptr<ModelLister> model_lister;
  std::shared_ptr<McpRouter> mcp_router;
  std::shared_ptr<ContextObserver> context_observer;
};

class AgentCore {
 public:
  AgentCore(store::Store& store, const llm::LlmClient& client) : store_(&store), client_(&client) {}
  AgentCore(AgentCore&&) noexcept = default;
  AgentCore& operator=(AgentCore&&) noexcept = default;

  // Setters: each replaces one part and returns the agent.
  AgentCore with_config(AgentConfig config) &&;
  AgentCore with_path_policy(tools::PathPolicy policy) &&;
  AgentCore with_instruction(std::string instruction) &&;
  AgentCore with_agents_md(std::optional<std::string> global,
                           std::optional<std::string> project) &&;
  AgentCore with_cwd(std::optional<std::filesystem::path> cwd) &&;
  AgentCore with_plan_state(std::optional<store::PlanState> plan) &&;
  AgentCore with_current_issue(std::optional<CurrentIssue> issue) &&;
  AgentCore with_injected_skills(std::vector<InjectedSkill> skills) &&;
  AgentCore with_conversation_ids(std::optional<std::string> conversation_id,
                                  std::optional<std::string> turn_id) &&;
  // all_builtins = the list is empty.
  AgentCore with_tool_defs(std::vector<tools::ToolDef> defs) &&;
  // Absent: sub-agents inherit tool_defs. Present: its flag = the list is empty.
  AgentCore with_tool_overrides(std::optional<std::vector<tools::ToolDef>> defs) &&;
  // Both all_builtins flags off: the user configured the tool list, so an empty list offers
  // no built-in tool.
  AgentCore with_all_builtins_cleared() &&;
  AgentCore with_pre_use_hooks(std::vector<tools::PreUseHook> hooks) &&;
  AgentCore with_skills(std::vector<SkillEntry> skills) &&;
  AgentCore with_mcp_router(std::vector<tools::McpToolEntry> tools,
                            std::shared_ptr<McpRouter> router) &&;
  AgentCore with_help_index(std::shared_ptr<help::HelpIndex> index) &&;
  // The documents read_file and search_files read; none: documents fail to be read.
  AgentCore with_document_reader(std::shared_ptr<tools::DocumentReader> reader) &&;
  AgentCore with_approval_handler(std::shared_ptr<ApprovalHandler> handler) &&;
  AgentCore with_tool_exec(std::shared_ptr<ToolExec> exec) &&;
  AgentCore with_cwd_observer(std::shared_ptr<CwdObserver> observer) &&;
  AgentCore with_plan_observer(std::shared_ptr<PlanObserver> observer) &&;
  AgentCore with_context_observer(std::shared_ptr<ContextObserver> observer) &&;
  AgentCore with_issue_observer(std::shared_ptr<IssueObserver> observer) &&;
  AgentCore with_handover_host(std::shared_ptr<HandoverHost> host) &&;
  AgentCore with_task_scheduler(std::shared_ptr<TaskScheduler> scheduler) &&;
  AgentCore with_log_reader(std::shared_ptr<LogReader> reader) &&;
  AgentCore with_web_searcher(std::shared_ptr<WebSearcher> searcher) &&;
  AgentCore with_web_fetcher(std::shared_ptr<WebFetcher> fetcher) &&;
  AgentCore with_settings_host(std::shared_ptr<SettingsHost> host) &&;
  AgentCore with_model_lister(std::shared_ptr<ModelLister> lister) &&;
  // Every host interface at once.
  AgentCore with_host_services(HostServices services) &&;

  const AgentConfig& config() const { return config_; }
  const tools::PathPolicy& path_policy() const { return path_policy_; }
  const std::string& instruction() const { return instruction_; }
  const std::optional<std::string>& global_agents_md() const { return global_agents_md_; }
  const std::optional<std::string>& project_agents_md() const { return project_agents_md_; }
  const std::optional<std::string>& conversation_id() const { return conversation_id_; }
  const std::optional<std::string>& turn_id() const { return turn_id_; }
  const std::vector<tools::ToolDef>& tool_defs() const { return tool_defs_; }
  bool all_builtins() const { return all_builtins_; }
  const std::optional<ToolPolicy>& tool_overrides() const { return tool_overrides_; }
  const std::vector<tools::PreUseHook>& pre_use_hooks() const { return pre_use_hooks_; }
  const std::vector<tools::McpToolEntry>& mcp_tools() const { return mcp_tools_; }
  const std::vector<SkillEntry>& skills() const { return skills_; }
  const std::shared_ptr<help::HelpIndex>& help_index() const { return help_index_; }
  const std::shared_ptr<tools::DocumentReader>& document_reader() const { return document_reader_; }

  const std::shared_ptr<ApprovalHandler>& approval_handler() const {
    return services_.approval_handler;
  }
  const std::shared_ptr<ToolExec>& tool_exec() const { return services_.tool_exec; }
  const std::shared_ptr<CwdObserver>& cwd_observer() const { return services_.cwd_observer; }
  const std::shared_ptr<PlanObserver>& plan_observer() const { return services_.plan_observer; }
  const std::shared_ptr<ContextObserver>& context_observer() const {
    return services_.context_observer;
  }
  const std::shared_ptr<IssueObserver>& issue_observer() const { return services_.issue_observer; }
  const std::shared_ptr<HandoverHost>& handover_host() const { return services_.handover_host; }
  const std::shared_ptr<TaskScheduler>& task_scheduler() const { return services_.task_scheduler; }
  const std::shared_ptr<LogReader>& log_reader() const { return services_.log_reader; }
  const std::shared_ptr<WebSearcher>& web_searcher() const { return services_.web_searcher; }
  const std::shared_ptr<WebFetcher>& web_fetcher() const { return services_.web_fetcher; }
  const std::shared_ptr<SettingsHost>& settings_host() const { return services_.settings_host; }
  const std::shared_ptr<ModelLister>& model_lister() const { return services_.model_lister; }
  const std::shared_ptr<McpRouter>& mcp_router() const { return services_.mcp_router; }
  const HostServices& host_services() const { return services_; }

  store::Store& store() const { return *store_; }
  const llm::LlmClient& client() const { return *client_; }

  // The values a turn starts from (turn_state_new).
  const TurnStart& turn_start() const { return start_; }

 private:
  AgentConfig config_;
  tools::PathPolicy path_policy_;
  HostServices services_;
  std::string instruction_;
  std::optional<std::string> global_agents_md_;
  std::optional<std::string> project_agents_md_;
  TurnStart start_;
  std::optional<std::string> conversation_id_;
  std::optional<std::string> turn_id_;
  std::shared_ptr<help::HelpIndex> help_index_;
  std::shared_ptr<tools::DocumentReader> document_reader_;
  std::vector<tools::ToolDef> tool_defs_;
  bool all_builtins_ = true;
  std::optional<ToolPolicy> tool_overrides_;
  std::vector<tools::PreUseHook> pre_use_hooks_;
  std::vector<tools::McpToolEntry> mcp_tools_;
  std::vector<SkillEntry> skills_;
  store::Store* store_;
  const llm::LlmClient* client_;
};

// The defaults: configuration defaults, every list empty, every optional value and host trait
// absent, all_builtins true.
AgentCore agent_core_new(store::Store& store, const llm::LlmClient& client);

// A turn's state seeded from the agent's start values, with a blocking lock of its own.
TurnState turn_state_new(const AgentCore& agent);

// The fourteen capability switches, derived afresh from the agent.
tools::ToolCapabilities tool_capabilities(const AgentCore& agent);

// The session's tools: build_tool_table over the capabilities, the tool list with its flag and
// the MCP tools. Recomputed on every call.
std::vector<tools::ToolDefinition> available_tools(const AgentCore& agent);
// One spec per entry of available_tools, in the same order.
std::vector<llm::ToolSpec> tool_specs_for_request(const AgentCore& agent);

// Characters one tool result may use: a quarter of what the context window leaves after the
// last prompt (32768 tokens when the window is unknown), kept within 2000..40000.
uint64_t tool_output_budget(const AgentCore& agent, const TurnState& state);
inline constexpr uint64_t kUnknownContextWindow = 32768;
inline constexpr uint64_t kMinToolOutputBudget = 2000;
inline constexpr uint64_t kMaxToolOutputBudget = 40000;

// Stores the count when present; an absent count keeps the previous one.
void record_prompt_tokens(TurnState& state, std::optional<uint32_t> prompt_tokens);
// A round's reasoning as a "reasoning" round trace. Nothing without text or conversation id; a
// store failure is logged at WARN ("思考を保存できませんでした") and the turn goes on.
void save_reasoning(const AgentCore& agent, uint32_t round, std::string_view text);
inline constexpr std::string_view kReasoningNotSaved = "思考を保存できませんでした";
// One round_stats row with the rounds used and max_rounds; a store failure is dropped.
void record_round_stat(const AgentCore& agent, uint32_t rounds_used);

// The statistics key of a call: "program={}" for exec, "path={}" for the path tools,
// "from={}, to={}" for move_path (paths through slash_path); empty for every other tool and for
// argument text that is empty or not JSON.
std::string tool_call_summary(std::string_view tool_name, std::string_view arguments);
// "\" turned into "/"; more than three "/"-pieces give "<root>/" and the last two.
std::string slash_path(std::string_view path);

}  // namespace zor_core::agent
