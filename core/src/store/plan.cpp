/*
 * Stores and reads one plan row per conversation. A write encodes the steps and done lists as JSON
 * text and upserts the whole row; a read selects that row and decodes both lists again with
 * decode_list. Both functions hold the store's connection lock while their statement runs.
 */
#include "store/plan.h"

#include <nlohmann/json.hpp>

#include "util/json/text_reader.h"
#include "util/json_write.h"

namespace zor_core::store {
namespace {

// The parameters are numbered so the insert and the update share the same five values. The
// conflict target is the table's primary key, so a second write changes the existing row.
constexpr std::string_view kUpsertPlan =
    "INSERT INTO plan_state(conversation_id, goal, steps, done, updated_at) VALUES (?1, ?2, ?3, "
    "?4, ?5) ON CONFLICT(conversation_id) DO UPDATE SET goal=?2, steps=?3, done=?4, updated_at=?5";
constexpr std::string_view kSelectPlan =
    "SELECT goal, steps, done FROM plan_state WHERE conversation_id=?1";

// The elements of a JSON array whose elements all have the wanted type; anything else is empty.
template <typename T>
std::vector<T> decode_list(std::string_view text) {
  // One wrong element discards the whole list: ["a", 1] read as strings gives an empty list, not
  // ["a"].
  auto value = json::parse_value(text);
  if (!value || !value->is_array()) return {};
  std::vector<T> out;
  out.reserve(value->size());
  for (const nlohmann::json& element : *value) {
    if constexpr (std::is_same_v<T, bool>) {
      if (!element.is_boolean()) return {};
    } else {
      if (!element.is_string()) return {};
    }
    out.push_back(element.get<T>());
  }
  return out;
}

}  // namespace

StoreResult<std::optional<PlanState>> plan_state_of(Store& store,
                                                    std::string_view conversation_id) {
  auto conn = store.lock_connection();
  return conn->query_optional(
      kSelectPlan,
      [](Row& row) {
        // The positions 0, 1 and 2 follow the column order in kSelectPlan; change them together.
        return PlanState{row.text(0), decode_list<std::string>(row.text(1)),
                         decode_list<bool>(row.text(2))};
      },
      conversation_id);
}

StoreResult<void> upsert_plan_state(Store& store, std::string_view conversation_id,
                                    std::string_view goal, const std::vector<std::string>& steps,
                                    const std::vector<bool>& done) {
  // The time and both JSON texts are made before the lock is taken, so encoding long lists does
  // not hold it.
  const std::string now = now_rfc3339(store);
  const std::string steps_json = json::write_compact(nlohmann::json(steps));
  const std::string done_json = json::write_compact(nlohmann::json(done));
  auto conn = store.lock_connection();
  TRY_VOID(conn->execute(kUpsertPlan, conversation_id, goal, steps_json, done_json, now));
  return {};
}

}  // namespace zor_core::store
