/*
 * Both commands build the model client first and refuse when the settings give none, then have the
 * conversation summarised for the handover. summarise_session replies with that text; next_session
 * drops it and opens the follow-up session for the same conversation. Errors of either step go
 * through handover_failure, which sorts them into refusals and faults.
 */
#include "commands/handover/handover.h"

#include <string>
#include <utility>

#include "app/chat_client.h"
#include "program/app_state.h"
#include "session/handover.h"

namespace tarn_agent::commands::handover {

namespace store = zor_core::store;
using session::handover::open_handover_session;
using session::handover::summarise_for_handover;

CommandError handover_failure(const session::handover::HandoverError& error) {
  using Kind = session::handover::HandoverError::Kind;
  switch (error.kind) {
    case Kind::kNoCurrentIssue:
    case Kind::kNothingToSummarise:
    case Kind::kNoSummaryYet:
      return refused(error);
    // Listed without a default label, so a compiler that checks switches can point out a Kind
    // added later; these two leave the switch for the fault below.
    case Kind::kSummaryFailed:
    case Kind::kStore:
      break;
  }
  return fault(error);
}

Reply<std::string> summarise_session(const CommandContext& context, zor_core::store::Store& db,
                                     app::ModelConnection& model, const ConvIdArgs& args) {
  auto client = app::llm_client(model);
  if (!client) return refused(std::string(app::kMissingApiKey));
  auto summary = summarise_for_handover(context.app, db, std::move(client), args.conv_id);
  if (!summary) return handover_failure(summary.error());
  return Reply<std::string>::text(std::move(*summary));
}

Reply<ipc::HandoverSummary> next_session(const CommandContext& context, zor_core::store::Store& db,
                                         app::ModelConnection& model, const ConvIdArgs& args) {
  auto client = app::llm_client(model);
  if (!client) return refused(std::string(app::kMissingApiKey));
  const std::string& conv_id = args.conv_id;
  // The follow-up is built from the summary as stored on the issue.
  if (auto summary = summarise_for_handover(context.app, db, std::move(client), conv_id);
      !summary) {
    // Returning here keeps open_handover_session from running after a failed summary, when the
    // issue may hold none or an older one.
    return handover_failure(summary.error());
  }
  auto opened = open_handover_session(db, conv_id);
  if (!opened) return handover_failure(opened.error());
  return *opened;
}

}  // namespace tarn_agent::commands::handover
