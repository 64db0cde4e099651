/*
 * Runs one user turn as a loop of model requests: a reply with tool calls has them run and leads
 * to the next round, and a reply without them ends the turn as its answer. The loop comes in two
 * forms, one streaming text pieces to a callback and one taking each reply whole. Each form keeps
 * one RequestFit and one ToolRounds object for the whole turn, so what they hold carries over from
 * round to round. When the tool rounds hand back a notice, or the rounds run out, one more request
 * asks for a closing summary. Two further entry points send only such a closing request, over
 * messages the caller supplies.
 */
#include "agent/turn.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <variant>

#include "agent/handover_text.h"
#include "agent/prompt/prompt.h"
#include "agent/request_fit.h"
#include "llm/stream.h"
#include "util/log.h"
#include "util/text.h"

namespace zor_core::agent {

namespace {

// What one streamed reply brought.
struct Reply {
  std::string text;
  std::string reasoning;
  // Kept as they arrive, since one call may be spread over several events; merge_tool_call_deltas
  // joins them once the stream has ended.
  std::vector<llm::StreamEvent> tool_fragments;
  std::optional<llm::Usage> usage;  // absent when the provider reported no count
  // Stays absent when the stream ends without a Done event.
  std::optional<std::string> finish_reason;
};

// A stop has no error kind of its own: it travels as a transport error carrying kCancelledText.
AgentError cancelled() {
  return AgentError::from_llm(llm::LlmError::transport(std::string(llm::kCancelledText)));
}

llm::ChatMessage user_message(std::string content) {
  llm::ChatMessage m;
  m.role = llm::Role::kUser;
  m.content = std::move(content);
  return m;
}

// Sends the request and reads its stream to the end, passing text pieces on at once. A refusal
// that comes as the stream's first event is a refusal of the request as well.
AgentResult<Reply> stream_reply(const AgentCore& agent, const TurnState& state, RequestFit& fit,
                                const RequestPlan& plan, const TokenCallback& on_token,
                                std::stop_token stop) {
  llm::EventStreamPtr stream;
  std::optional<llm::StreamEvent> first;
  // One attempt, which fit.send may repeat with a shorter request. nullopt means the request was
  // accepted. The first event is pulled here so that an error in it goes back to fit.send while
  // nothing has reached on_token yet; `first` and `stream` are set only by an attempt that passed.
  auto send_once = [&](llm::ChatRequest request) -> std::optional<llm::LlmError> {
    auto opened = agent.client().chat_stream(std::move(request), stop);
    if (!opened) return std::move(opened).error();
    auto item = (*opened)->next(stop);
    if (item && !*item) return std::move(*item).error();
    // A stream that ends without any event still counts as sent: `first` stays empty, the reading
    // below is skipped and the caller gets an empty Reply to judge.
    if (item) first = std::move(**item);
    stream = std::move(opened).value();
    return std::nullopt;
  };
  if (auto failed = fit.send(agent, state, plan, send_once, stop)) return std::move(*failed);
  Reply reply;
  auto take = [&](llm::StreamEvent& event) {
    if (auto* text = std::get_if<llm::TextDelta>(&event)) {
      reply.text += text->text;
      if (on_token) on_token(text->text);
    } else if (auto* reasoning = std::get_if<llm::ReasoningDelta>(&event)) {
      reply.reasoning += reasoning->text;
    } else if (std::holds_alternative<llm::ToolCallDelta>(event)) {
      reply.tool_fragments.push_back(std::move(event));
    } else if (auto* done = std::get_if<llm::Done>(&event)) {
      // A Usage equal to the default one is taken as no count, so later code sees an absent value
      // instead of zeros.
      reply.usage =
          done->usage == llm::Usage{} ? std::nullopt : std::optional<llm::Usage>(done->usage);
      reply.finish_reason = done->finish_reason;
    }
  };
  if (first) {
    take(*first);
    // The outer optional ends the stream, the inner result carries an error. An error here fails
    // the whole reply without another attempt, although pieces already given to on_token cannot be
    // taken back.
    while (auto item = stream->next(stop)) {
      if (!*item) return AgentError::from_llm(std::move(*item).error());
      take(**item);
    }
  }
  // A stopped stream ends like a finished one; what it brought is not a reply.
  if (stop.stop_requested()) return cancelled();
  return reply;
}

// The whole-reply form: one request, cut and sent again after refusals for its length.
AgentResult<llm::ChatResponse> whole_reply(const AgentCore& agent, const TurnState& state,
                                           RequestFit& fit, const RequestPlan& plan,
                                           std::stop_token stop) {
  std::optional<llm::ChatResponse> reply;
  auto send_once = [&](llm::ChatRequest request) -> std::optional<llm::LlmError> {
    auto answered = agent.client().chat(std::move(request), stop);
    if (!answered) return std::move(answered).error();
    reply = std::move(answered).value();
    return std::nullopt;
  };
  if (auto failed = fit.send(agent, state, plan, send_once, stop)) return std::move(*failed);
  // Relies on fit.send reporting no failure only after send_once has succeeded and filled `reply`.
  return std::move(*reply);
}

// Called once per turn, before the first round; an empty factory gives the default rounds.
std::unique_ptr<ToolRounds> make_tool_rounds(const ToolRoundsFactory& factory) {
  return factory ? factory() : new_tool_rounds();
}

// The closing request of a stopped turn, streamed. Tool calls of the reply are ignored.
AgentResult<TurnOutcome> streamed_summary(const AgentCore& agent, const TurnState& state,
                                          RequestFit& fit, const RequestPlan& plan,
                                          std::optional<llm::Usage> first_usage,
                                          const TokenCallback& on_token, uint32_t round,
                                          std::stop_token stop) {
  TRY(Reply reply, stream_reply(agent, state, fit, plan, on_token, stop));
  // A reply made only of tool calls passes this check and gives a summary with empty text; only a
  // reply with neither text nor calls is an error.
  if (reply.text.empty() && llm::merge_tool_call_deltas(reply.tool_fragments).empty()) {
    return AgentError::from_llm(llm::LlmError::empty_response());
  }
  save_reasoning(agent, round, reply.reasoning);
  record_round_stat(agent, round);
  return TurnOutcome{std::move(reply.text), std::move(first_usage), reply.usage};
}

// The closing request of a stopped turn, taken whole; its content, possibly empty.
AgentResult<std::string> whole_summary(const AgentCore& agent, const TurnState& state,
                                       RequestFit& fit, const RequestPlan& plan, uint32_t round,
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
  // Both sizes are taken before the loop, so they describe the messages the turn starts with, not
  // what tool rounds add later.
  RequestFit fit(messages.size(), history.size());
  const std::unique_ptr<ToolRounds> rounds = make_tool_rounds(tool_rounds);
  std::optional<llm::Usage> first_usage;
  const uint32_t max_rounds = agent.config().max_rounds;

  // With max_rounds 3, three rounds of tool calls are followed by a fourth request, the summary,
  // which is still numbered 3. With 0 the loop is skipped and the summary is the only request.
  for (uint32_t round = 1; round <= max_rounds; ++round) {
    TRY(Reply reply,
        stream_reply(agent, state, fit, fit.turn_request(agent, state, messages, round, true),
                     on_token, stop));
    const std::vector<llm::ToolCall> calls = llm::merge_tool_call_deltas(reply.tool_fragments);
    if (reply.text.empty() && calls.empty()) {
      return AgentError::from_llm(llm::LlmError::empty_response());
    }
    record_prompt_tokens(state, reply.usage ? reply.usage->prompt_tokens : std::nullopt);
    save_reasoning(agent, round, reply.reasoning);
    // The first count reported, not always that of round 1: if round 1 brings none and round 2
    // does, round 2's is kept.
    if (!first_usage) first_usage = reply.usage;

    // Calls are handled before the finish reason is looked at, and text beside them is handed to
    // the tool round, not returned as the answer.
    if (!calls.empty()) {
      std::optional<std::string> notice =
          rounds->run_tool_round(agent, state, reply.text, calls, messages, on_tool_event, stop);
      // Checked before the notice, so a stop during the tools ends the turn without a summary
      // request.
      if (stop.stop_requested()) return cancelled();
      if (!notice) continue;
      // Loop-guard stop: the notice, then the summary of what was done.
      if (on_token) {
        // Sent ahead of the summary's own pieces, so the streamed text follows the same order as
        // the joined text returned below.
        on_token(*notice);
        on_token("\n\n");
      }
      TRY(TurnOutcome summary,
          streamed_summary(agent, state, fit,
                           fit.turn_request(agent, state, messages, round, false,
                                            prompt::plan_progress_hint(state, kLoopGuardStopText)),
                           first_usage, on_token, round, stop));
      summary.text = join_with_blank_line(*notice, summary.text);
      return summary;
    }

    // Tested before "length": a reply of white space cut at the length limit is reported as empty,
    // with "length" as its reason, and not as truncated.
    if (text::is_blank(reply.text)) return AgentError::empty_response(reply.finish_reason);
    if (reply.finish_reason == "length") return AgentError::truncated();
    record_round_stat(agent, round);
    return TurnOutcome{std::move(reply.text), first_usage, reply.usage};
  }

  // Round limit: every round asked for tools (or there was no round at all).
  return streamed_summary(agent, state, fit,
                          fit.turn_request(agent, state, messages, max_rounds, false,
                                           prompt::plan_progress_hint(state, kRoundLimitStopText)),
                          first_usage.value_or(llm::Usage{}), on_token, max_rounds, stop);
}

// Follows the same steps as run_turn, but records no prompt tokens, sends no tool events and
// leaves both usage fields of the outcome absent.
AgentResult<TurnOutcome> run_turn_whole(const AgentCore& agent, TurnState& state,
                                        const std::vector<llm::ChatMessage>& history,
                                        std::string_view user_text, std::stop_token stop,
                                        const ToolRoundsFactory& tool_rounds) {
  std::vector<llm::ChatMessage> messages = prompt::build_turn_messages(state, history, user_text);
  RequestFit fit(messages.size(), history.size());
  const std::unique_ptr<ToolRounds> rounds = make_tool_rounds(tool_rounds);
  const uint32_t max_rounds = agent.config().max_rounds;

  for (uint32_t round = 1; round <= max_rounds; ++round) {
    TRY(llm::ChatResponse reply,
        whole_reply(agent, state, fit, fit.turn_request(agent, state, messages, round, true),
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
          whole_summary(agent, state, fit,
                        fit.turn_request(agent, state, messages, round, false,
                                         prompt::plan_progress_hint(state, kLoopGuardStopText)),
                        round, stop));
      // whole_summary lets empty content through, so the check is made here, before the notice is
      // joined on and would hide it.
      if (summary.empty()) return AgentError::from_llm(llm::LlmError::empty_response());
      return TurnOutcome{join_with_blank_line(*notice, summary), std::nullopt, std::nullopt};
    }

    if (text::is_blank(reply.content)) return AgentError::empty_response(reply.finish_reason);
    if (reply.finish_reason == "length") return AgentError::truncated();
    record_round_stat(agent, round);
    return TurnOutcome{std::move(reply.content), std::nullopt, std::nullopt};
  }

  TRY(std::string summary,
      whole_summary(agent, state, fit,
                    fit.turn_request(agent, state, messages, max_rounds, false,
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
  // Copied because the stop text is appended as a last user message and the caller's list must
  // stay as it is.
  std::vector<llm::ChatMessage> messages = request_messages;
  messages.push_back(user_message(prompt::plan_progress_hint(state, stop_text)));
  // A fresh fit without the message counts run_turn gives its own: nothing learned from earlier
  // requests reaches this one.
  RequestFit fit;
  return streamed_summary(agent, state, fit, plain_request(std::move(messages)),
                          std::move(first_usage), on_token, round, stop);
}

// An empty reply comes back as an empty string, not as an error, so the caller has to tell the two
// apart.
AgentResult<std::string> summary_turn(const AgentCore& agent, const TurnState& state,
                                      const std::vector<llm::ChatMessage>& messages,
                                      std::string_view prompt_text, uint32_t round,
                                      std::stop_token stop) {
  std::vector<llm::ChatMessage> request_messages = messages;
  request_messages.push_back(user_message(prompt::plan_progress_hint(state, prompt_text)));
  RequestFit fit;
  return whole_summary(agent, state, fit, plain_request(std::move(request_messages)), round, stop);
}

}  // namespace zor_core::agent
