// The tail of a turn: once the agent's turn and its cancellation have a winner, decide what the
// conversation keeps (the answer, or the streamed text of a cancelled or failed turn), tell the
// page (chat:done or chat:error, through turn_outcome.h), then write back what the turn state
// holds: its confirmed facts (the injected skills, in memory per conversation), its plan and its
// current issue, and last the answer's search row (put off so that chat:done is not kept
// waiting). A store write that fails is logged at WARN (fields conv_id, error); when it is the
// answer's, the turn ends with chat:error kAnswerNotSaved in place of chat:done (after a provider
// error, that text is a second line of the error). An answer refused because its conversation was
// deleted while the turn ran is no error: logged at INFO (kAnswerDroppedConversationGone), the
// turn ends as a stopped one (chat:done without usage) and writes nothing back. The turn's
// partial-answer file goes right after the answer is stored and stays when the store refused it
// (partial_answer.h). Runs on the session's thread after the turn has returned.
#pragma once

#include <string_view>
#include <variant>

#include "agent/agent_error.h"
#include "agent/turn.h"
#include "agent/turn_state.h"
#include "ipc/app_handle.h"
#include "session/event_sinks.h"
#include "session/partial_answer.h"
#include "session/turn_services.h"
#include "store/db.h"
#include "store/usage.h"

namespace tarn_agent::session {

inline constexpr std::string_view kAnswerWriteFailed = "assistant message write failed";
inline constexpr std::string_view kAnswerDroppedConversationGone =
    "answer dropped: its conversation was deleted during the turn";
// What the user reads when the answer (or the text streamed before a stop or a failure) could
// not be stored; {} is the store error's text.
inline constexpr std::string_view kAnswerNotSaved = "応答を保存できませんでした: {}";
inline constexpr std::string_view kPlanWriteFailed = "plan write-back failed";
inline constexpr std::string_view kIssueWriteFailed = "current issue write-back failed";
inline constexpr std::string_view kSearchRowWriteFailed = "answer search row write failed";

struct TurnCancelled {};
using TurnRaceResult =
    std::variant<zor_core::agent::TurnOutcome, zor_core::agent::AgentError, TurnCancelled>;

// The stored counters: the final request's, with the first request's prompt count as baseline.
zor_core::store::UsageState turn_usage_state(const zor_core::agent::TurnOutcome& outcome);

// `model` is the session client's model name, stored with every assistant message written.
// The answer goes to services.store (under partial's answer id when there is one), the confirmed
// facts to services.sessions.
void handle_turn_result(ipc::AppHandle& app, const TurnServices& services, std::string_view conv_id,
                        const TurnRaceResult& result, const zor_core::agent::TurnState& turn_state,
                        const ReplyBuffer& reply, std::string_view model,
                        PartialAnswer* partial = nullptr);

}  // namespace tarn_agent::session
