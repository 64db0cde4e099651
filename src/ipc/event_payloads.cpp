/*
 * Supplies the JSON tables for the event payloads, pairs the event names with the kinds of their
 * payloads, and merges runs of chat tokens. A sender fills a payload struct, payload_text writes
 * it through its json_record table, and emit_event hands the text to the application handle.
 * TokenRun works the other way round: it reads finished chat:token texts back into structs and
 * writes one joined text. The tables are function-local statics, built once on first use, while a
 * TokenRun carries state between its calls.
 */
#include "ipc/event_payloads.h"

#include <type_traits>
#include <utility>

#include "infra/settings/settings_codec.h"

namespace tarn_agent::ipc {
namespace json = zor_core::json;

// The unnamed pointer parameter only selects the overload by type, so a null pointer will do. Key
// names are spelled apart from the member pointers: renaming a member leaves the JSON as it is,
// while changing the string changes what the page receives.
const json::Record<ChatTokenPayload>& json_record(const ChatTokenPayload*) {
  static const json::Record<ChatTokenPayload> record{
      "ChatTokenPayload",
      "",
      {json::required("conv_id", &ChatTokenPayload::conv_id),
       json::required("delta", &ChatTokenPayload::delta)}};
  return record;
}

// Keys go out in the order listed, conv_id, id, name, args, phase; byte order would put args
// first. Since args is a std::string, it is written as a JSON string, and JSON inside it arrives
// escaped. The table does not check that phase is one of the two constants.
const json::Record<ChatToolPayload>& json_record(const ChatToolPayload*) {
  static const json::Record<ChatToolPayload> record{
      "ChatToolPayload",
      "",
      {json::required("conv_id", &ChatToolPayload::conv_id),
       json::required("id", &ChatToolPayload::id), json::required("name", &ChatToolPayload::name),
       json::required("args", &ChatToolPayload::args),
       json::required("phase", &ChatToolPayload::phase)}};
  return record;
}

const json::Record<ToolOutputPayload>& json_record(const ToolOutputPayload*) {
  static const json::Record<ToolOutputPayload> record{
      "ToolOutputPayload",
      "",
      {json::required("conv_id", &ToolOutputPayload::conv_id),
       json::required("id", &ToolOutputPayload::id),
       json::required("chunk", &ToolOutputPayload::chunk)}};
  return record;
}

// Usage has no omitted_when_absent, unlike the code of CallFailure, so a payload without it still
// carries the key: {"conv_id":"c","usage":null}.
const json::Record<ChatDonePayload>& json_record(const ChatDonePayload*) {
  static const json::Record<ChatDonePayload> record{
      "ChatDonePayload",
      "",
      {json::required("conv_id", &ChatDonePayload::conv_id),
       json::optional("usage", &ChatDonePayload::usage)}};
  return record;
}

const json::Record<ChatErrorPayload>& json_record(const ChatErrorPayload*) {
  static const json::Record<ChatErrorPayload> record{
      "ChatErrorPayload",
      "",
      {json::required("conv_id", &ChatErrorPayload::conv_id),
       json::required("message", &ChatErrorPayload::message)}};
  return record;
}

// The call's identifier has the key call_id here, whereas chat:tool and tool:output use id.
const json::Record<ToolApprovalPayload>& json_record(const ToolApprovalPayload*) {
  static const json::Record<ToolApprovalPayload> record{
      "ToolApprovalPayload",
      "",
      {json::required("conv_id", &ToolApprovalPayload::conv_id),
       json::required("call_id", &ToolApprovalPayload::call_id),
       json::required("name", &ToolApprovalPayload::name),
       json::required("args", &ToolApprovalPayload::args)}};
  return record;
}

const json::Record<SessionAcceptedPayload>& json_record(const SessionAcceptedPayload*) {
  static const json::Record<SessionAcceptedPayload> record{
      "SessionAcceptedPayload", "", {json::required("conv_id", &SessionAcceptedPayload::conv_id)}};
  return record;
}

const json::Record<SessionCwdPayload>& json_record(const SessionCwdPayload*) {
  static const json::Record<SessionCwdPayload> record{
      "SessionCwdPayload",
      "",
      {json::required("conv_id", &SessionCwdPayload::conv_id),
       json::optional("cwd", &SessionCwdPayload::cwd)}};
  return record;
}

// Listed in field order, which is also the written order; sorting by bytes would move
// after_refusal to the front.
const json::Record<ContextCutPayload>& json_record(const ContextCutPayload*) {
  static const json::Record<ContextCutPayload> record{
      "ContextCutPayload",
      "",
      {json::required("conv_id", &ContextCutPayload::conv_id),
       json::required("left_out", &ContextCutPayload::left_out),
       json::required("after_refusal", &ContextCutPayload::after_refusal),
       json::optional("window", &ContextCutPayload::window)}};
  return record;
}

// Serves both runtime:install and log:line, so only the event name tells the two apart, and a
// change to this table changes both.
const json::Record<LogLinePayload>& json_record(const LogLinePayload*) {
  static const json::Record<LogLinePayload> record{
      "LogLinePayload", "", {json::required("line", &LogLinePayload::line)}};
  return record;
}

// From here on the tables ask for kByteOrder. The empty braces before it fill the parameter in
// between, so that the key order can be given.
const json::Record<PlanPayload>& json_record(const PlanPayload*) {
  static const json::Record<PlanPayload> record{
      "PlanPayload",
      "",
      {json::required("conv_id", &PlanPayload::conv_id), json::required("goal", &PlanPayload::goal),
       json::required("steps", &PlanPayload::steps)},
      {},
      json::KeyOrder::kByteOrder};
  return record;
}

const json::Record<StepCheckedPayload>& json_record(const StepCheckedPayload*) {
  static const json::Record<StepCheckedPayload> record{
      "StepCheckedPayload",
      "",
      {json::required("conv_id", &StepCheckedPayload::conv_id),
       json::required("index", &StepCheckedPayload::index)},
      {},
      json::KeyOrder::kByteOrder};
  return record;
}

const json::Record<IssuePayload>& json_record(const IssuePayload*) {
  static const json::Record<IssuePayload> record{
      "IssuePayload",
      "",
      {json::required("conv_id", &IssuePayload::conv_id), json::required("id", &IssuePayload::id),
       json::required("title", &IssuePayload::title)},
      {},
      json::KeyOrder::kByteOrder};
  return record;
}

const json::Record<SummaryPayload>& json_record(const SummaryPayload*) {
  static const json::Record<SummaryPayload> record{
      "SummaryPayload",
      "",
      {json::required("conv_id", &SummaryPayload::conv_id),
       json::required("issue_id", &SummaryPayload::issue_id),
       json::required("summary", &SummaryPayload::summary)},
      {},
      json::KeyOrder::kByteOrder};
  return record;
}

// The list already agrees with byte order: issue_id precedes issue_title because 'i' sorts before
// 't'. An absent project_id is written as null.
const json::Record<HandoverPayload>& json_record(const HandoverPayload*) {
  static const json::Record<HandoverPayload> record{
      "HandoverPayload",
      "",
      {json::required("conv_id", &HandoverPayload::conv_id),
       json::required("from_conv_id", &HandoverPayload::from_conv_id),
       json::required("issue_id", &HandoverPayload::issue_id),
       json::required("issue_title", &HandoverPayload::issue_title),
       json::optional("project_id", &HandoverPayload::project_id)},
      {},
      json::KeyOrder::kByteOrder};
  return record;
}

// Rows are kept by hand in the order of the name constants in the header. Emit_event does not
// consult this table, so a new event can be sent without a row here, and matching a name with its
// payload type is up to the sender.
const std::vector<EventInfo>& event_table() {
  // Takes a typed null pointer just to deduce the payload type; the pointer is never dereferenced.
  const auto kind_of = [](auto* payload) {
    return &json::DefaultCodec<std::remove_pointer_t<decltype(payload)>>::kind();
  };
  static const std::vector<EventInfo> table{
      {kChatTokenEvent, kind_of(static_cast<ChatTokenPayload*>(nullptr))},
      {kChatToolEvent, kind_of(static_cast<ChatToolPayload*>(nullptr))},
      {kToolOutputEvent, kind_of(static_cast<ToolOutputPayload*>(nullptr))},
      {kChatDoneEvent, kind_of(static_cast<ChatDonePayload*>(nullptr))},
      {kChatErrorEvent, kind_of(static_cast<ChatErrorPayload*>(nullptr))},
      {kToolApprovalEvent, kind_of(static_cast<ToolApprovalPayload*>(nullptr))},
      {kSessionAcceptedEvent, kind_of(static_cast<SessionAcceptedPayload*>(nullptr))},
      {kSessionCwdEvent, kind_of(static_cast<SessionCwdPayload*>(nullptr))},
      {kSessionContextCutEvent, kind_of(static_cast<ContextCutPayload*>(nullptr))},
      {kSessionPlanEvent, kind_of(static_cast<PlanPayload*>(nullptr))},
      {kSessionStepCheckedEvent, kind_of(static_cast<StepCheckedPayload*>(nullptr))},
      {kSessionIssueEvent, kind_of(static_cast<IssuePayload*>(nullptr))},
      {kSessionSummaryEvent, kind_of(static_cast<SummaryPayload*>(nullptr))},
      {kSessionHandoverEvent, kind_of(static_cast<HandoverPayload*>(nullptr))},
      {kSettingsUpdatedEvent, kind_of(static_cast<infra::settings::Settings*>(nullptr))},
      {kRuntimeInstallEvent, kind_of(static_cast<LogLinePayload*>(nullptr))},
      {kLogLineEvent, kind_of(static_cast<LogLinePayload*>(nullptr))},
  };
  return table;
}

bool TokenRun::add(std::string_view payload_json) {
  auto payload = json::from_text<ChatTokenPayload>(payload_json);
  // The conversation is compared only once the run has a payload. In an empty run joined_.conv_id
  // is empty, so without the count_ test a first token with a non-empty conv_id would be refused.
  // Returning before any member is touched leaves the run unchanged.
  if (!payload || (count_ > 0 && payload.value().conv_id != joined_.conv_id)) return false;
  if (count_ == 0) {
    joined_ = std::move(payload).value();
    // Keeps the incoming text beside the parsed form, so that a run of one can be returned without
    // being written anew.
    first_ = payload_json;
  } else {
    // The conversation is known to match, so only the delta grows: "Hel" followed by "lo" gives
    // "Hello". first_ still holds the first text but is not used once count_ passes 1.
    joined_.delta += payload.value().delta;
  }
  ++count_;
  return true;
}

// Call it only when empty() is false: with count_ at 0 it would write a payload with an empty
// conversation and an empty delta.
std::string TokenRun::take() {
  std::string text = count_ == 1 ? std::move(first_) : payload_text(joined_);
  joined_ = {};
  // A moved-from string has an unspecified value, so it is cleared explicitly. Resetting count_ is
  // what makes the next add start a new run.
  first_.clear();
  count_ = 0;
  return text;
}

// The codec header is included in this source file and not in event_payloads.h, so callers can
// write settings with the plain settings type alone.
std::string settings_updated_payload(const infra::settings::Settings& settings) {
  return json::to_text(settings);
}

// EventName has checked the name at compile time, so nothing is tested here. The payload is passed
// on as it stands, so it must already be compact JSON.
void emit_event(AppHandle& app, EventName name, std::string payload_json) {
  app.emit_json(name.view(), std::move(payload_json));
}

}  // namespace tarn_agent::ipc
