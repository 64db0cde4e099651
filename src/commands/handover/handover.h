// The commands summarise_session and next_session: the handover of a topic (session/handover.h)
// for the conversation the page names, with the client the settings build.
#pragma once

#include "main/command_table.h"

namespace tarn_agent::commands::handover {

main::BodyResult summarise_session(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult next_session(const main::CommandContext& context, main::CommandArgs& args);

}  // namespace tarn_agent::commands::handover
