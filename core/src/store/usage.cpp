/*
 * Stores and loads the five optional token counters of a conversation as one usage_state row. The
 * write passes the counters as statement parameters and the read takes them back by column index,
 * so the SQL lists and the calls must keep the same order. Both entry points hold the connection's
 * lock until they return.
 */
#include "store/usage.h"

#include <fmt/format.h>

namespace zor_core::store {
namespace {

// The insert and the update share ?1 to ?7, so a counter that is absent now overwrites an older
// number with NULL.
constexpr std::string_view kUpsertUsage =
    "INSERT INTO usage_state(conversation_id, prompt_tokens, completion_tokens, total_tokens, "
    "cached_tokens, baseline_prompt_tokens, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON "
    "CONFLICT(conversation_id) DO UPDATE SET prompt_tokens=?2, completion_tokens=?3, "
    "total_tokens=?4, cached_tokens=?5, baseline_prompt_tokens=?6, updated_at=?7";
constexpr std::string_view kSelectUsage =
    "SELECT prompt_tokens, completion_tokens, total_tokens, cached_tokens, "
    "baseline_prompt_tokens FROM usage_state WHERE conversation_id=?1";

StoreResult<std::optional<uint32_t>> read_counter(Row& row, int col) {
  const std::optional<int64_t> value = row.opt_int64(col);
  // Tested before the empty value, or a failed read could pass for a stored NULL.
  if (row.failed()) return *row.error();
  if (!value) return std::optional<uint32_t>();
  // 4294967295 still fits; 4294967296 would wrap to 0 in the cast below, and -1 to 4294967295.
  if (*value < 0 || *value > int64_t{UINT32_MAX}) {
    return StoreError::sqlite(SQLITE_MISMATCH,
                              fmt::format("Integer {} out of range at index {}", *value, col));
  }
  return std::optional<uint32_t>(static_cast<uint32_t>(*value));
}

StoreResult<UsageState> read_usage(Row& row) {
  UsageState usage;
  TRY(usage.prompt_tokens, read_counter(row, 0));
  TRY(usage.completion_tokens, read_counter(row, 1));
  TRY(usage.total_tokens, read_counter(row, 2));
  TRY(usage.cached_tokens, read_counter(row, 3));
  TRY(usage.baseline_prompt_tokens, read_counter(row, 4));
  return usage;
}

}  // namespace

StoreResult<std::optional<UsageState>> usage_state_of(Store& store,
                                                      std::string_view conversation_id) {
  auto conn = store.lock_connection();
  return conn->query_optional(kSelectUsage, read_usage, conversation_id);
}

StoreResult<void> upsert_usage_state(Store& store, std::string_view conversation_id,
                                     const UsageState& usage) {
  auto conn = store.lock_connection();
  const std::string now = now_rfc3339(store);
  TRY_VOID(conn->execute(kUpsertUsage, conversation_id, usage.prompt_tokens,
                         usage.completion_tokens, usage.total_tokens, usage.cached_tokens,
                         usage.baseline_prompt_tokens, now));
  return {};
}

}  // namespace zor_core::store
