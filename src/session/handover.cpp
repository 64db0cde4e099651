/*
 * Has a model summarise a conversation's current issue and, in a separate call, opens a follow-up
 * conversation from the result. Both paths begin with require_current_issue and return the first
 * failure as a HandoverError. The two summarise entry points share one routine that reads the
 * store, runs the agent turn, stores the reply and only then emits it. open_handover_session asks
 * no model: it reads the summary back from the stored issue, so one has to be stored first.
 */
#include "session/handover.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "agent/core.h"
#include "agent/handover_text.h"
#include "agent/turn.h"
#include "ipc/event_payloads.h"
#include "llm/retry.h"
#include "store/conversations.h"
#include "store/messages.h"
#include "store/plan.h"
#include "store/tool_events.h"
#include "util/log.h"

namespace tarn_agent::session::handover {

namespace store = zor_core::store;
namespace llm = zor_core::llm;
namespace agent = zor_core::agent;

namespace {

constexpr std::string_view kTarget = "tarn_agent::session";

// Returns nothing on purpose: a failed deletion is only logged, so it cannot replace the error
// that started the undo.
void warn_not_taken_back(std::string_view what, std::string_view id,
                         const store::StoreError& error) {
  namespace log = zor_core::log;
  log::warn(kTarget, kHandoverNotTakenBack,
            {log::text("row", what), log::text("id", id), log::text("error", error.display())});
}

// Any author other than kUser takes the assistant role, and only the text is carried over.
llm::ChatMessage chat_message(const store::Message& message) {
  llm::ChatMessage out;
  out.role = message.author == store::Author::kUser ? llm::Role::kUser : llm::Role::kAssistant;
  out.content = message.text;
  return out;
}

// The summary agent: one round, tools off, a sub-agent, and no tool of any kind to run.
agent::AgentCore summary_agent(store::Store& store, const llm::LlmClient& client) {
  agent::AgentConfig config;
  config.max_rounds = 1;
  config.tools_enabled = false;
  config.is_subagent = true;
  return agent::agent_core_new(store, client).with_config(config).with_all_builtins_cleared();
}

// The issue, messages, plan and events are read before the model is asked, so a failure in any of
// them costs no request. The issue's summary is replaced only after a non-blank reply, so a failed
// turn leaves the earlier one in place.
HandoverResult<std::string> summarise(ipc::AppHandle& app, store::Store& store,
                                      std::shared_ptr<const llm::LlmClient> client,
                                      std::string_view conv_id, std::stop_token stop) {
  TRY(store::Issue issue, require_current_issue(store, conv_id));
  auto messages = store::messages_of(store, conv_id);
  if (!messages) return HandoverError::store(messages.error());
  if (messages->empty()) return HandoverError::nothing_to_summarise();
  auto plan = store::plan_state_of(store, conv_id);
  if (!plan) return HandoverError::store(plan.error());
  auto events = store::plan_issue_events(store, conv_id);
  if (!events) return HandoverError::store(events.error());

  std::vector<llm::ChatMessage> chat;
  chat.reserve(messages->size());
  for (const store::Message& message : *messages) chat.push_back(chat_message(message));
  agent::HandoverInput input;
  input.title = issue.title;
  if (*plan) {
    const store::PlanState& state = **plan;
    input.goal = state.goal;
    for (size_t i = 0; i < state.steps.size(); ++i) {
      // `done` may be shorter than `steps`, and a step without an entry counts as not done: three
      // steps with done = {true} go in as true, false, false.
      input.steps.push_back({state.steps[i], i < state.done.size() && state.done[i]});
    }
  }
  for (const store::PlanIssueEvent& event : *events) {
    input.transitions.push_back({event.name, event.args});
  }
  input.messages = chat;
  const std::string text = agent::build_handover_text(input);

  // Made per call: its breaker starts closed and nothing is retried.
  const llm::RetryingClient retrying(std::move(client), llm::RetryPolicy::single_attempt());
  // The agent is built from a reference to `retrying`, which is declared first so that it is
  // destroyed after `core`.
  const agent::AgentCore core = summary_agent(store, retrying);
  agent::TurnState turn_state = agent::turn_state_new(core);
  auto outcome = agent::run_turn_whole(core, turn_state, {}, text, stop);
  if (!outcome) return HandoverError::summary_failed(outcome.error().display());
  std::string summary = agent::trimmed_text(outcome->text);
  // A closing reply of white space only would leave the issue without a summary.
  if (summary.empty()) {
    return HandoverError::summary_failed(agent::AgentError::empty_response(std::nullopt).display());
  }

  // Storing comes before the event, so a failed write announces nothing. The id is the one read at
  // the start: if the conversation's current issue changes during the turn, the summary still goes
  // to the issue it describes.
  if (auto stored = store::set_issue_summary(store, issue.id, summary, std::nullopt); !stored) {
    return HandoverError::store(stored.error());
  }
  emit_session_summary(app, conv_id, issue.id, summary);
  return summary;
}

}  // namespace

// `detail` fills the placeholder for kNoSummaryYet, follows the fixed text for kSummaryFailed and
// is the whole text for kStore.
std::string HandoverError::display() const {
  switch (kind) {
    case Kind::kNoCurrentIssue:
      return std::string(kNoCurrentIssueText);
    case Kind::kNothingToSummarise:
      return std::string(kNothingToSummariseText);
    case Kind::kNoSummaryYet:
      return fmt::format(fmt::runtime(kNoSummaryYetText), detail);
    case Kind::kSummaryFailed:
      return std::string(kSummaryFailedText) + detail;
    case Kind::kStore:
      break;
  }
  return detail;
}

// There are two layers to check: the outer result fails on a store error, while the inner optional
// is empty when the conversation has no current issue.
HandoverResult<store::Issue> require_current_issue(store::Store& store, std::string_view conv_id) {
  auto issue = store::current_issue_of(store, conv_id);
  if (!issue) return HandoverError::store(issue.error());
  if (!*issue) return HandoverError::no_current_issue();
  return std::move(**issue);
}

void emit_session_summary(ipc::AppHandle& app, std::string_view conv_id, std::string_view issue_id,
                          std::string_view summary) {
  ipc::emit_payload(
      app, ipc::kSessionSummaryEvent,
      ipc::SummaryPayload{std::string(conv_id), std::string(issue_id), std::string(summary)});
}

HandoverResult<std::string> summarise_for_handover(ipc::AppHandle& app, store::Store& store,
                                                   std::shared_ptr<const llm::LlmClient> client,
                                                   std::string_view conv_id, std::stop_token stop) {
  return summarise(app, store, std::move(client), conv_id, stop);
}

// The failure's kind is dropped here and only its display text is passed on.
TextResult summarise_for_host(ipc::AppHandle& app, store::Store& store,
                              std::shared_ptr<const llm::LlmClient> client,
                              std::string_view conv_id, std::stop_token stop) {
  auto summary = summarise(app, store, std::move(client), conv_id, stop);
  if (!summary) return agent::ErrorText{summary.error().display()};
  return std::move(summary).value();
}

// Everything that can be checked or read comes before the first insert, so those failures need no
// undo. After the conversation is inserted, each failing step must return through `undo`.
HandoverResult<ipc::HandoverSummary> open_handover_session(store::Store& store,
                                                           std::string_view old_conv_id) {
  TRY(store::Issue issue, require_current_issue(store, old_conv_id));
  // Trimming first makes a stored summary of white space only count as missing.
  std::string summary = agent::trimmed_text(issue.summary);
  if (summary.empty()) return HandoverError::no_summary_yet(issue.title);
  auto old_conv = store::conversation_by_id(store, old_conv_id);
  if (!old_conv) return HandoverError::store(old_conv.error());
  auto conv = store::insert_conversation(store, issue.title, old_conv->project_id);
  if (!conv) return HandoverError::store(conv.error());

  // Without a transaction around the steps, a failure takes back what this call made.
  std::optional<std::string> new_issue_id;
  // What cannot be taken back stays as a stray conversation or issue: the WARN line names it,
  // and the caller still gets the first failure.
  auto undo = [&](const store::StoreError& error) -> HandoverError {
    // The two deletions are independent: the issue's is tried even when the conversation's has
    // failed.
    auto conv_gone = store::delete_conversation_cascade(store, conv->id);
    if (!conv_gone) warn_not_taken_back("conversation", conv->id, conv_gone.error());
    if (new_issue_id) {
      auto issue_gone = store::delete_issue_cascade(store, *new_issue_id);
      if (!issue_gone) warn_not_taken_back("issue", *new_issue_id, issue_gone.error());
    }
    return HandoverError::store(error);
  };
  auto made = store::insert_issue(store, issue.title, std::nullopt);
  if (!made) return undo(made.error());
  // Set as soon as the issue exists, so that every later undo deletes it too. If insert_issue
  // itself fails, this is still empty and only the conversation is deleted; if set_forked_from
  // fails, both are.
  new_issue_id = made->id;
  if (auto done = store::set_issue_summary(store, made->id, summary, std::nullopt); !done) {
    return undo(done.error());
  }
  if (auto done = store::set_current_issue(store, conv->id, made->id); !done) {
    return undo(done.error());
  }
  if (auto done = store::set_forked_from(store, conv->id, old_conv_id); !done) {
    return undo(done.error());
  }
  if (auto done = store::add_plain_message(
          store, conv->id, store::Author::kAssistant,
          fmt::format(fmt::runtime(kHandoverMessage), issue.title, summary));
      !done) {
    return undo(done.error());
  }
  // `summary` is moved only here, after its last use in the message above.
  return ipc::HandoverSummary{conv->id, made->id, made->title, old_conv->project_id,
                              std::move(summary)};
}

}  // namespace tarn_agent::session::handover
