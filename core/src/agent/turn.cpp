#include "agent/turn.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <variant>

#include "agent/context_fit.h"
#include "agent/handover_text.h"
#include "agent/prompt/prompt.h"
#include "llm/context_refusal.h"
#include "llm/stream.h"
#include "util/log.h"
#include "util/text.h"

namespace zor_core::agent {

namespace {

constexpr std::string_view kTarget = "zor_core::agent::turn";
constexpr std::string_view kUseSkillTool = "use_skill";

// What one streamed reply brought.
struct Reply {
  std::string text;
  std::string reasoning;
  std::vector<llm::StreamEvent> tool_fragments;
  std::optional<llm::Usage> usage;  // absent when the provider reported no count
  std::optional<std::string> finish_reason;
};

AgentError cancelled() {
  return AgentError::from_llm(llm::LlmError::transport(std::string(llm::kCancelledText)));
}

llm::ChatMessage user_message(std::string content) {
  llm::ChatMessage m;
  m.role = llm::Role::kUser;
  m.content = std::move(content);
  return m;
}

// What the requests of one turn are cut to. The turn messages are the injected skills (when
// there are any), the history, the user's message, then the tool rounds.
struct TurnFit {
  size_t skills = 0;  // injected-skills messages at the start of the turn messages
  size_t user = 0;    // the user's message among the turn messages
  // After the provider refused a request for its length: what a request may take, estimated.
  std::optional<uint64_t> refused_budget;
  bool told = false;          // the host heard of a cut this turn
  bool told_refusal = false;  // ... and of one after a refusal
};

// One request to send, with where its pinned messages lie; the round status, when the request
// has one, is the first of the tail.
struct RequestPlan {
  std::vector<llm::ChatMessage> messages;
  RequestLayout layout;
  std::optional<uint32_t> round;  // the round of the status to note a cut in
  bool with_tools = false;
};

struct BuiltRequest {
  llm::ChatRequest request;
  uint64_t estimate = 0;  // messages and tools
};

// The plan of a request of the turn: the round's messages, and `closing` (a summary prompt)
// after the round status when given.
RequestPlan turn_request(const AgentCore& agent, const TurnState& state, const TurnFit& fit,
                         const std::vector<llm::ChatMessage>& turn_messages, uint32_t round,
                         bool with_tools, std::optional<std::string> closing = std::nullopt) {
  RequestPlan plan;
  plan.messages = prompt::render_round_prompt(agent, state, turn_messages, round);
  plan.layout.head = 1 + fit.skills;
  plan.layout.user = 1 + fit.user;
  plan.layout.tail = 1;
  // The tool round that loaded a skill stays: the round status tells the model to follow it.
  for (size_t i = fit.user + 1; i < turn_messages.size(); ++i) {
    for (const llm::ToolCall& call : turn_messages[i].tool_calls) {
      if (call.name == kUseSkillTool) plan.layout.pinned.push_back(1 + i);
    }
  }
  if (closing) {
    plan.messages.push_back(user_message(std::move(*closing)));
    plan.layout.tail = 2;
  }
  plan.round = round;
  plan.with_tools = with_tools;
  return plan;
}

// A plan whose only pinned messages are the system prompt and the last one.
RequestPlan plain_request(std::vector<llm::ChatMessage> messages) {
  RequestPlan plan;
  plan.messages = std::move(messages);
  return plan;
}

// The request cut to what the model takes: the window when it is known, what the provider's
// refusal allowed after one; with neither the request goes whole. When older messages stay
// behind, the round status says how many and the host hears of it once a turn.
BuiltRequest build_request(const AgentCore& agent, const TurnState& state, TurnFit* fit,
                           const RequestPlan& plan, std::stop_token stop) {
  std::vector<llm::ToolSpec> tools;
  if (plan.with_tools && agent.config().tools_enabled) tools = tool_specs_for_request(agent);
  const uint64_t for_tools = estimate_tokens(tools);
  std::optional<uint64_t> budget;
  if (const auto& window = agent.config().context_window) budget = prompt_budget(*window);
  const bool after_refusal = fit != nullptr && fit->refused_budget.has_value();
  if (after_refusal) budget = std::min(budget.value_or(UINT64_MAX), *fit->refused_budget);

  std::vector<llm::ChatMessage> messages = plan.messages;
  uint64_t estimate = estimate_tokens(messages);
  if (budget) {
    const uint64_t for_messages = *budget > for_tools ? *budget - for_tools : 0;
    FittedMessages fitted = fit_messages(plan.messages, for_messages, plan.layout);
    if (fitted.left_out > 0 && plan.round) {
      // The status grows by the line on the cut: room for it first, then the line itself.
      const size_t status_at = plan.messages.size() - plan.layout.tail;
      const uint64_t line = estimate_tokens(prompt::round_status(agent, state, *plan.round,
                                                                 {plan.messages.size(), true})) -
                            estimate_tokens(plan.messages[status_at]);
      fitted =
          fit_messages(plan.messages, for_messages > line ? for_messages - line : 0, plan.layout);
      fitted.messages[fitted.messages.size() - plan.layout.tail] =
          prompt::round_status(agent, state, *plan.round, {fitted.left_out, after_refusal});
      fitted.estimate = estimate_tokens(fitted.messages);
    }
    if (fitted.left_out > 0) {
      log::info(
          kTarget, "older messages left out to fit the model",
          {log::display("left_out", fitted.left_out), log::display("offered", plan.messages.size()),
           log::display("estimated_tokens", fitted.estimate + for_tools),
           log::display("budget", *budget), log::display("after_refusal", after_refusal)});
      if (fit != nullptr && agent.context_observer() &&
          (!fit->told || (after_refusal && !fit->told_refusal))) {
        fit->told = true;
        fit->told_refusal = after_refusal;
        agent.context_observer()->messages_left_out(fitted.left_out, after_refusal, stop);
      }
    }
    messages = std::move(fitted.messages);
    estimate = fitted.estimate;
  }
  BuiltRequest built;
  built.estimate = estimate + for_tools;
  built.request = llm::new_chat_request(std::move(messages));
  built.request.reasoning = agent.config().reasoning;
  built.request.tools = std::move(tools);
  return built;
}

// After the provider refused a request of `sent` estimated tokens for its length: what the
// turn's next requests may take. False when the error is no such refusal, or the turn was cut
// after one already (it is sent again once).
bool learn_refusal(TurnFit* fit, const llm::LlmError& error, uint64_t sent) {
  if (fit == nullptr || fit->refused_budget) return false;
  const std::optional<llm::ContextRefusal> refusal = llm::context_refusal(error);
  if (!refusal) return false;
  // Half of what went out, unless the refusal names the model's limit: then what the limit
  // leaves beside the reply, in the estimate's measure when it also says what it counted.
  uint64_t allowed = sent / 2;
  if (refusal->limit) {
    double limit = static_cast<double>(prompt_budget(*refusal->limit));
    if (refusal->sent && *refusal->sent > 0) {
      limit = limit * static_cast<double>(sent) / static_cast<double>(*refusal->sent);
    }
    if (limit < static_cast<double>(sent)) allowed = static_cast<uint64_t>(limit);
  }
  log::info(kTarget, "the provider refused the request for its length; cutting it",
            {log::display("estimated_tokens", sent), log::display("allowed", allowed),
             log::display("limit", refusal->limit.value_or(0))});
  fit->refused_budget = allowed;
  return true;
}

// Sends the request and reads its stream to the end, passing text pieces on at once.
AgentResult<Reply> stream_reply(const AgentCore& agent, const TurnState& state, TurnFit* fit,
                                const RequestPlan& plan, const TokenCallback& on_token,
                                std::stop_token stop) {
  if (stop.stop_requested()) return cancelled();
  BuiltRequest built = build_request(agent, state, fit, plan, stop);
  auto stream = agent.client().chat_stream(std::move(built.request), stop);
  if (stop.stop_requested()) return cancelled();
  if (!stream && learn_refusal(fit, stream.error(), built.estimate)) {
    built = build_request(agent, state, fit, plan, stop);
    stream = agent.client().chat_stream(std::move(built.request), stop);
    if (stop.stop_requested()) return cancelled();
  }
  if (!stream) return AgentError::from_llm(std::move(stream).error());
  Reply reply;
  while (auto item = (*stream)->next(stop)) {
    if (!*item) return AgentError::from_llm(std::move(*item).error());
    llm::StreamEvent& event = **item;
    if (auto* text = std::get_if<llm::TextDelta>(&event)) {
      reply.text += text->text;
      if (on_token) on_token(text->text);
    } else if (auto* reasoning = std::get_if<llm::ReasoningDelta>(&event)) {
      reply.reasoning += reasoning->text;
    } else if (std::holds_alternative<llm::ToolCallDelta>(event)) {
      reply.tool_fragments.push_back(std::move(event));
    } else if (auto* done = std::get_if<llm::Done>(&event)) {
      reply.usage =
          done->usage == llm::Usage{} ? std::nullopt : std::optional<llm::Usage>(done->usage);
      reply.finish_reason = done->finish_reason;
    }
  }
  // A stopped stream ends like a finished one; what it brought is not a reply.
  if (stop.stop_requested()) return cancelled();
  return reply;
}

// The whole-reply form: one request, sent again once cut after a refusal for its length.
AgentResult<llm::ChatResponse> whole_reply(const AgentCore& agent, const TurnState& state,
                                           TurnFit* fit, const RequestPlan& plan,
                                           std::stop_token stop) {
  if (stop.stop_requested()) return cancelled();
  BuiltRequest built = build_request(agent, state, fit, plan, stop);
  auto reply = agent.client().chat(std::move(built.request), stop);
  if (stop.stop_requested()) return cancelled();
  if (!reply && learn_refusal(fit, reply.error(), built.estimate)) {
    built = build_request(agent, state, fit, plan, stop);
    reply = agent.client().chat(std::move(built.request), stop);
    if (stop.stop_requested()) return cancelled();
  }
  if (!reply) return AgentError::from_llm(std::move(reply).error());
  return std::move(reply).value();
}

// The fit of a turn whose messages build_turn_messages made from `history`.
TurnFit turn_fit(const std::vector<llm::ChatMessage>& messages,
                 const std::vector<llm::ChatMessage>& history) {
  TurnFit fit;
  fit.user = messages.size() - 1;
  fit.skills = fit.user - history.size();
  return fit;
}

std::unique_ptr<ToolRounds> make_tool_rounds(const ToolRoundsFactory& factory) {
  return factory ? factory() : new_tool_rounds();
}

// The closing request of a stopped turn, streamed. Tool calls of the reply are ignored.
AgentResult<TurnOutcome> streamed_summary(const AgentCore& agent, const TurnState& state,
                                          TurnFit* fit, const RequestPlan& plan,
                                          std::optional<llm::Usage> first_usage,
                                          const TokenCallback& on_token, uint32_t round,
                                          std::stop_token stop) {
  TRY(Reply reply, stream_reply(agent, state, fit, plan, on_token, stop));
  if (reply.text.empty() && llm::merge_tool_call_deltas(reply.tool_fragments).empty()) {
    return AgentError::from_llm(llm::LlmError::empty_response());
  }
  save_reasoning(agent, round, reply.reasoning);
  record_round_stat(agent, round);
  return TurnOutcome{std::move(reply.text), std::move(first_usage), reply.usage};
}

// The closing request of a stopped turn, taken whole; its content, possibly empty.
AgentResult<std::string> whole_summary(const AgentCore& agent, const TurnState& state, TurnFit* fit,
                                       const RequestPlan& plan, uint32_t round,
                                       std::stop_token stop) {
  TRY(llm::ChatResponse reply, whole_reply(agent, state, fit, plan, stop));
  record_round_stat(agent, round);
  return std::move(reply.content);
}

}  // namespace

AgentResult<TurnOutcome> run_turn(const AgentCore& agent, TurnState& state,
                                  const std::vector<llm::ChatMessage>& history,
                                  std::string_view user_text, const TokenCallback& on_token,
                                  const ToolEventCallback& on_tool_event, std::stop_token stop,
                                  const ToolRoundsFactory& tool_rounds) {
  std::vector<llm::ChatMessage> messages = prompt::build_turn_messages(state, history, user_text);
  TurnFit fit = turn_fit(messages, history);
  const std::unique_ptr<ToolRounds> rounds = make_tool_rounds(tool_rounds);
  std::optional<llm::Usage> first_usage;
  const uint32_t max_rounds = agent.config().max_rounds;

  for (uint32_t round = 1; round <= max_rounds; ++round) {
    TRY(Reply reply,
        stream_reply(agent, state, &fit, turn_request(agent, state, fit, messages, round, true),
                     on_token, stop));
    const std::vector<llm::ToolCall> calls = llm::merge_tool_call_deltas(reply.tool_fragments);
    if (reply.text.empty() && calls.empty()) {
      return AgentError::from_llm(llm::LlmError::empty_response());
    }
    record_prompt_tokens(state, reply.usage ? reply.usage->prompt_tokens : std::nullopt);
    save_reasoning(agent, round, reply.reasoning);
    if (!first_usage) first_usage = reply.usage;

    if (!calls.empty()) {
      std::optional<std::string> notice =
          rounds->run_tool_round(agent, state, reply.text, calls, messages, on_tool_event, stop);
      if (stop.stop_requested()) return cancelled();
      if (!notice) continue;
      // Loop-guard stop: the notice, then the summary of what was done.
      if (on_token) {
        on_token(*notice);
        on_token("\n\n");
      }
      TRY(TurnOutcome summary,
          streamed_summary(agent, state, &fit,
                           turn_request(agent, state, fit, messages, round, false,
                                        prompt::plan_progress_hint(state, kLoopGuardStopText)),
                           first_usage, on_token, round, stop));
      summary.text = join_with_blank_line(*notice, summary.text);
      return summary;
    }

    if (text::is_blank(reply.text)) return AgentError::empty_response(reply.finish_reason);
    if (reply.finish_reason == "length") return AgentError::truncated();
    record_round_stat(agent, round);
    return TurnOutcome{std::move(reply.text), first_usage, reply.usage};
  }

  // Round limit: every round asked for tools (or there was no round at all).
  return streamed_summary(agent, state, &fit,
                          turn_request(agent, state, fit, messages, max_rounds, false,
                                       prompt::plan_progress_hint(state, kRoundLimitStopText)),
                          first_usage.value_or(llm::Usage{}), on_token, max_rounds, stop);
}

AgentResult<TurnOutcome> run_turn_whole(const AgentCore& agent, TurnState& state,
                                        const std::vector<llm::ChatMessage>& history,
                                        std::string_view user_text, std::stop_token stop,
                                        const ToolRoundsFactory& tool_rounds) {
  std::vector<llm::ChatMessage> messages = prompt::build_turn_messages(state, history, user_text);
  TurnFit fit = turn_fit(messages, history);
  const std::unique_ptr<ToolRounds> rounds = make_tool_rounds(tool_rounds);
  const uint32_t max_rounds = agent.config().max_rounds;

  for (uint32_t round = 1; round <= max_rounds; ++round) {
    TRY(llm::ChatResponse reply,
        whole_reply(agent, state, &fit, turn_request(agent, state, fit, messages, round, true),
                    stop));
    if (reply.content.empty() && reply.tool_calls.empty()) {
      return AgentError::from_llm(llm::LlmError::empty_response());
    }
    save_reasoning(agent, round, reply.reasoning);

    if (!reply.tool_calls.empty()) {
      std::optional<std::string> notice =
          rounds->run_tool_round(agent, state, reply.content, reply.tool_calls, messages, {}, stop);
      if (stop.stop_requested()) return cancelled();
      if (!notice) continue;
      TRY(std::string summary,
          whole_summary(agent, state, &fit,
                        turn_request(agent, state, fit, messages, round, false,
                                     prompt::plan_progress_hint(state, kLoopGuardStopText)),
                        round, stop));
      if (summary.empty()) return AgentError::from_llm(llm::LlmError::empty_response());
      return TurnOutcome{join_with_blank_line(*notice, summary), std::nullopt, std::nullopt};
    }

    if (text::is_blank(reply.content)) return AgentError::empty_response(reply.finish_reason);
    if (reply.finish_reason == "length") return AgentError::truncated();
    record_round_stat(agent, round);
    return TurnOutcome{std::move(reply.content), std::nullopt, std::nullopt};
  }

  TRY(std::string summary,
      whole_summary(agent, state, &fit,
                    turn_request(agent, state, fit, messages, max_rounds, false,
                                 prompt::plan_progress_hint(state, kRoundLimitStopText)),
                    max_rounds, stop));
  // As in the streamed form, only an empty closing reply is an error; white space is an answer.
  if (summary.empty()) return AgentError::from_llm(llm::LlmError::empty_response());
  return TurnOutcome{std::move(summary), std::nullopt, std::nullopt};
}

AgentResult<TurnOutcome> stop_summary_turn(const AgentCore& agent, const TurnState& state,
                                           std::optional<llm::Usage> first_usage,
                                           const std::vector<llm::ChatMessage>& request_messages,
                                           std::string_view stop_text,
                                           const TokenCallback& on_token, uint32_t round,
                                           std::stop_token stop) {
  std::vector<llm::ChatMessage> messages = request_messages;
  messages.push_back(user_message(prompt::plan_progress_hint(state, stop_text)));
  return streamed_summary(agent, state, nullptr, plain_request(std::move(messages)),
                          std::move(first_usage), on_token, round, stop);
}

AgentResult<std::string> summary_turn(const AgentCore& agent, const TurnState& state,
                                      const std::vector<llm::ChatMessage>& messages,
                                      std::string_view prompt_text, uint32_t round,
                                      std::stop_token stop) {
  std::vector<llm::ChatMessage> request_messages = messages;
  request_messages.push_back(user_message(prompt::plan_progress_hint(state, prompt_text)));
  return whole_summary(agent, state, nullptr, plain_request(std::move(request_messages)), round,
                       stop);
}

}  // namespace zor_core::agent
