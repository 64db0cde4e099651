/*
 * Writes and reads the record of what happened in a conversation: tool calls, errors and round
 * texts. A call's id comes from insert_tool_event and must be handed to insert_tool_trace, since
 * the queries join both rows on it. History reads start from the events and so show calls still
 * without a trace, while tool_trace_by_id starts from the trace and finds only recorded ones.
 * Round texts pass through cap_round_trace before they are stored.
 */
#include "store/tool_events.h"

#include <fmt/format.h>

#include <limits>

#include "util/text.h"

namespace zor_core::store {
namespace {

constexpr std::string_view kInsertToolEvent =
    "INSERT INTO tool_events(id, conversation_id, name, turn_id, parent_id, created_at) VALUES "
    "(?1, ?2, ?3, ?4, ?5, ?6)";
// The id is the event's, not a new one, and created_at is the time of the trace, so it differs
// from the event's own time.
constexpr std::string_view kInsertToolTrace =
    "INSERT INTO tool_traces(id, conversation_id, args, output, failed, created_at) VALUES (?1, "
    "?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kInsertErrorEvent =
    "INSERT INTO error_events(id, conversation_id, message, created_at) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kInsertRoundTrace =
    "INSERT INTO round_traces(id, conversation_id, turn_id, round, kind, content, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

// The column list and joins both history queries share.
constexpr std::string_view kHistorySelect =
    "SELECT e.id, e.name, COALESCE(t.args, ''), COALESCE(t.output, ''), COALESCE(t.failed, 0), "
    "e.created_at, e.parent_id, e.turn_id, m.text FROM tool_events e LEFT JOIN tool_traces t ON "
    "t.id = e.id LEFT JOIN messages m ON m.id = e.turn_id";
// The left joins keep an event that has no trace or no turn message. Both history queries append
// to the shared text, so each suffix needs its leading space.
const std::string kRecentHistory =
    std::string(kHistorySelect) +
    " WHERE e.conversation_id = ?1 ORDER BY e.created_at DESC, e.id DESC LIMIT ?2";
// Matches direct children only; calls made under a child need a further query with that child's
// id.
const std::string kChildEvents =
    std::string(kHistorySelect) +
    " WHERE e.conversation_id = ?1 AND e.parent_id = ?2 ORDER BY e.created_at, e.id";

// The inner join takes the name and parent from the event and the rest from the trace. Requiring
// the conversation as well as the id keeps another conversation's trace from being returned.
constexpr std::string_view kTraceById =
    "SELECT e.name, t.args, t.output, t.failed, t.created_at, e.parent_id FROM tool_traces t JOIN "
    "tool_events e ON e.id = t.id WHERE t.id = ?1 AND t.conversation_id = ?2";
constexpr std::string_view kPlanIssueEvents =
    "SELECT e.name, COALESCE(t.args, ''), e.created_at FROM tool_events e LEFT JOIN tool_traces t "
    "ON t.id = e.id WHERE e.conversation_id=?1 AND e.name IN ('set_plan', 'set_issue') ORDER BY "
    "e.created_at";

// The limit is printed between the two pieces, so the note follows kRoundTraceCharLimit if that
// changes.
constexpr std::string_view kCutNoteStart = "…（";
constexpr std::string_view kCutNoteEnd = " 文字を超えたため保存時に切りました）";

// Serves both history queries, with positions following kHistorySelect. Args, output and failed
// are never null thanks to COALESCE; parent, turn and turn text may be, and are read as optional.
ToolHistoryEntry read_history_entry(Row& row) {
  ToolHistoryEntry e;
  e.id = row.text(0);
  e.name = row.text(1);
  e.args = row.text(2);
  e.output = row.text(3);
  e.failed = row.boolean(4);
  e.created_at = row.text(5);
  e.parent_id = row.opt_text(6);
  e.turn_id = row.opt_text(7);
  e.turn_text = row.opt_text(8);
  return e;
}

}  // namespace

// Counts characters, not bytes. A text of exactly 100000 is kept whole; one of 100001 loses its
// last character and gains the line feed and note, so the stored text is longer than the limit.
// Capping the result again gives the same text.
std::string cap_round_trace(std::string_view content) {
  if (text::char_count(content) <= kRoundTraceCharLimit) return std::string(content);
  return fmt::format("{}\n{}{}{}", text::take_chars(content, kRoundTraceCharLimit), kCutNoteStart,
                     kRoundTraceCharLimit, kCutNoteEnd);
}

StoreResult<std::string> insert_tool_event(Store& store, std::string_view conversation_id,
                                           std::string_view name,
                                           std::optional<std::string_view> turn_id,
                                           std::optional<std::string_view> parent_id) {
  // The id is made here, not by the database, so it can be returned as soon as the insert
  // succeeds.
  std::string id = new_id(store);
  const std::string now = now_rfc3339(store);
  auto conn = store.lock_connection();
  TRY_VOID(conn->execute(kInsertToolEvent, id, conversation_id, name, turn_id, parent_id, now));
  return id;
}

StoreResult<void> insert_tool_trace(Store& store, std::string_view conversation_id,
                                    std::string_view event_id, std::string_view args,
                                    std::string_view output, bool failed) {
  auto conn = store.lock_connection();
  // Unlike in the other writers, the time is read with the lock held, so now_rfc3339 must stay
  // callable in that state.
  const std::string now = now_rfc3339(store);
  TRY_VOID(conn->execute(kInsertToolTrace, event_id, conversation_id, args, output, failed ? 1 : 0,
                         now));
  return {};
}

// Such a row also counts as the outcome of a task run: end_interrupted_task_runs leaves a finished
// "started" run alone when its conversation has an error since the run started.
StoreResult<void> insert_error_event(Store& store, std::string_view conversation_id,
                                     std::string_view message) {
  const std::string id = new_id(store);
  const std::string now = now_rfc3339(store);
  auto conn = store.lock_connection();
  TRY_VOID(conn->execute(kInsertErrorEvent, id, conversation_id, message, now));
  return {};
}

StoreResult<void> insert_round_trace(Store& store, std::string_view conversation_id,
                                     std::optional<std::string_view> turn_id, int64_t round,
                                     std::string_view kind, std::string_view content) {
  // Counting and cutting a long text happens before the lock is taken, so other store operations
  // do not wait for it.
  const std::string capped = cap_round_trace(content);
  const std::string id = new_id(store);
  const std::string now = now_rfc3339(store);
  auto conn = store.lock_connection();
  TRY_VOID(
      conn->execute(kInsertRoundTrace, id, conversation_id, turn_id, round, kind, capped, now));
  return {};
}

StoreResult<std::vector<ToolHistoryEntry>> recent_tool_history(Store& store,
                                                               std::string_view conversation_id,
                                                               uint64_t limit) {
  // The cast below would turn a larger value negative, and SQLite reads a negative LIMIT as no
  // limit: 2^64 - 1 would become -1 and return the whole history. A limit of 0 passes and gives an
  // empty list.
  if (limit > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return StoreError::sqlite(SQLITE_RANGE, fmt::format("limit {} out of range", limit));
  }
  auto conn = store.lock_connection();
  return conn->query_rows(kRecentHistory, read_history_entry, conversation_id,
                          static_cast<int64_t>(limit));
}

StoreResult<std::vector<ToolHistoryEntry>> child_tool_events(Store& store,
                                                             std::string_view conversation_id,
                                                             std::string_view parent_id) {
  auto conn = store.lock_connection();
  return conn->query_rows(kChildEvents, read_history_entry, conversation_id, parent_id);
}

StoreResult<std::optional<ToolTrace>> tool_trace_by_id(Store& store,
                                                       std::string_view conversation_id,
                                                       std::string_view event_id) {
  auto conn = store.lock_connection();
  // The arguments are bound as event id, then conversation id, the reverse of this function's
  // parameters, because kTraceById has the id as ?1. Both are text, so a swap would compile and
  // simply find nothing.
  return conn->query_optional(
      kTraceById,
      [](Row& row) {
        return ToolTrace{row.text(0),    row.text(1), row.text(2),
                         row.boolean(3), row.text(4), row.opt_text(5)};
      },
      event_id, conversation_id);
}

StoreResult<std::vector<PlanIssueEvent>> plan_issue_events(Store& store,
                                                           std::string_view conversation_id) {
  auto conn = store.lock_connection();
  // Events of equal created_at come in no fixed order here, as this query, unlike the history
  // ones, has no second sort key.
  return conn->query_rows(
      kPlanIssueEvents,
      [](Row& row) {
        return PlanIssueEvent{row.text(0), row.text(1), row.text(2)};
      },
      conversation_id);
}

}  // namespace zor_core::store
