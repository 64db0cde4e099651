// The handover of a topic: the summary of a conversation's current issue (a one-round agent turn
// without tools, its reply stored as the issue's summary and announced as session:summary), and
// the follow-up conversation opened from that stored summary. Entry points: the commands
// summarise_session and next_session, and the session's HandoverHost (session/adapters).
//
// The summary agent has no tools at all (no built-in, custom or MCP tool, no host service), so
// tool calls the model makes anyway are refused, and a single attempt is made through a retry
// wrapper built for the call. Requests are whole, never streamed; no usage is recorded.
//
// Failures are HandoverErrors whose display texts are the page's: the store's display text
// unchanged, or the texts below. Nothing holds a lock while the model is asked. Thread-safe;
// callable from any thread.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "agent/host_traits.h"
#include "ipc/app_handle.h"
#include "ipc/replies.h"
#include "llm/types.h"
#include "store/db.h"
#include "store/error.h"
#include "store/issues.h"
#include "util/result.h"

namespace tarn_agent::session::handover {

inline constexpr std::string_view kNoCurrentIssueText =
    "この会話にはカレントissueがありません。話題が決まってから実行してください。";
inline constexpr std::string_view kNothingToSummariseText = "まだ要約できる発言がありません";
inline constexpr std::string_view kSummaryFailedText = "要約の生成に失敗しました: ";
// {} is the issue's title.
inline constexpr std::string_view kNoSummaryYetText =
    "話題「{}」にはまだ要約がありません。先に summarise を呼んでから引き継いでください。";
// The first message of a follow-up conversation: the old issue's title, then the summary.
// WARN when a failed opening cannot take back what it made.
inline constexpr std::string_view kHandoverNotTakenBack = "handover: a half-made row was left";
inline constexpr std::string_view kHandoverMessage = "前のセッションからの引き継ぎ（{}）\n\n{}";

// Why a summary or a follow-up failed: the conversation is not ready for it (the first three),
// or a request or a store step failed.
struct HandoverError {
  enum class Kind {
    kNoCurrentIssue,
    kNothingToSummarise,
    kNoSummaryYet,   // detail: the issue's title
    kSummaryFailed,  // detail: the turn's error text
    kStore,          // detail: the store's display text
  };
  Kind kind = Kind::kStore;
  std::string detail;

  static HandoverError no_current_issue() { return {Kind::kNoCurrentIssue, {}}; }
  static HandoverError nothing_to_summarise() { return {Kind::kNothingToSummarise, {}}; }
  static HandoverError no_summary_yet(std::string title) {
    return {Kind::kNoSummaryYet, std::move(title)};
  }
  static HandoverError summary_failed(std::string turn_error) {
    return {Kind::kSummaryFailed, std::move(turn_error)};
  }
  static HandoverError store(const zor_core::store::StoreError& error) {
    return {Kind::kStore, error.display()};
  }
  std::string display() const;
  bool operator==(const HandoverError&) const = default;
};
template <typename T>
using HandoverResult = zor_core::Result<T, HandoverError>;

// The summary, or the failure text for the agent (a distinct type, so that the two cannot be
// confused).
using TextResult = zor_core::Result<std::string, zor_core::agent::ErrorText>;

// The conversation's current issue; none is no_current_issue().
HandoverResult<zor_core::store::Issue> require_current_issue(zor_core::store::Store& store,
                                                             std::string_view conv_id);

// session:summary {conv_id, issue_id, summary}; a failed emission is ignored.
void emit_session_summary(ipc::AppHandle& app, std::string_view conv_id, std::string_view issue_id,
                          std::string_view summary);

// Summarises the current issue through `client` (wrapped for one attempt), stores the trimmed
// reply as the issue's summary, emits session:summary and returns the summary. No messages:
// kNothingToSummariseText without a request. A failed turn: kSummaryFailedText and the turn's
// error.
HandoverResult<std::string> summarise_for_handover(
    ipc::AppHandle& app, zor_core::store::Store& store,
    std::shared_ptr<const zor_core::llm::LlmClient> client, std::string_view conv_id,
    std::stop_token stop = {});

// The same for the session's agent (HandoverHost::request_summary), a failure as its text.
TextResult summarise_for_host(ipc::AppHandle& app, zor_core::store::Store& store,
                              std::shared_ptr<const zor_core::llm::LlmClient> client,
                              std::string_view conv_id, std::stop_token stop);

// A new conversation continuing the old one (same project, forked_from set) with a new current
// issue carrying the stored summary of the old current issue, and the summary as its one
// assistant message. A store failure after the new conversation was inserted deletes what this
// call made and returns the original store error.
HandoverResult<ipc::HandoverSummary> open_handover_session(zor_core::store::Store& store,
                                                           std::string_view old_conv_id);

}  // namespace tarn_agent::session::handover
