/*
 * Carries the end of a turn to the log, the store, the desktop and the page, and words a failed
 * turn's error for the user. The wording is separate from the sending: provider_error_message only
 * builds text, which a caller can extend before passing it to emit_chat_error. Both the done path
 * and the error path send their page event last, after the other steps have been tried.
 */
#include "session/turn_outcome.h"

#include "app/global_settings.h"
#include "ipc/event_payloads.h"
#include "session/turn_context.h"
#include "store/tool_events.h"
#include "util/json/text_reader.h"
#include "util/log.h"
#include "util/text.h"

namespace tarn_agent::session {

namespace log = zor_core::log;
using zor_core::agent::AgentError;
using zor_core::llm::LlmError;

void show_notification(ipc::AppHandle& app, app::GlobalSettings& settings, std::string_view title,
                       std::string_view body) {
  // Copies the flag out, so the settings lock is not held during the notification call.
  const bool enabled = settings.read([](const auto& s) { return s.notifications_enabled; });
  if (!enabled) return;
  // Best effort, like every step here: no notification service changes nothing about the turn.
  (void)app.show_desktop_notification(title, body);
}

void notify_turn_done(ipc::AppHandle& app, app::GlobalSettings& settings, std::string_view conv_id,
                      const std::optional<zor_core::store::UsageState>& usage) {
  show_notification(app, settings, kNotifyTitle, kTurnDoneBody);
  app.play_sound(ipc::SoundCue::TurnEnd);
  // usage is absent when the turn has no outcome to take it from, as after a stop.
  ipc::emit_payload(app, ipc::kChatDoneEvent, ipc::ChatDonePayload{std::string(conv_id), usage});
}

void emit_chat_error(ipc::AppHandle& app, app::GlobalSettings& settings,
                     zor_core::store::Store& store, std::string_view conv_id,
                     std::string_view message) {
  log::error(kSessionLogTarget, message, {log::text("conv_id", conv_id)});
  // Written before the event goes out, so a page that reads the conversation on chat:error can
  // find the row.
  if (auto written = zor_core::store::insert_error_event(store, conv_id, message); !written) {
    log::warn(kSessionLogTarget, kErrorRowNotSaved,
              {log::text("conv_id", conv_id), log::text("error", written.error().display())});
  }
  show_notification(app, settings, kNotifyErrorTitle, message);
  ipc::emit_payload(app, ipc::kChatErrorEvent,
                    ipc::ChatErrorPayload{std::string(conv_id), std::string(message)});
}

void store_turn_usage(zor_core::store::Store& store, std::string_view conv_id,
                      const zor_core::store::UsageState& usage) {
  auto written = zor_core::store::upsert_usage_state(store, conv_id, usage);
  if (!written) {
    log::warn(kSessionLogTarget, kUsageNotSaved, {log::text("error", written.error().display())});
  }
}

namespace {

// Counted in characters, not bytes.
constexpr size_t kProviderDetailChars = 300;

// What the provider said, for the user: the message of an OpenAI-shaped error body, else the
// body's first line that is not blank; cut, with control characters left out.
std::string provider_detail(std::string_view body) {
  std::string said;
  // A body that does not parse or has another shape leaves said empty and falls through to the
  // line search; {"error":"x"} is therefore shown as its raw first line.
  if (auto parsed = zor_core::json::parse_value(body); parsed && parsed->is_object()) {
    auto error = parsed->find("error");
    if (error != parsed->end() && error->is_object()) {
      auto message = error->find("message");
      if (message != error->end() && message->is_string()) said = message->get<std::string>();
    }
  }
  if (said.empty()) {
    std::string_view rest = body;
    // Each pass drops one line, so it ends at the first line with text or when the body runs out:
    // "\n  \nBad gateway\nx" gives "Bad gateway".
    while (!rest.empty() && said.empty()) {
      const size_t end = rest.find('\n');
      said = std::string(zor_core::text::trim(rest.substr(0, end)));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  std::string clean;
  for (char32_t c : zor_core::text::to_u32(zor_core::text::lossy_utf8(said))) {
    // Control characters become spaces, so a line break inside a JSON message cannot split the
    // detail over several lines.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) c = U' ';
    zor_core::text::append_utf8(clean, c);
  }
  const std::string_view cut = zor_core::text::take_chars(clean, kProviderDetailChars);
  // The cut is shorter only when something was dropped, so exactly 300 characters stay as they are
  // and 301 become 300 plus the ellipsis.
  return cut.size() < clean.size() ? std::string(cut) + "…" : clean;
}

}  // namespace

std::string provider_error_message(const AgentError& error) {
  if (error.kind == AgentError::Kind::kLlm) {
    // Only status 500 gets the advice and the provider's own words; a 502, for example, falls
    // through to the plain display text at the end.
    if (error.llm.kind == LlmError::Kind::kHttp && error.llm.status == 500) {
      const std::string detail = provider_detail(error.llm.text);
      return detail.empty() ? std::string(kHttp500Advice)
                            : std::string(kHttp500Advice) + "\n" + detail;
    }
    // Replaces the error text entirely, unlike the agent's own empty-response kind below, which
    // keeps its text and adds advice.
    if (error.llm.kind == LlmError::Kind::kEmptyResponse) return std::string(kEmptyReplyMessage);
  }
  if (error.kind == AgentError::Kind::kEmptyResponse)
    return error.display() + "\n" + std::string(kEmptyResponseAdvice);
  if (error.kind == AgentError::Kind::kTruncated)
    return error.display() + "\n" + std::string(kTruncatedAdvice);
  return error.display();
}

}  // namespace tarn_agent::session
