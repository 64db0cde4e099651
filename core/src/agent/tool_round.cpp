/*
 * Turns the tool calls of one model reply into the chat messages that answer them. run_tool_round
 * takes the loop guard's verdicts on its own thread, then run_calls sends each call through
 * run_tool_call, which puts a Start and an End event around gated_call, and dispatch picks the
 * body by the definition's kind. Failures travel as data: a ToolCallResult carries the model's
 * text in output, and a set failure drives the End event's flag and the guard's counter. The calls
 * of a round share the turn state and the callback, but the round's guard is not passed to them.
 */
#include "agent/tool_round.h"

#include <fmt/format.h>

#include <thread>
#include <utility>

#include "agent/pre_use_hooks.h"
#include "agent/subagent.h"
#include "agent/tool_calls/executor.h"
#include "agent/turn.h"
#include "store/stats.h"
#include "util/json/text_reader.h"
#include "util/json_write.h"
#include "util/text.h"

namespace zor_core::agent {

namespace {

// Matched from the first character and by exact case: "error: x" marks a failure, " error: x" and
// "Error: x" do not.
constexpr std::string_view kErrorPrefix = "error:";

// Calling an empty std::function throws, so a turn without a listener has its events dropped here.
void send(const ToolEventCallback& on_tool_event, ToolEvent event) {
  if (on_tool_event) on_tool_event(event);
}

// The result points into tools, so the caller keeps that vector alive and unchanged while using
// it. Null means no tool has this name; with duplicates the first one wins.
const tools::ToolDefinition* find_tool(const std::vector<tools::ToolDefinition>& tools,
                                       std::string_view name) {
  for (const tools::ToolDefinition& tool : tools) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

// The executor is checked before the arguments and the working directory, so a host without one
// gives the same answer whatever the model sent. Each later step that fails ends the call with its
// own result, and no program is started.
ToolCallResult run_custom_tool(const AgentCore& agent, const TurnState& state,
                               const llm::ToolCall& call, const tools::CustomKind& tool,
                               std::stop_token stop) {
  const std::shared_ptr<ToolExec>& exec = agent.tool_exec();
  if (!exec) return {std::string(kNoToolExec), std::string(kNoToolExecFailure)};
  auto args = custom_tool_args(tool, call.arguments);
  if (!args) return std::move(args).error();
  auto cwd = custom_tool_cwd(state, tool);
  if (!cwd) return std::move(cwd).error();
  return exec->run_command(tool.path, *args, *cwd, tool.env, stop);
}

ToolCallResult run_mcp_tool(const AgentCore& agent, const llm::ToolCall& call,
                            const tools::McpKind& tool, std::stop_token stop) {
  const std::shared_ptr<McpRouter>& router = agent.mcp_router();
  // The first string is what the model reads, the second is the failure reason; setting it makes
  // the call count as failed.
  if (!router) return {std::string(kNoMcpRouter), std::string(kNoMcpRouterFailure)};
  return router->route_tool_call(tool.route, call.arguments, stop);
}

ToolCallResult dispatch(const AgentCore& agent, TurnState& state, const llm::ToolCall& call,
                        const tools::ToolDefinition& definition,
                        const ToolEventCallback& on_tool_event, std::stop_token stop) {
  if (definition.is_builtin()) {
    return execute_tool_call(agent, state, call, on_tool_event, definition.skip_approval, stop);
  }
  if (const auto* custom = std::get_if<tools::CustomKind>(&definition.kind)) {
    return run_custom_tool(agent, state, call, *custom, stop);
  }
  // std::get throws when the variant holds another alternative, so a new kind of tool needs its
  // own branch above this line.
  return run_mcp_tool(agent, call, std::get<tools::McpKind>(definition.kind), stop);
}

// The call as the user is asked about it: a spawn_subagent request names the worker tools whose
// approval the one answer waives.
llm::ToolCall shown_for_approval(const llm::ToolCall& call) {
  if (call.name != "spawn_subagent") return call;
  // Only this copy carries the rewritten arguments. Its id and name stay those of the call, and
  // the body later runs with the arguments the model sent.
  llm::ToolCall shown = call;
  shown.arguments = spawn_approval_arguments(call.arguments);
  return shown;
}

// Steps 2 to 8 of one call: the gates, the statistics and the body. The statistics are counts
// for the settings page: a write that fails loses one count and never stops the call, so their
// results are dropped.
ToolCallResult gated_call(const AgentCore& agent, TurnState& state, const llm::ToolCall& call,
                          const ToolEventCallback& on_tool_event, std::stop_token stop) {
  store::Store& store = agent.store();
  // Hooks see name and raw arguments as one string, such as read_file({"path":"a"}). They run
  // before the lookup and the syntax check, so the name may be unknown and the arguments may not
  // be JSON.
  const std::string call_text = fmt::format("{}({})", call.name, call.arguments);
  if (auto blocked = check_pre_use_hooks(agent.pre_use_hooks(), call_text)) {
    (void)store::record_tool_success(store, call.name, call.arguments);
    return {std::move(*blocked), std::string(kBlockedByHookFailure)};
  }
  // This list belongs to the call and definition points into it, so it has to live until dispatch
  // returns.
  const std::vector<tools::ToolDefinition> tools = available_tools(agent);
  const tools::ToolDefinition* definition = find_tool(tools, call.name);
  if (!definition) return unknown_tool_message(agent, call.name);
  // Comes before the approval, so the user is not asked about arguments that cannot be read.
  if (auto malformed = malformed_args_message(call, *definition)) return std::move(*malformed);
  if (!definition->skip_approval && !ask_approval(agent, shown_for_approval(call), stop)) {
    return {std::string(kApprovalRefused), std::string(kApprovalRefusedFailure)};
  }
  // One summary serves both statistics writes, so they use the same key. The first write happens
  // before the body runs; a call that then fails is entered a second time by record_tool_failure.
  const std::string summary = tool_call_summary(call.name, call.arguments);
  (void)store::record_tool_success(store, call.name, summary);
  ToolCallResult result = dispatch(agent, state, call, *definition, on_tool_event, stop);
  if (result.failure) {
    (void)store::record_tool_failure(store, call.name, summary, *result.failure);
  }
  return result;
}

// Each call on its own thread; results in call order whatever order they finish in.
std::vector<ToolCallResult> run_calls(const AgentCore& agent, TurnState& state,
                                      const std::vector<llm::ToolCall>& calls,
                                      const ToolEventCallback& on_tool_event,
                                      std::stop_token stop) {
  // Sized before any thread starts: each worker assigns only its own element, and the vector does
  // not reallocate under them.
  std::vector<ToolCallResult> results(calls.size());
  // A single call runs on the caller's thread. With no calls, the loop below starts nothing and
  // the result is empty.
  if (calls.size() == 1) {
    results[0] = run_tool_call(agent, state, calls[0], on_tool_event, stop);
    return results;
  }
  {
    // The inner block makes the jthread destructors wait for the workers before the return;
    // otherwise results could be moved out while a worker still writes to it.
    std::vector<std::jthread> workers;
    workers.reserve(calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
      // The index is captured by value because i changes while the workers run. The references
      // stay valid because the workers are joined before this function returns.
      workers.emplace_back(
          [&, i] { results[i] = run_tool_call(agent, state, calls[i], on_tool_event, stop); });
    }
  }  // Joined here.
  return results;
}

llm::ChatMessage tool_message(std::string content, const std::string& call_id) {
  llm::ChatMessage message;
  message.role = llm::Role::kTool;
  message.content = std::move(content);
  message.tool_call_id = call_id;
  return message;
}

// The program's tool rounds: one loop guard per turn.
class TurnToolRounds final : public ToolRounds {
 public:
  std::optional<std::string> run_tool_round(const AgentCore& agent, TurnState& state,
                                            std::string_view reply_text,
                                            const std::vector<llm::ToolCall>& calls,
                                            std::vector<llm::ChatMessage>& messages,
                                            const ToolEventCallback& on_tool_event,
                                            std::stop_token stop) override {
    return agent::run_tool_round(agent, state, reply_text, calls, messages, on_tool_event, guard_,
                                 stop);
  }

 private:
  // Lives as long as the object, so the count of failures in a row carries over from one round to
  // the next.
  LoopGuard guard_;
};

}  // namespace

ToolCallResult tool_failure_text(std::string output) {
  ToolCallResult result;
  // The reason is copied out before output is moved below. "error: no such file" gives the failure
  // "no such file" while output keeps the whole text; a bare "error:" gives an empty failure,
  // which is still set and so still counts.
  if (std::string_view(output).starts_with(kErrorPrefix)) {
    result.failure = std::string(text::trim(std::string_view(output).substr(kErrorPrefix.size())));
  }
  result.output = std::move(output);
  return result;
}

std::optional<ToolCallResult> malformed_args_message(const llm::ToolCall& call,
                                                     const tools::ToolDefinition& definition) {
  // Blank arguments pass as a call that gives none.
  if (text::trim(call.arguments).empty()) return std::nullopt;
  const json::JsonStatus syntax = json::check_syntax(call.arguments);
  // Only syntax is judged here: a well-formed value that does not fit the schema, such as [1],
  // passes.
  if (syntax) return std::nullopt;
  const std::string message = syntax.error().display();
  const std::string schema = json::write_compact(tools::to_tool_spec(definition).parameters);
  return ToolCallResult{
      fmt::format(
          "error: ツール `{}` の引数が JSON として読めません（{}）。引数は JSON オブジェクトで"
          "渡してください。次のスキーマに沿って呼び直してください: {}",
          call.name, message, schema),
      fmt::format("malformed tool arguments: {}", message)};
}

bool ask_approval(const AgentCore& agent, const llm::ToolCall& call, std::stop_token stop) {
  const std::shared_ptr<ApprovalHandler>& handler = agent.approval_handler();
  // No handler counts as a refusal, so in such a host gated_call runs only tools with
  // skip_approval.
  if (!handler) return false;
  return handler->request_approval(call.id, call.name, call.arguments, stop);
}

ToolCallResult run_tool_call(const AgentCore& agent, TurnState& state, const llm::ToolCall& call,
                             const ToolEventCallback& on_tool_event, std::stop_token stop) {
  send(on_tool_event, {tool_events::Start{call.id, call.name, call.arguments}});
  ToolCallResult result = gated_call(agent, state, call, on_tool_event, stop);
  // The gates report refusals as results, so a refused call gets its End event too, flagged as
  // failed.
  send(on_tool_event, {tool_events::End{call.id, result.output, result.failure.has_value()}});
  return result;
}

std::optional<std::string> run_tool_round(const AgentCore& agent, TurnState& state,
                                          std::string_view reply_text,
                                          const std::vector<llm::ToolCall>& calls,
                                          std::vector<llm::ChatMessage>& messages,
                                          const ToolEventCallback& on_tool_event, LoopGuard& guard,
                                          std::stop_token stop) {
  llm::ChatMessage assistant;
  assistant.role = llm::Role::kAssistant;
  assistant.content = std::string(reply_text);
  assistant.tool_calls = calls;
  // Goes in before the tool messages, because those refer by id to the calls it lists.
  messages.push_back(std::move(assistant));

  std::vector<GuardVerdict> verdicts;
  verdicts.reserve(calls.size());
  for (const llm::ToolCall& call : calls)
    verdicts.push_back(guard.check(call.name, call.arguments));
  // Each call gets the same notice under its own id, so no call in the assistant message is left
  // unanswered although none ran.
  if (std::optional<std::string> notice = repeated_call_stop_notice(calls, verdicts)) {
    for (const llm::ToolCall& call : calls) messages.push_back(tool_message(*notice, call.id));
    return notice;
  }

  const std::vector<ToolCallResult> results = run_calls(agent, state, calls, on_tool_event, stop);
  for (size_t i = 0; i < calls.size(); ++i) {
    // Counted in call order, not in finishing order: from 2, the results failed, succeeded, failed
    // give 3, 0, 1. The update comes before loop_guard_notice, which therefore sees a count that
    // includes this result.
    guard.consecutive_failures = results[i].failure ? guard.consecutive_failures + 1 : 0;
    messages.push_back(tool_message(
        loop_guard_notice(results[i].output, calls[i].name, verdicts[i], guard), calls[i].id));
  }
  return std::nullopt;
}

std::unique_ptr<ToolRounds> new_tool_rounds() { return std::make_unique<TurnToolRounds>(); }

}  // namespace zor_core::agent
