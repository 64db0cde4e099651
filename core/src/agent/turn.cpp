#include "agent/turn.h"

#include <utility>
#include <variant>

#include "agent/context_fit.h"
#include "agent/handover_text.h"
#include "agent/prompt/prompt.h"
#include "llm/stream.h"
#include "util/log.h"
#include "util/text.h"

namespace zor_core::agent {

namespace {

constexpr std::string_view kTarget = "zor_core::agent::turn";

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

// The messages that fit the agent's context window beside the tools (the agent's default
// window when the model's is unknown); a request that fits is left as it is.
std::vector<llm::ChatMessage> fit_to_window(const AgentCore& agent,
                                            std::vector<llm::ChatMessage> messages,
                                            const std::vector<llm::ToolSpec>& tools) {
  const uint64_t window = agent.config().context_window.value_or(kUnknownContextWindow);
  const uint64_t budget = prompt_budget(window);
  const uint64_t for_tools = estimate_tokens(tools);
  const size_t offered = messages.size();
  FittedMessages fitted =
      fit_messages(std::move(messages), budget > for_tools ? budget - for_tools : 0);
  if (fitted.left_out > 0) {
    log::info(kTarget, "older messages left out to fit the context window",
              {log::display("left_out", fitted.left_out), log::display("offered", offered),
               log::display("estimated_tokens", fitted.estimate + for_tools),
               log::display("context_window", window)});
  }
  return std::move(fitted.messages);
}

llm::ChatRequest request_for(const AgentCore& agent, std::vector<llm::ChatMessage> messages,
                             bool with_tools) {
  std::vector<llm::ToolSpec> tools;
  if (with_tools && agent.config().tools_enabled) tools = tool_specs_for_request(agent);
  llm::ChatRequest request =
      llm::new_chat_request(fit_to_window(agent, std::move(messages), tools));
  request.reasoning = agent.config().reasoning;
  request.tools = std::move(tools);
  return request;
}

// Sends the request and reads its stream to the end, passing text pieces on at once.
AgentResult<Reply> stream_reply(const AgentCore& agent, llm::ChatRequest request,
                                const TokenCallback& on_token, std::stop_token stop) {
  if (stop.stop_requested()) return cancelled();
  auto stream = agent.client().chat_stream(std::move(request), stop);
  if (stop.stop_requested()) return cancelled();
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

std::unique_ptr<ToolRounds> make_tool_rounds(const ToolRoundsFactory& factory) {
  return factory ? factory() : new_tool_rounds();
}

}  // namespace

AgentResult<TurnOutcome> run_turn(const AgentCore& agent, TurnState& state,
                                  const std::vector<llm::ChatMessage>& history,
                                  std::string_view user_text, const TokenCallback& on_token,
                                  const ToolEventCallback& on_tool_event, std::stop_token stop,
                                  const ToolRoundsFactory& tool_rounds) {
  std::vector<llm::ChatMessage> messages = prompt::build_turn_messages(state, history, user_text);
  const std::unique_ptr<ToolRounds> rounds = make_tool_rounds(tool_rounds);
  std::optional<llm::Usage> first_usage;
  const uint32_t max_rounds = agent.config().max_rounds;

  for (uint32_t round = 1; round <= max_rounds; ++round) {
    llm::ChatRequest request =
        request_for(agent, prompt::render_round_prompt(agent, state, messages, round), true);
    TRY(Reply reply, stream_reply(agent, std::move(request), on_token, stop));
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
          stop_summary_turn(agent, state, first_usage,
                            prompt::render_round_prompt(agent, state, messages, round),
                            kLoopGuardStopText, on_token, round, stop));
      summary.text = join_with_blank_line(*notice, summary.text);
      return summary;
    }

    if (text::is_blank(reply.text)) return AgentError::empty_response(reply.finish_reason);
    if (reply.finish_reason == "length") return AgentError::truncated();
    record_round_stat(agent, round);
    return TurnOutcome{std::move(reply.text), first_usage, reply.usage};
  }

  // Round limit: every round asked for tools (or there was no round at all).
  return stop_summary_turn(agent, state, first_usage.value_or(llm::Usage{}),
                           prompt::render_round_prompt(agent, state, messages, max_rounds),
                           kRoundLimitStopText, on_token, max_rounds, stop);
}

AgentResult<TurnOutcome> run_turn_whole(const AgentCore& agent, TurnState& state,
                                        const std::vector<llm::ChatMessage>& history,
                                        std::string_view user_text, std::stop_token stop,
                                        const ToolRoundsFactory& tool_rounds) {
  std::vector<llm::ChatMessage> messages = prompt::build_turn_messages(state, history, user_text);
  const std::unique_ptr<ToolRounds> rounds = make_tool_rounds(tool_rounds);
  const uint32_t max_rounds = agent.config().max_rounds;

  for (uint32_t round = 1; round <= max_rounds; ++round) {
    llm::ChatRequest request =
        request_for(agent, prompt::render_round_prompt(agent, state, messages, round), true);
    if (stop.stop_requested()) return cancelled();
    auto reply = agent.client().chat(std::move(request), stop);
    if (stop.stop_requested()) return cancelled();
    if (!reply) return AgentError::from_llm(std::move(reply).error());
    if (reply->content.empty() && reply->tool_calls.empty()) {
      return AgentError::from_llm(llm::LlmError::empty_response());
    }
    save_reasoning(agent, round, reply->reasoning);

    if (!reply->tool_calls.empty()) {
      std::optional<std::string> notice = rounds->run_tool_round(
          agent, state, reply->content, reply->tool_calls, messages, {}, stop);
      if (stop.stop_requested()) return cancelled();
      if (!notice) continue;
      TRY(std::string summary,
          summary_turn(agent, state, prompt::render_round_prompt(agent, state, messages, round),
                       kLoopGuardStopText, round, stop));
      if (summary.empty()) return AgentError::from_llm(llm::LlmError::empty_response());
      return TurnOutcome{join_with_blank_line(*notice, summary), std::nullopt, std::nullopt};
    }

    if (text::is_blank(reply->content)) return AgentError::empty_response(reply->finish_reason);
    if (reply->finish_reason == "length") return AgentError::truncated();
    record_round_stat(agent, round);
    return TurnOutcome{std::move(reply->content), std::nullopt, std::nullopt};
  }

  TRY(std::string summary,
      summary_turn(agent, state, prompt::render_round_prompt(agent, state, messages, max_rounds),
                   kRoundLimitStopText, max_rounds, stop));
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
  TRY(Reply reply,
      stream_reply(agent, request_for(agent, std::move(messages), false), on_token, stop));
  if (reply.text.empty() && llm::merge_tool_call_deltas(reply.tool_fragments).empty()) {
    return AgentError::from_llm(llm::LlmError::empty_response());
  }
  save_reasoning(agent, round, reply.reasoning);
  record_round_stat(agent, round);
  return TurnOutcome{std::move(reply.text), std::move(first_usage), reply.usage};
}

AgentResult<std::string> summary_turn(const AgentCore& agent, const TurnState& state,
                                      const std::vector<llm::ChatMessage>& messages,
                                      std::string_view prompt_text, uint32_t round,
                                      std::stop_token stop) {
  std::vector<llm::ChatMessage> request_messages = messages;
  request_messages.push_back(user_message(prompt::plan_progress_hint(state, prompt_text)));
  if (stop.stop_requested()) return cancelled();
  auto reply = agent.client().chat(request_for(agent, std::move(request_messages), false), stop);
  if (stop.stop_requested()) return cancelled();
  if (!reply) return AgentError::from_llm(std::move(reply).error());
  record_round_stat(agent, round);
  return std::move(reply->content);
}

}  // namespace zor_core::agent
