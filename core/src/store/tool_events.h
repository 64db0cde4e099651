// Tool events and traces, error events and round traces of a conversation.
//
// A tool call is recorded twice: its event when it starts (name, turn, and for a sub-agent's
// call the event under which it ran) and its trace when it ends (arguments, output, failed),
// keyed by the event's id. Error events are the errors shown in a conversation; round traces
// keep text of one agent round (its reasoning). Nothing here changes or deletes a row later.
//
// Every writer fails with the foreign-key error for a conversation, turn message or parent
// event that does not exist. Thread-safe: each operation takes the store's lock once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "store/error.h"

namespace zor_core::store {

// The most characters a round trace keeps; a longer text is cut and ends in the note.
inline constexpr size_t kRoundTraceCharLimit = 100000;

struct ToolTrace {
  std::string name;
  std::string args;
  std::string output;
  bool failed = false;
  std::string created_at;  // the trace's time
  std::optional<std::string> parent_id;
  bool operator==(const ToolTrace&) const = default;
};

// A call without a trace yet has empty args and output and failed false.
struct ToolHistoryEntry {
  std::string id;
  std::string name;
  std::string args;
  std::string output;
  bool failed = false;
  std::string created_at;  // the event's time
  std::optional<std::string> parent_id;
  std::optional<std::string> turn_id;
  std::optional<std::string> turn_text;  // the text of the message that opened the turn
  bool operator==(const ToolHistoryEntry&) const = default;
};

struct PlanIssueEvent {
  std::string name;
  std::string args;
  std::string created_at;
  bool operator==(const PlanIssueEvent&) const = default;
};

// The new event's id: the key of its trace.
StoreResult<std::string> insert_tool_event(Store& store, std::string_view conversation_id,
                                           std::string_view name,
                                           std::optional<std::string_view> turn_id,
                                           std::optional<std::string_view> parent_id);
// A second trace for one event fails on the primary key.
StoreResult<void> insert_tool_trace(Store& store, std::string_view conversation_id,
                                    std::string_view event_id, std::string_view args,
                                    std::string_view output, bool failed);
StoreResult<void> insert_error_event(Store& store, std::string_view conversation_id,
                                     std::string_view message);
// The content is kept whole up to 100000 characters, else cut there and followed by a line
// feed and "…（100000 文字を超えたため保存時に切りました）".
StoreResult<void> insert_round_trace(Store& store, std::string_view conversation_id,
                                     std::optional<std::string_view> turn_id, int64_t round,
                                     std::string_view kind, std::string_view content);

// The capped text insert_round_trace stores.
std::string cap_round_trace(std::string_view content);

// Newest first (ties of the time by id, descending), sub-agents' calls included; at most limit.
// A limit above the largest signed 64-bit integer cannot be bound and fails.
StoreResult<std::vector<ToolHistoryEntry>> recent_tool_history(Store& store,
                                                               std::string_view conversation_id,
                                                               uint64_t limit);
// The calls made under one call, oldest first (ties by id, ascending).
StoreResult<std::vector<ToolHistoryEntry>> child_tool_events(Store& store,
                                                             std::string_view conversation_id,
                                                             std::string_view parent_id);
// Absent when the conversation has no trace with that id (another conversation's id included).
StoreResult<std::optional<ToolTrace>> tool_trace_by_id(Store& store,
                                                       std::string_view conversation_id,
                                                       std::string_view event_id);
// The set_plan and set_issue calls, oldest first; args empty when there is no trace.
StoreResult<std::vector<PlanIssueEvent>> plan_issue_events(Store& store,
                                                           std::string_view conversation_id);

}  // namespace zor_core::store
