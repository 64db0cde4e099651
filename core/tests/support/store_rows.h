// Bare rows written straight into a store's tables, for tests of the modules that hang their own
// rows under conversations and messages.
#pragma once

#include <string>
#include <string_view>

#include "store/db.h"

namespace zor_test {

// A conversation row with the given id and created_at (also its updated_at).
void add_conversation_row(zor_core::store::Store& store, std::string_view id,
                          std::string_view created_at = "2025-01-01T00:00:00Z");
// A message row of the conversation.
void add_message_row(zor_core::store::Store& store, std::string_view id,
                     std::string_view conversation_id, std::string_view text,
                     std::string_view created_at = "2025-01-01T00:00:00Z");
// One integer answer of the SQL on the store's connection.
int64_t count_rows(zor_core::store::Store& store, std::string_view sql);

}  // namespace zor_test
