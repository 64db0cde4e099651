#include "store/vault_sync.h"

#include "store/db.h"

namespace zor_core::store {

uint64_t import_legacy_traces(Connection& /*conn*/, const Vault& /*vault*/) { return 0; }

StoreResult<void> mirror_conversation_meta(const Store& store, const Conversation&) {
  if (!store.vault()) return {};
  return {};
}

StoreResult<void> mirror_append_message(const Store& store, const Message&) {
  if (!store.vault()) return {};
  return {};
}

StoreResult<void> mirror_remove_conversation(const Store& store, std::string_view) {
  if (!store.vault()) return {};
  return {};
}

StoreResult<void> mirror_remove_issue_file(const Store& store, std::string_view) {
  if (!store.vault()) return {};
  return {};
}

StoreResult<void> write_issue_file(Store& store, std::string_view) {
  if (!store.vault()) return {};
  return {};
}

}  // namespace zor_core::store
