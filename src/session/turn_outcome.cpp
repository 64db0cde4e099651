#include "session/turn_outcome.h"

#include "app/global_settings.h"
#include "ipc/event_payloads.h"
#include "session/turn_context.h"
#include "store/tool_events.h"
#include "util/log.h"

namespace tarn_agent::session {

namespace log = zor_core::log;
using zor_core::agent::AgentError;
using zor_core::llm::LlmError;

void show_notification(ipc::AppHandle& app, app::GlobalSettings& settings, std::string_view title,
                       std::string_view body) {
  const bool enabled = settings.current.with([](const auto& s) { return s.notifications_enabled; });
  if (!enabled) return;
  (void)app.show_desktop_notification(title, body);
}

void notify_turn_done(ipc::AppHandle& app, app::GlobalSettings& settings, std::string_view conv_id,
                      const std::optional<zor_core::store::UsageState>& usage,
                      std::string_view model) {
  show_notification(app, settings, kNotifyTitle, kTurnDoneBody);
  app.play_sound(ipc::SoundCue::TurnEnd);
  (void)ipc::emit_payload(app, ipc::kChatDoneEvent,
                          ipc::ChatDonePayload{std::string(conv_id), usage, std::string(model)});
}

void emit_chat_error(ipc::AppHandle& app, app::GlobalSettings& settings,
                     zor_core::store::Store& store, std::string_view conv_id,
                     std::string_view message) {
  log::error(kSessionLogTarget, message, {log::text("conv_id", conv_id)});
  (void)zor_core::store::insert_error_event(store, conv_id, message);
  show_notification(app, settings, kNotifyErrorTitle, message);
  (void)ipc::emit_payload(app, ipc::kChatErrorEvent,
                          ipc::ChatErrorPayload{std::string(conv_id), std::string(message)});
}

void store_turn_usage(zor_core::store::Store& store, std::string_view conv_id,
                      const zor_core::store::UsageState& usage) {
  auto written = zor_core::store::upsert_usage_state(store, conv_id, usage);
  if (!written) {
    log::warn(kSessionLogTarget, kUsageNotSaved, {log::text("error", written.error().display())});
  }
}

std::string provider_error_message(const AgentError& error) {
  if (error.kind == AgentError::Kind::kLlm) {
    if (error.llm.kind == LlmError::Kind::kHttp && error.llm.status == 500)
      return std::string(kHttp500Advice);
    if (error.llm.kind == LlmError::Kind::kEmptyResponse) return std::string(kEmptyReplyMessage);
  }
  if (error.kind == AgentError::Kind::kEmptyResponse)
    return error.display() + "\n" + std::string(kEmptyResponseAdvice);
  if (error.kind == AgentError::Kind::kTruncated)
    return error.display() + "\n" + std::string(kTruncatedAdvice);
  return error.display();
}

}  // namespace tarn_agent::session
