// A conversation's token counters from its latest turn. One row per conversation in
// usage_state, replaced whole by every write. Thread-safe: each operation takes the store's lock
// once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "store/db.h"
#include "store/error.h"

namespace zor_core::store {

// An absent counter is stored as NULL.
struct UsageState {
  std::optional<uint32_t> prompt_tokens;
  std::optional<uint32_t> completion_tokens;
  std::optional<uint32_t> total_tokens;
  std::optional<uint32_t> cached_tokens;
  std::optional<uint32_t> baseline_prompt_tokens;
  bool operator==(const UsageState&) const = default;
};

// Absent when there is no row. A stored counter that is not an integer in 0 to 4294967295 fails
// the read (kSqlite).
StoreResult<std::optional<UsageState>> usage_state_of(Store& store,
                                                      std::string_view conversation_id);

// Replaces all five counters. A conversation that does not exist fails with the foreign-key
// error.
StoreResult<void> upsert_usage_state(Store& store, std::string_view conversation_id,
                                     const UsageState& usage);

}  // namespace zor_core::store
