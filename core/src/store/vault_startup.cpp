#include "store/vault_startup.h"

#include "store/archive.h"
#include "store/conversations.h"
#include "store/issues.h"
#include "store/messages.h"
#include "store/vault.h"
#include "store/vault_sync.h"
#include "util/log.h"

namespace zor_core::store {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLogTarget = "zor_core::store::vault";

StoreResult<void> wrap(VaultResult<void> result) {
  if (!result) return StoreError::vault(result.error().display());
  return {};
}

}  // namespace

StoreResult<void> export_vault(Store& store) {
  if (!store.vault()) return {};
  TRY(auto conversations, all_conversations(store));
  for (const Conversation& conversation : conversations) {
    TRY_VOID(wrap(write_conversation_meta(*store.vault(), conversation)));
    TRY(auto messages, messages_of(store, conversation.id));
    for (const Message& message : messages) {
      TRY_VOID(wrap(append_log_record(*store.vault(), message)));
    }
  }
  std::vector<std::string> issue_ids;
  {
    auto conn = store.lock_connection();
    TRY(issue_ids, conn->query_rows("SELECT id FROM issues ORDER BY created_at",
                                    [](Row& r) { return r.text(0); }));
  }
  for (const std::string& id : issue_ids) TRY_VOID(write_issue_file(store, id));
  return {};
}

StoreResult<bool> vault_is_empty(Store& store) {
  if (!store.vault()) return true;
  bool unreadable = false;
  auto scan = scan_vault(*store.vault(), [&unreadable](const fs::path& path, const VaultError& e) {
    unreadable = true;
    log::warn(kLogTarget, "vault file unreadable; left as it is",
              {log::text("path", path.string()), log::text("error", e.display())});
  });
  if (!scan) return StoreError::vault(scan.error().display());
  return !unreadable && scan.value().conversations.empty() && scan.value().issues.empty();
}

StoreResult<Store> open_store_and_vault(const fs::path& db_path, const fs::path& vault_root) {
  auto vault = open_vault(vault_root);
  if (!vault) return StoreError::vault(vault.error().display());
  TRY(Store store, open_store_with_vault(db_path, std::move(vault).value()));
  TRY_VOID(finish_interrupted_archive_move(store));
  TRY(bool empty, vault_is_empty(store));
  if (empty) {
    TRY(auto conversations, all_conversations(store));
    if (!conversations.empty()) TRY_VOID(export_vault(store));
  }
  return store;
}

}  // namespace zor_core::store
