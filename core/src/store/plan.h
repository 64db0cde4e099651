// A conversation's plan: its goal and steps, each done or not. One row per conversation in
// plan_state, replaced whole by every write. Thread-safe: each operation takes the store's lock
// once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "store/error.h"

namespace zor_core::store {

// The lengths of steps and done are the callers' affair: the store keeps what it is given.
struct PlanState {
  std::string goal;
  std::vector<std::string> steps;
  std::vector<bool> done;
  bool operator==(const PlanState&) const = default;
};

// Absent when the conversation has no plan. A steps or done column that is not a JSON array of
// the right element type reads as an empty list; the other fields are still returned.
StoreResult<std::optional<PlanState>> plan_state_of(Store& store, std::string_view conversation_id);

// Replaces every field (compact JSON arrays, UTF-8 unescaped). A conversation that does not
// exist fails with the foreign-key error.
StoreResult<void> upsert_plan_state(Store& store, std::string_view conversation_id,
                                    std::string_view goal, const std::vector<std::string>& steps,
                                    const std::vector<bool>& done);

}  // namespace zor_core::store
