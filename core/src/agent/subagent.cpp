/*
 * Builds a worker agent for one spawn_subagent call and runs a whole turn on it, whose text
 * becomes the call's answer. The worker first inherits the parent's setup, then may have its tools
 * cut to a requested list, then runs. Inheritance must come first, because the requested names are
 * checked against what the inherited worker offers. Approval for skipping approvals is settled
 * between the cut and the turn. While it runs, what the worker streams goes to the parent's
 * callback under the id of the call.
 */
#include "agent/subagent.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "agent/tool_calls/branches.h"
#include "agent/tool_round.h"
#include "agent/tool_table.h"
#include "agent/turn.h"
#include "tools/registry.h"
#include "util/json/text_reader.h"
#include "util/json_write.h"

namespace zor_core::agent {

namespace {

using tools::args::SpawnSubagentTool;

constexpr std::string_view kSpawnSubagent = "spawn_subagent";
constexpr std::string_view kDuplicatedTool = "tool `{}` is duplicated in spawn tools";
constexpr std::string_view kUnavailableTool = "tool `{}` is unavailable or outside worker policy";
constexpr std::string_view kOutsidePolicy = "tool `{}` is outside worker policy";

// Gives a pointer into `items`, the first match or null, so the vector must outlive its use;
// narrow_tool keeps the catalogue in a local for that reason.
template <typename Item>
const Item* find_named(const std::vector<Item>& items, std::string_view name) {
  const auto found =
      std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.name == name; });
  return found == items.end() ? nullptr : &*found;
}

// The tool list and its flag become both the worker's tool list and its overrides.
AgentCore with_tool_policy(AgentCore worker, const ToolPolicy& policy) {
  worker = std::move(worker).with_tool_defs(policy.defs).with_tool_overrides(policy.defs);
  // The flag is only ever cleared here: a policy with all built-ins leaves the worker's own
  // setting as it was.
  if (!policy.all_builtins) worker = std::move(worker).with_all_builtins_cleared();
  return worker;
}

// What one requested tool becomes in the worker.
struct NarrowedTool {
  // On success one of `mcp` and `def` is set, by where the tool was found.
  std::optional<tools::McpToolEntry> mcp;
  std::optional<tools::ToolDef> def;
  // The setting before the request replaced it; build_subagent compares the two.
  bool source_skips_approval = false;
};

// Looks a name up in the worker's MCP tools, then its tool definitions, then the built-in
// catalogue if all built-ins are on; the first source that has it wins. The copy takes the
// approval flag from the request, which may tighten as well as loosen it.
Result<NarrowedTool, std::string> narrow_tool(const AgentCore& worker,
                                              const SpawnSubagentTool& tool) {
  NarrowedTool out;
  if (const tools::McpToolEntry* entry = find_named(worker.mcp_tools(), tool.name)) {
    out.source_skips_approval = entry->skip_approval;
    out.mcp = *entry;
    out.mcp->skip_approval = tool.skip_approval;
  } else if (const tools::ToolDef* def = find_named(worker.tool_defs(), tool.name)) {
    out.source_skips_approval = def->skip_approval;
    out.def = *def;
    out.def->skip_approval = tool.skip_approval;
  } else if (worker.all_builtins()) {
    const std::vector<tools::BuiltinToolInfo> catalogue = builtin_tool_catalogue();
    const tools::BuiltinToolInfo* info = find_named(catalogue, tool.name);
    if (!info) return fmt::format(kOutsidePolicy, tool.name);
    out.source_skips_approval = info->default_skip_approval;
    // The worker has no entry of its own for this tool, and build_subagent turns the all-built-ins
    // flag off afterwards, so an explicit definition is made or the tool would be lost.
    out.def = tools::ToolDef{};
    out.def->name = info->name;
    out.def->description = info->description;
    out.def->skip_approval = tool.skip_approval;
  } else {
    return fmt::format(kOutsidePolicy, tool.name);
  }
  return out;
}

// Both worker callbacks file what the worker streams under the parent call's id.
TokenCallback worker_token_callback(const std::string& parent_id, const ToolEventCallback& parent) {
  // Captures both arguments by reference, as does the event callback below, so they must outlive
  // the worker's turn; spawn_subagent_branch passes members of its context, which do. An empty
  // parent callback drops the output.
  return [&parent_id, &parent](std::string_view piece) {
    if (parent) parent(ToolEvent{tool_events::Output{parent_id, std::string(piece)}});
  };
}
ToolEventCallback worker_event_callback(const std::string& parent_id,
                                        const ToolEventCallback& parent) {
  return [&parent_id, &parent](const ToolEvent& event) {
    if (parent) {
      // The event is copied to the heap since the reference holds only for this call. An event
      // that is already a Child is wrapped once more, so nesting shows the levels of workers.
      parent(ToolEvent{tool_events::Child{parent_id, std::make_shared<const ToolEvent>(event)}});
    }
  };
}

}  // namespace

AgentConfig subagent_config(const AgentConfig& parent) {
  AgentConfig config = parent;
  // Stops at zero instead of going below it: a parent at 2 gives workers at 1, theirs 0, and at 0
  // spawn_subagent_branch refuses.
  config.subagent_depth = parent.subagent_depth == 0 ? 0 : parent.subagent_depth - 1;
  config.is_subagent = true;
  return config;
}

namespace {

// The parent's host interfaces less the scheduler and the web hooks, which a worker never gets.
HostServices worker_services(HostServices services) {
  services.task_scheduler = nullptr;
  services.web_searcher = nullptr;
  services.web_fetcher = nullptr;
  // The conversation's notice is of its own requests.
  services.context_observer = nullptr;
  return services;
}

}  // namespace

AgentCore inherit_parent_setup(AgentCore worker, const AgentCore& parent,
                               const TurnState& parent_state) {
  // The parent's overrides, when it has any, win over its tool list and flag. The worker gets the
  // result as overrides too, so its own workers start from the same policy.
  const ToolPolicy policy =
      parent.tool_overrides().value_or(ToolPolicy{parent.tool_defs(), parent.all_builtins()});
  // The working directory is the one of the parent's running turn, not of its setup, and the
  // worker gets a copy.
  worker = std::move(worker)
               .with_path_policy(parent.path_policy())
               .with_instruction(parent.instruction())
               .with_agents_md(parent.global_agents_md(), parent.project_agents_md())
               .with_cwd(parent_state.cwd().copy())
               .with_host_services(worker_services(parent.host_services()))
               .with_help_index(parent.help_index())
               .with_document_reader(parent.document_reader())
               .with_mcp_router(parent.mcp_tools(), parent.mcp_router())
               .with_pre_use_hooks(parent.pre_use_hooks())
               .with_skills(parent.skills());
  return with_tool_policy(std::move(worker), policy);
}

// Cuts the worker to the requested tools and tells whether that lets a tool skip an approval it
// needed before. The error is a text for the model. The worker is changed only after every request
// passed, so an error leaves it as it was. An empty list leaves it with no MCP tools, no
// definitions and the built-ins off.
Result<bool, std::string> build_subagent(AgentCore& worker,
                                         const std::vector<SpawnSubagentTool>& requested) {
  // Taken from the worker before the cut, so a request can pick only among tools it already
  // offers.
  const std::vector<tools::ToolDefinition> offered = available_tools(worker);
  std::set<std::string, std::less<>> seen;
  std::vector<tools::ToolDef> defs;
  std::vector<tools::McpToolEntry> mcp;
  bool needs_approval = false;
  for (const SpawnSubagentTool& tool : requested) {
    if (!seen.insert(tool.name).second) return fmt::format(kDuplicatedTool, tool.name);
    if (!find_named(offered, tool.name)) return fmt::format(kUnavailableTool, tool.name);
    auto narrowed = narrow_tool(worker, tool);
    if (!narrowed) return std::move(narrowed).error();
    // Only loosening counts: asking to skip where the source does not gives true; asking where it
    // already skips, or not asking to skip, changes nothing.
    if (tool.skip_approval && !narrowed->source_skips_approval) needs_approval = true;
    if (narrowed->mcp) mcp.push_back(std::move(*narrowed->mcp));
    if (narrowed->def) defs.push_back(std::move(*narrowed->def));
  }
  // Fetched before the worker is moved from; read within the chain below, it would come from a
  // moved-from object.
  std::shared_ptr<McpRouter> router = worker.mcp_router();
  worker = with_tool_policy(std::move(worker), ToolPolicy{std::move(defs), false})
               .with_mcp_router(std::move(mcp), std::move(router));
  return needs_approval;
}

// Makes the arguments shown when asking for approval, with the tools that would skip theirs
// listed. The text comes back unchanged when it does not parse, names no tool list, or has no tool
// that asks to skip.
std::string spawn_approval_arguments(std::string_view arguments) {
  auto args = tools::args::parse_spawn_subagent_args(arguments);
  auto given = json::parse_ordered_value(arguments);
  if (!args || !given || !args->tools) return std::string(arguments);
  nlohmann::ordered_json granted = nlohmann::ordered_json::array();
  for (const SpawnSubagentTool& tool : *args->tools) {
    if (tool.skip_approval) granted.push_back(tool.name);
  }
  if (granted.empty()) return std::string(arguments);

  nlohmann::ordered_json shown = nlohmann::ordered_json::object();
  // Set first, and ordered_json keeps it first, ahead of what may be a long task. With `a` asking
  // to skip and `b` not, the list is ["a"]; it holds what was asked for, even where the source
  // skips already.
  shown[std::string(kGrantsSkipApprovalKey)] = std::move(granted);
  if (given->is_object()) {
    for (auto& [key, value] : given->items()) {
      // A key of the same name in the given arguments is left out, so it cannot replace the list
      // computed here.
      if (key != kGrantsSkipApprovalKey) shown[key] = value;
    }
  } else {
    // Arguments that parsed but are not an object have no keys to merge, so they are shown whole
    // under one.
    shown["arguments"] = std::move(*given);
  }
  return json::write_compact(shown);
}

namespace tool_calls {

ToolCallResult spawn_subagent_branch(const ToolCallContext& ctx) {
  const AgentCore& parent = ctx.agent;
  // Refused before the arguments are read: the tool is not offered at depth 0 at all.
  if (parent.config().subagent_depth == 0) return branch_error(kSubagentDepthExhausted);
  auto args = branch_args(tools::args::parse_spawn_subagent_args(ctx.call.arguments));
  if (!args) return std::move(args).error();

  AgentCore worker = inherit_parent_setup(
      agent_core_new(parent.store(), parent.client()).with_config(subagent_config(parent.config())),
      parent, ctx.state);
  // Has to follow the inheritance, which copies both texts from the parent.
  if (!args->inherit_agents_md) worker = std::move(worker).with_agents_md({}, {});

  bool needs_approval = false;
  // Without a list the worker keeps the inherited policy and nothing is asked; an empty list is
  // different and takes the tools away.
  if (args->tools) {
    auto narrowed = build_subagent(worker, *args->tools);
    if (!narrowed) return branch_error(narrowed.error());
    needs_approval = *narrowed;
  }
  // A spawn_subagent call that needed approval was approved by the round already; one that ran
  // without approval must ask before the worker may skip any.
  if (needs_approval && ctx.skip_approval) {
    // Carries the id of the running call, so the question belongs to that call.
    const llm::ToolCall request{ctx.call.id, std::string(kSpawnSubagent),
                                spawn_approval_arguments(ctx.call.arguments)};
    // A refusal ends the call before the worker has run anything, and is answered as a result
    // rather than an error.
    if (!ask_approval(parent, request, ctx.stop)) {
      return branch_result(std::string(kSubagentSkipApprovalRefused));
    }
  }

  // Made only now because turn_start() must see the worker in its final form.
  TurnState worker_state(worker.turn_start(), ctx.state);
  AgentResult<TurnOutcome> outcome = run_turn(
      worker, worker_state, {}, args->task, worker_token_callback(ctx.call.id, ctx.on_tool_event),
      worker_event_callback(ctx.call.id, ctx.on_tool_event), ctx.stop);
  // A failed turn is also given as a result text, so the model reads the reason; branch_error is
  // kept for calls whose worker never started.
  if (!outcome) return branch_result(fmt::format("subagent error: {}", outcome.error().display()));
  return branch_result(std::move(outcome->text));
}

}  // namespace tool_calls

}  // namespace zor_core::agent
