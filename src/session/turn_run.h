// One turn of a session: gather the conversation's history and surroundings, build the agent
// with the host adapters, run its turn against the turn's stop token, and hand the result to
// handle_turn_result. Returns nothing: every outcome is reported to the page inside. Runs on the
// session's thread.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "infra/settings/local_settings.h"
#include "session/session.h"

namespace tarn_agent::session {

inline constexpr uint32_t kDefaultMaxRounds = 50;
inline constexpr uint32_t kSessionSubagentDepth = 1;
inline constexpr std::string_view kTitleNotSaved = "provisional title write failed";

// The instruction text from the working folder's display text, the project and the setting
// system_instruction.
std::string turn_instruction(std::string_view cwd,
                             const std::optional<zor_core::store::Project>& project,
                             std::string_view system_instruction);

void run_session_turn(const SessionContext& context, const TurnRequest& request,
                      std::stop_token stop);

}  // namespace tarn_agent::session
