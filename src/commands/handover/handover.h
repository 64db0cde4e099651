// The commands summarise_session and next_session: the handover of a topic (session/handover.h)
// for the conversation the page names, with the client the settings build. A conversation not
// ready for a handover (no current issue, nothing said, no summary yet) is a refusal; a failed
// request or store step is a fault.
#pragma once

#include "commands/command.h"
#include "session/handover.h"

namespace tarn_agent::commands::handover {

// The handover's failure as the page receives it: not ready is a refusal, the rest a fault.
CommandError handover_failure(const session::handover::HandoverError& error);

Reply<std::string> summarise_session(const CommandContext& context, zor_core::store::Store& db,
                                     app::ModelConnection& model, const ConvIdArgs& args);
Reply<ipc::HandoverSummary> next_session(const CommandContext& context, zor_core::store::Store& db,
                                         app::ModelConnection& model, const ConvIdArgs& args);

}  // namespace tarn_agent::commands::handover
