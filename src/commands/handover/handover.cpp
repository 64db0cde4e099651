#include "commands/handover/handover.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/chat_client.h"
#include "ipc/replies.h"
#include "session/handover.h"
#include "util/json_write.h"

namespace tarn_agent::commands::handover {

namespace store = zor_core::store;
using main::BodyResult;
using main::CommandArgs;
using main::CommandContext;
using main::ReplyJson;
using session::handover::open_handover_session;
using session::handover::summarise_for_handover;

BodyResult summarise_session(const CommandContext& context, CommandArgs& args) {
  auto client = app::llm_client(*context.state);
  if (!client) return std::string(app::kMissingApiKey);
  auto summary = summarise_for_handover(context.app, *context.state->store, std::move(client),
                                        args.text("convId"));
  if (!summary) return std::move(summary).error().text;
  return ReplyJson{zor_core::json::write_compact(nlohmann::json(*summary))};
}

BodyResult next_session(const CommandContext& context, CommandArgs& args) {
  auto client = app::llm_client(*context.state);
  if (!client) return std::string(app::kMissingApiKey);
  const std::string& conv_id = args.text("convId");
  store::Store& db = *context.state->store;
  // The follow-up is built from the summary as stored on the issue.
  if (auto summary = summarise_for_handover(context.app, db, std::move(client), conv_id);
      !summary) {
    return std::move(summary).error().text;
  }
  TRY(ipc::HandoverSummary opened, open_handover_session(db, conv_id));
  return ReplyJson{ipc::reply_text(opened)};
}

}  // namespace tarn_agent::commands::handover
