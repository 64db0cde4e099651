/*
 * Inserts and counts rows with plain SQL through the store's locked connection. A failed insert
 * ends only the helper, not the calling test.
 */
#include "support/store_rows.h"

#include <gtest/gtest.h>

namespace zor_test {

void add_conversation_row(zor_core::store::Store& store, std::string_view id,
                          std::string_view created_at) {
  auto conn = store.lock_connection();
  // ?2 is bound once and used twice, which makes created_at and updated_at equal.
  auto done = conn->execute(
      "INSERT INTO conversations(id, title, created_at, updated_at) VALUES (?1, NULL, ?2, ?2)", id,
      created_at);
  ASSERT_TRUE(done.has_value()) << done.error().display();
}

void add_message_row(zor_core::store::Store& store, std::string_view id,
                     std::string_view conversation_id, std::string_view text,
                     std::string_view created_at) {
  auto conn = store.lock_connection();
  auto done = conn->execute(
      "INSERT INTO messages(id, conversation_id, author, text, created_at) VALUES (?1, ?2, "
      "'user', ?3, ?4)",
      id, conversation_id, text, created_at);
  ASSERT_TRUE(done.has_value()) << done.error().display();
}

int64_t count_rows(zor_core::store::Store& store, std::string_view sql) {
  auto conn = store.lock_connection();
  auto n = conn->query_one(sql, [](zor_core::store::Row& row) { return row.int64(0); });
  // The streamed error is evaluated only when the check fails. The test then goes on with -1, a
  // value no row count can have.
  EXPECT_TRUE(n.has_value()) << n.error().display();
  return n.value_or(-1);
}

}  // namespace zor_test
