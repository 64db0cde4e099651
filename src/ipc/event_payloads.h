// The JSON forms of the events the application sends the page on its own initiative. Record
// payloads are written with their keys in the order of their fields; object payloads are
// nlohmann::json objects, so their keys come out in ascending byte order. Every writer goes
// through json::write_compact: compact, raw UTF-8, standard escapes only, absent values null
// with their key kept. Writers cannot fail, keep no state and are safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/settings/settings.h"
#include "ipc/app_handle.h"
#include "store/usage.h"
#include "util/result.h"

namespace tarn_agent::ipc {

inline constexpr std::string_view kChatTokenEvent = "chat:token";
inline constexpr std::string_view kChatToolEvent = "chat:tool";
inline constexpr std::string_view kToolOutputEvent = "tool:output";
inline constexpr std::string_view kChatDoneEvent = "chat:done";
inline constexpr std::string_view kChatErrorEvent = "chat:error";
inline constexpr std::string_view kToolApprovalEvent = "tool:approval";
inline constexpr std::string_view kSessionAcceptedEvent = "session:accepted";
inline constexpr std::string_view kSessionCwdEvent = "session:cwd";
inline constexpr std::string_view kSessionPlanEvent = "session:plan";
inline constexpr std::string_view kSessionStepCheckedEvent = "session:step_checked";
inline constexpr std::string_view kSessionIssueEvent = "session:issue";
inline constexpr std::string_view kSessionSummaryEvent = "session:summary";
inline constexpr std::string_view kSessionHandoverEvent = "session:handover";
inline constexpr std::string_view kSettingsUpdatedEvent = "settings:updated";
inline constexpr std::string_view kRuntimeInstallEvent = "runtime:install";
inline constexpr std::string_view kLogLineEvent = "log:line";

inline constexpr std::string_view kPhaseStart = "start";
inline constexpr std::string_view kPhaseEnd = "end";

struct ChatTokenPayload {
  std::string conv_id;
  std::string delta;
};
struct ChatToolPayload {
  std::string conv_id;
  std::string id;
  std::string name;
  std::string args;
  std::string phase;  // kPhaseStart or kPhaseEnd
};
struct ToolOutputPayload {
  std::string conv_id;
  std::string id;
  std::string chunk;
};
struct ChatDonePayload {
  std::string conv_id;
  std::optional<zor_core::store::UsageState> usage;  // absent after a cancelled turn
  std::string model;                                 // the model that answered
};
struct ChatErrorPayload {
  std::string conv_id;
  std::string message;
};
struct ToolApprovalPayload {
  std::string conv_id;
  std::string call_id;  // the key respond_tool_approval is answered under
  std::string name;
  std::string args;
};
struct SessionAcceptedPayload {
  std::string conv_id;
};
struct SessionCwdPayload {
  std::string conv_id;
  std::optional<std::string> cwd;
};
struct LogLinePayload {
  std::string line;
};

// One writer per record: appends the compact object to `out`.
void write_payload(std::string& out, const ChatTokenPayload& payload);
void write_payload(std::string& out, const ChatToolPayload& payload);
void write_payload(std::string& out, const ToolOutputPayload& payload);
void write_payload(std::string& out, const ChatDonePayload& payload);
void write_payload(std::string& out, const zor_core::store::UsageState& usage);
void write_payload(std::string& out, const ChatErrorPayload& payload);
void write_payload(std::string& out, const ToolApprovalPayload& payload);
void write_payload(std::string& out, const SessionAcceptedPayload& payload);
void write_payload(std::string& out, const SessionCwdPayload& payload);
void write_payload(std::string& out, const LogLinePayload& payload);

// The record as a value, keys in field order (UsageState also serves get_usage_state).
nlohmann::ordered_json usage_state_value(const zor_core::store::UsageState& usage);

template <typename Payload>
std::string payload_text(const Payload& payload) {
  std::string out;
  write_payload(out, payload);
  return out;
}

// The object payloads.
nlohmann::json plan_payload(std::string_view conv_id, std::string_view goal,
                            const std::vector<std::string>& steps);
nlohmann::json step_checked_payload(std::string_view conv_id, std::uint64_t index);
nlohmann::json issue_payload(std::string_view conv_id, std::string_view id, std::string_view title);
nlohmann::json summary_payload(std::string_view conv_id, std::string_view issue_id,
                               std::string_view summary);
nlohmann::json handover_payload(std::string_view conv_id, std::string_view from_conv_id,
                                std::string_view issue_id, std::string_view issue_title,
                                const std::optional<std::string>& project_id);
// settings:updated: the whole global record in the codec's compact form.
std::string settings_updated_payload(const infra::settings::Settings& settings);

// Every character a letter, a digit, '-', '/', ':' or '_' (and at least one).
bool is_valid_event_name(std::string_view name);

// The emitter: refuses a bad name ("invalid event name: {name}") before anything is sent, else
// hands the text to the application handle. Callers drop the error.
zor_core::Result<void, std::string> emit_event(AppHandle& app, std::string_view name,
                                               std::string payload_json);
template <typename Payload>
zor_core::Result<void, std::string> emit_payload(AppHandle& app, std::string_view name,
                                                 const Payload& payload) {
  return emit_event(app, name, payload_text(payload));
}
zor_core::Result<void, std::string> emit_object(AppHandle& app, std::string_view name,
                                                const nlohmann::json& payload);

}  // namespace tarn_agent::ipc
