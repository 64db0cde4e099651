// The JSON forms of the events the application sends the page on its own initiative: one record
// table per payload (util/json/record.h), written by the tables' one writer: compact, raw UTF-8,
// standard escapes only, absent values null with their key kept. The chat and tool payloads
// keep their keys in field order; the session payloads of the plan, the issue, the summary and
// the handover have theirs in ascending byte order. settings:updated carries the settings
// codec's own compact form. Writers cannot fail, keep no state and are safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/settings/settings.h"
#include "ipc/app_handle.h"
#include "ipc/replies.h"
#include "store/usage.h"
#include "util/json/record.h"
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
inline constexpr std::string_view kSessionContextCutEvent = "session:context_cut";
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
// A request of the turn left older messages out to fit the model (once a turn, and again when a
// provider's refusal led to a cut).
struct ContextCutPayload {
  std::string conv_id;
  std::uint64_t left_out = 0;
  bool after_refusal = false;
  std::optional<std::uint64_t> window;  // the window the cut worked to, when one is known
};
struct LogLinePayload {
  std::string line;
};

// The object payloads of the session's tools (keys in byte order).
struct PlanPayload {
  std::string conv_id;
  std::string goal;
  std::vector<std::string> steps;
};
struct StepCheckedPayload {
  std::string conv_id;
  std::uint64_t index = 0;
};
struct IssuePayload {
  std::string conv_id;
  std::string id;
  std::string title;
};
struct SummaryPayload {
  std::string conv_id;
  std::string issue_id;
  std::string summary;
};
struct HandoverPayload {
  std::string conv_id;
  std::string from_conv_id;
  std::string issue_id;
  std::string issue_title;
  std::optional<std::string> project_id;
};

const zor_core::json::Record<ChatTokenPayload>& json_record(const ChatTokenPayload*);
const zor_core::json::Record<ChatToolPayload>& json_record(const ChatToolPayload*);
const zor_core::json::Record<ToolOutputPayload>& json_record(const ToolOutputPayload*);
const zor_core::json::Record<ChatDonePayload>& json_record(const ChatDonePayload*);
const zor_core::json::Record<ChatErrorPayload>& json_record(const ChatErrorPayload*);
const zor_core::json::Record<ToolApprovalPayload>& json_record(const ToolApprovalPayload*);
const zor_core::json::Record<SessionAcceptedPayload>& json_record(const SessionAcceptedPayload*);
const zor_core::json::Record<SessionCwdPayload>& json_record(const SessionCwdPayload*);
const zor_core::json::Record<ContextCutPayload>& json_record(const ContextCutPayload*);
const zor_core::json::Record<LogLinePayload>& json_record(const LogLinePayload*);
const zor_core::json::Record<PlanPayload>& json_record(const PlanPayload*);
const zor_core::json::Record<StepCheckedPayload>& json_record(const StepCheckedPayload*);
const zor_core::json::Record<IssuePayload>& json_record(const IssuePayload*);
const zor_core::json::Record<SummaryPayload>& json_record(const SummaryPayload*);
const zor_core::json::Record<HandoverPayload>& json_record(const HandoverPayload*);

template <typename Payload>
std::string payload_text(const Payload& payload) {
  return zor_core::json::to_text(payload);
}

// A run of chat:token payloads of one conversation, back to back, as the one payload they make
// (their deltas joined in order): the page takes such a run as that one delta, and a call of the
// window's queued events carried thousands of them while a fast answer ran ahead of the page.
// A run of one stays the payload it came as. Not thread-safe.
class TokenRun {
 public:
  // Takes a chat:token payload into the run; false, the run unchanged, when it is of another
  // conversation than the run's or does not read as one.
  bool add(std::string_view payload_json);
  bool empty() const { return count_ == 0; }
  // The run's payload; the run is empty after.
  std::string take();

 private:
  ChatTokenPayload joined_;
  std::string first_;  // the payload as it came, while it is the only one
  std::size_t count_ = 0;
};

// Every event name with its payload's kind, in the order of the names above.
struct EventInfo {
  std::string_view name;
  const zor_core::json::Kind* payload;
};
const std::vector<EventInfo>& event_table();

// settings:updated: the whole global record, as the get_settings reply writes it.
std::string settings_updated_payload(const infra::settings::Settings& settings);

// Every character a letter, a digit, '-', '/', ':' or '_' (and at least one).
constexpr bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// An event's name, checked where it is written: one that breaks the rule above does not
// compile, so sending an event has no failure to report (an event no page receives is not a
// failure of the sender).
class EventName {
 public:
  consteval EventName(std::string_view name) : name_(name) {
    if (!is_valid_event_name(name)) throw "invalid event name";  // ends the constant evaluation
  }
  consteval EventName(const char* name) : EventName(std::string_view(name)) {}
  constexpr std::string_view view() const { return name_; }

 private:
  std::string_view name_;
};

// Hands the payload text to the application handle.
void emit_event(AppHandle& app, EventName name, std::string payload_json);
template <typename Payload>
void emit_payload(AppHandle& app, EventName name, const Payload& payload) {
  emit_event(app, name, payload_text(payload));
}

}  // namespace tarn_agent::ipc
