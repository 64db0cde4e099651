// Global statistics, not tied to a conversation: tool calls and failures per (tool name,
// argument signature) in tool_usage_stats, and the rounds each answer used in round_stats.
// Deleting or archiving conversations leaves them alone; only the clear operations remove rows.
// Thread-safe: each operation takes the store's lock once, so concurrent counts lose nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "store/error.h"

namespace zor_core::store {

// One tool, its signatures added up.
struct ToolStat {
  std::string tool_name;
  int64_t call_count = 0;
  int64_t failure_count = 0;
  // The largest of its signatures' error texts in the database's text order (not necessarily the
  // latest); absent when none failed.
  std::optional<std::string> last_error;
  std::string first_used_at;
  std::string last_used_at;
  bool operator==(const ToolStat&) const = default;
};

struct RoundStat {
  int64_t id = 0;
  int64_t rounds_used = 0;
  int64_t max_rounds = 0;
  std::string created_at;
  bool operator==(const RoundStat&) const = default;
};

// Totals over every row (0 everywhere for an empty table) and the 100 newest rows, newest first.
struct RoundStats {
  int64_t response_count = 0;
  int64_t total_rounds = 0;
  double avg_rounds = 0;
  int64_t max_rounds_used = 0;
  int64_t min_rounds_used = 0;
  std::vector<RoundStat> recent;
};

// Counts one call (the callers record every call before it runs).
StoreResult<void> record_tool_success(Store& store, std::string_view tool_name,
                                      std::string_view arg_signature);
// Counts one failure and keeps its text; a new pair starts with call_count 0.
StoreResult<void> record_tool_failure(Store& store, std::string_view tool_name,
                                      std::string_view arg_signature, std::string_view error);
// One entry per tool, most called first, ties by the latest use first.
StoreResult<std::vector<ToolStat>> tool_usage_summary(Store& store);
StoreResult<void> clear_tool_usage_stats(Store& store);

StoreResult<void> insert_round_stat(Store& store, int64_t rounds_used, int64_t max_rounds);
// Both statements run under one lock, so the totals and the list describe the same rows.
StoreResult<RoundStats> round_stats_summary(Store& store);
// Ids keep growing after a clear.
StoreResult<void> clear_round_stats(Store& store);

}  // namespace zor_core::store
