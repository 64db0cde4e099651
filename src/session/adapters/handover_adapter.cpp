/*
 * Lets the agent hand a conversation over to a new session: one call gets the summary, the other
 * opens the session and announces it to the page.
 */
#include "session/adapters/handover_adapter.h"

#include <fmt/format.h>

#include "ipc/event_payloads.h"
#include "session/handover.h"

namespace tarn_agent::session {

namespace agent = zor_core::agent;

agent::TextOrError HandoverAdapter::request_summary(std::stop_token stop) {
  return handover::summarise_for_host(*app_, *store_, client_, conv_id_, stop);
}

agent::TextOrError HandoverAdapter::hand_over(std::stop_token) {
  auto opened = handover::open_handover_session(*store_, conv_id_);
  if (!opened) return agent::ErrorText{opened.error().display()};
  // Sent only once the session is open; the new conversation's id comes first, then the old one's.
  ipc::emit_payload(*app_, ipc::kSessionHandoverEvent,
                    ipc::HandoverPayload{opened->conv_id, conv_id_, opened->issue_id,
                                         opened->issue_title, opened->project_id});
  return fmt::format(fmt::runtime(kHandedOver), opened->issue_title);
}

}  // namespace tarn_agent::session
