/*
 * Counts tool calls, tool failures and answer rounds in two tables, and sums them up on request.
 * Each write takes the current time first, then the store's lock, and runs one statement, so the
 * adding happens inside the database and not in a read followed by a write. The summaries read
 * columns by position, which ties each row reader to the column order of its query.
 */
#include "store/stats.h"

namespace zor_core::store {
namespace {

// The first record of a pair inserts 1 call and 0 failures with both times equal; a later one adds
// 1 and moves only last_used_at. A pair that began with a failure goes from 0 calls, 1 failure to
// 1 and 1, and its last_error stays.
constexpr std::string_view kRecordSuccess =
    "INSERT INTO tool_usage_stats(tool_name, arg_signature, call_count, failure_count, "
    "first_used_at, last_used_at) VALUES (?1, ?2, 1, 0, ?3, ?3) ON CONFLICT(tool_name, "
    "arg_signature) DO UPDATE SET call_count = call_count + 1, last_used_at = ?3";
constexpr std::string_view kRecordFailure =
    "INSERT INTO tool_usage_stats(tool_name, arg_signature, call_count, failure_count, "
    "first_used_at, last_used_at, last_error) VALUES (?1, ?2, 0, 1, ?3, ?3, ?4) ON "
    "CONFLICT(tool_name, arg_signature) DO UPDATE SET failure_count = failure_count + 1, "
    "last_used_at = ?3, last_error = ?4";
// ORDER BY call_count means the summed alias, not the table's column: signatures with 3 and 2
// calls rank their tool at 5. MAX skips nulls, so last_error is null only when no signature has
// one.
constexpr std::string_view kToolSummary =
    "SELECT tool_name, SUM(call_count) as call_count, SUM(failure_count) as failure_count, "
    "MAX(last_error) as last_error, MIN(first_used_at) as first_used_at, MAX(last_used_at) as "
    "last_used_at FROM tool_usage_stats GROUP BY tool_name ORDER BY call_count DESC, "
    "last_used_at DESC";
constexpr std::string_view kInsertRoundStat =
    "INSERT INTO round_stats(rounds_used, max_rounds, created_at) VALUES (?1, ?2, ?3)";
// Without GROUP BY this gives one row even for an empty table, where COALESCE turns the null
// aggregates into 0. Rounds 2, 4 and 6 give 3, 12, 6, 2 and 4.0.
constexpr std::string_view kRoundTotals =
    "SELECT COUNT(*), COALESCE(SUM(rounds_used), 0), COALESCE(MAX(rounds_used), 0), "
    "COALESCE(MIN(rounds_used), 0), COALESCE(AVG(rounds_used), 0) FROM round_stats";
constexpr std::string_view kRecentRounds =
    "SELECT id, rounds_used, max_rounds, created_at FROM round_stats ORDER BY id DESC LIMIT 100";

}  // namespace

StoreResult<void> record_tool_success(Store& store, std::string_view tool_name,
                                      std::string_view arg_signature) {
  const std::string now = now_rfc3339(store);
  auto conn = store.lock_connection();
  TRY_VOID(conn->execute(kRecordSuccess, tool_name, arg_signature, now));
  return {};
}

StoreResult<void> record_tool_failure(Store& store, std::string_view tool_name,
                                      std::string_view arg_signature, std::string_view error) {
  const std::string now = now_rfc3339(store);
  auto conn = store.lock_connection();
  TRY_VOID(conn->execute(kRecordFailure, tool_name, arg_signature, now, error));
  return {};
}

StoreResult<std::vector<ToolStat>> tool_usage_summary(Store& store) {
  auto conn = store.lock_connection();
  return conn->query_rows(kToolSummary, [](Row& row) {
    return ToolStat{row.text(0),     row.int64(1), row.int64(2),
                    row.opt_text(3), row.text(4),  row.text(5)};
  });
}

StoreResult<void> clear_tool_usage_stats(Store& store) {
  auto conn = store.lock_connection();
  TRY_VOID(conn->execute("DELETE FROM tool_usage_stats"));
  return {};
}

StoreResult<void> insert_round_stat(Store& store, int64_t rounds_used, int64_t max_rounds) {
  const std::string now = now_rfc3339(store);
  auto conn = store.lock_connection();
  TRY_VOID(conn->execute(kInsertRoundStat, rounds_used, max_rounds, now));
  return {};
}

StoreResult<RoundStats> round_stats_summary(Store& store) {
  auto conn = store.lock_connection();
  // query_one relies on the aggregate's single row. Maximum comes before minimum in the query, so
  // the indexes must keep that order.
  TRY(RoundStats stats, conn->query_one(kRoundTotals, [](Row& row) {
    RoundStats s;
    s.response_count = row.int64(0);
    s.total_rounds = row.int64(1);
    s.max_rounds_used = row.int64(2);
    s.min_rounds_used = row.int64(3);
    s.avg_rounds = row.real(4);
    return s;
  }));
  TRY(stats.recent, conn->query_rows(kRecentRounds, [](Row& row) {
    return RoundStat{row.int64(0), row.int64(1), row.int64(2), row.text(3)};
  }));
  return stats;
}

StoreResult<void> clear_round_stats(Store& store) {
  auto conn = store.lock_connection();
  // The number of deleted rows is not looked at, so clearing an empty table succeeds.
  TRY_VOID(conn->execute("DELETE FROM round_stats"));
  return {};
}

}  // namespace zor_core::store
