#include "session/turn_result.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "session/sessions.h"
#include "session/turn_context.h"
#include "session/turn_outcome.h"
#include "store/conversations.h"
#include "store/messages.h"
#include "store/plan.h"
#include "store/search.h"
#include "util/log.h"
#include "util/text.h"

namespace tarn_agent::session {

namespace log = zor_core::log;
namespace store = zor_core::store;
using zor_core::agent::AgentError;
using zor_core::agent::TurnOutcome;

store::UsageState turn_usage_state(const TurnOutcome& outcome) {
  store::UsageState usage;
  if (outcome.last_usage) {
    usage.prompt_tokens = outcome.last_usage->prompt_tokens;
    usage.completion_tokens = outcome.last_usage->completion_tokens;
    usage.total_tokens = outcome.last_usage->total_tokens;
    usage.cached_tokens = outcome.last_usage->cached_tokens;
  }
  if (outcome.first_usage) usage.baseline_prompt_tokens = outcome.first_usage->prompt_tokens;
  return usage;
}

namespace {

template <typename R>
void warn_if_failed(const R& written, std::string_view message, std::string_view conv_id) {
  if (!written) {
    log::warn(kSessionLogTarget, message,
              {log::text("conv_id", conv_id), log::text("error", written.error().display())});
  }
}

bool conversation_gone(store::Store& store, std::string_view conv_id) {
  auto conversation = store::conversation_by_id(store, conv_id);
  return !conversation && conversation.error().kind == store::StoreError::Kind::kNotFound;
}

struct AnswerWrite {
  enum class Kind { kStored, kConversationGone, kRefused };
  Kind kind = Kind::kStored;
  std::string not_saved;  // kRefused: the text the user reads
};

// The answer's search row is put off until chat:done has gone out: tokenizing and indexing a
// long answer took hundreds of milliseconds the user waited for. The partial-answer file goes
// right after the commit (a later kill would otherwise leave both) and stays when the store
// refused the answer, as the one copy of what the user read.
AnswerWrite store_answer(store::Store& store, std::string_view conv_id, std::string_view text,
                         std::string_view model, PartialAnswer* partial) {
  auto written = partial ? store::add_message_with_id(store, partial->answer_id(), conv_id,
                                                      store::Author::kAssistant, text, model, true)
                         : store::add_message_index_later(store, conv_id, store::Author::kAssistant,
                                                          text, model);
  if (written) {
    if (partial) partial->stored();
    return {};
  }
  // Deleted while its turn ran: there is nothing left to keep the answer in, nor to tell.
  if (conversation_gone(store, conv_id)) {
    log::info(kSessionLogTarget, kAnswerDroppedConversationGone,
              {log::text("conv_id", conv_id), log::text("error", written.error().display())});
    return {AnswerWrite::Kind::kConversationGone, {}};
  }
  warn_if_failed(written, kAnswerWriteFailed, conv_id);
  if (partial) partial->keep(text);
  return {AnswerWrite::Kind::kRefused, fmt::format(kAnswerNotSaved, written.error().display())};
}

}  // namespace

void handle_turn_result(ipc::AppHandle& app, const TurnServices& services, std::string_view conv_id,
                        const TurnRaceResult& result, const zor_core::agent::TurnState& turn_state,
                        const ReplyBuffer& reply, std::string_view model, PartialAnswer* partial) {
  store::Store& store = *services.store;
  using Kind = AnswerWrite::Kind;
  AnswerWrite answer;
  // A turn whose answer the store refused ends with that error, never as done: the user must
  // know that the conversation will not have it after a restart.
  if (const auto* outcome = std::get_if<TurnOutcome>(&result)) {
    if (zor_core::text::is_blank(outcome->text)) {
      emit_chat_error(app, services.settings, store, conv_id, kEmptyReplyMessage);
    } else if (answer = store_answer(store, conv_id, outcome->text, model, partial);
               answer.kind == Kind::kRefused) {
      emit_chat_error(app, services.settings, store, conv_id, answer.not_saved);
    } else if (answer.kind == Kind::kStored) {
      const store::UsageState usage = turn_usage_state(*outcome);
      store_turn_usage(store, conv_id, usage);
      notify_turn_done(app, services.settings, conv_id, usage);
    }
  } else if (const auto* error = std::get_if<AgentError>(&result)) {
    // What the user already read stays, as after a stop; the error row follows it.
    std::string message = provider_error_message(*error);
    const std::string streamed = reply.snapshot();
    if (!zor_core::text::is_blank(streamed)) {
      answer = store_answer(store, conv_id, streamed, model, partial);
      if (answer.kind == Kind::kRefused) message += "\n" + answer.not_saved;
    }
    if (answer.kind != Kind::kConversationGone) {
      emit_chat_error(app, services.settings, store, conv_id, message);
    }
  } else {
    const std::string streamed = reply.snapshot();
    if (!zor_core::text::is_blank(streamed)) {
      answer = store_answer(store, conv_id, streamed, model, partial);
    }
    if (answer.kind == Kind::kRefused) {
      emit_chat_error(app, services.settings, store, conv_id, answer.not_saved);
    } else if (answer.kind == Kind::kStored) {
      notify_turn_done(app, services.settings, conv_id, std::nullopt);
    }
  }
  // A conversation deleted while its turn ran ends as a stopped turn, with nothing written back.
  if (answer.kind == Kind::kConversationGone) {
    if (partial) partial->finish();
    notify_turn_done(app, services.settings, conv_id, std::nullopt);
    return;
  }

  auto facts = zor_core::agent::injected_skills_snapshot(turn_state);
  services.sessions.set_confirmed_facts(std::string(conv_id), std::move(facts));
  if (auto plan = zor_core::agent::plan_state_snapshot(turn_state)) {
    warn_if_failed(store::upsert_plan_state(store, conv_id, plan->goal, plan->steps, plan->done),
                   kPlanWriteFailed, conv_id);
  }
  if (auto issue = zor_core::agent::current_issue_snapshot(turn_state)) {
    warn_if_failed(store::set_current_issue(store, conv_id, issue->id), kIssueWriteFailed, conv_id);
  }
  warn_if_failed(store::write_pending_search_rows(store), kSearchRowWriteFailed, conv_id);
}

}  // namespace tarn_agent::session
