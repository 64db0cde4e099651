#include "store/vault_sync.h"

#include "store/conversations.h"
#include "store/db.h"
#include "store/issues.h"
#include "store/messages.h"
#include "store/vault.h"
#include "util/log.h"

namespace zor_core::store {
namespace {

// A failed mirror write also keeps the journal at the end, so the next start repairs it.
StoreResult<void> wrap(const Store& store, VaultResult<void> result) {
  if (!result) {
    if (store.vault()->journal) store.vault()->journal->note_failure();
    return StoreError::vault(result.error().display());
  }
  return {};
}

}  // namespace

uint64_t import_legacy_traces(Connection& conn, const Vault& vault) {
  uint64_t imported = 0;
  for (const std::string& id : list_legacy_trace_conversations(vault)) {
    auto traces = read_legacy_traces(vault, id);
    if (!traces) continue;  // left under its name: tried again at the next open
    const LegacyImport done = import_legacy_trace_records(conn, id, traces.value());
    imported += done.inserted;
    if (done.failed > 0) {
      // Marked, the file would never be read again and those traces would be lost.
      log::warn(kDbLogTarget,
                "legacy traces not all imported; the file is read again at the next open",
                {log::text("conversation", id), log::display("failed", done.failed)});
      continue;
    }
    // A failed rename leaves the file unmarked: the next open reads it again and inserts nothing
    // twice.
    (void)mark_traces_migrated(vault, id);
  }
  return imported;
}

StoreResult<void> note_mirror_change(const Store& store, MirrorEntry entry, std::string_view id) {
  if (!store.vault() || !store.vault()->journal) return {};
  auto noted = store.vault()->journal->note(entry, id);
  if (!noted) return StoreError::vault(noted.error().display());
  return {};
}

StoreResult<void> mirror_conversation_meta(const Store& store, const Conversation& conversation) {
  if (!store.vault()) return {};
  return wrap(store, write_conversation_meta(*store.vault(), conversation));
}

StoreResult<void> mirror_append_message(const Store& store, const Message& message) {
  if (!store.vault()) return {};
  return wrap(store, append_log_record(*store.vault(), message));
}

StoreResult<void> mirror_remove_conversation(const Store& store, std::string_view conversation_id) {
  if (!store.vault()) return {};
  return wrap(store, remove_conversation_folder(*store.vault(), conversation_id));
}

StoreResult<void> mirror_remove_issue_file(const Store& store, std::string_view issue_id) {
  if (!store.vault()) return {};
  return wrap(store, remove_issue_file(*store.vault(), issue_id));
}

StoreResult<void> write_issue_file(Store& store, std::string_view issue_id) {
  if (!store.vault()) return {};
  TRY(Issue issue, issue_by_id(store, issue_id));
  TRY(auto history, summary_history_of(store, issue_id));
  std::vector<store::MessageLink> links;
  {
    auto conn = store.lock_connection();
    TRY(links, conn->query_rows(
                   "SELECT message_id, linked_by FROM message_issues WHERE issue_id=?1 "
                   "ORDER BY message_id",
                   [](Row& r) {
                     return store::MessageLink{
                         r.text(0), std::string(linked_by_text(linked_by_from_text(r.text(1))))};
                   },
                   issue_id));
  }
  return wrap(store, write_issue_markdown(*store.vault(), issue, history, links));
}

}  // namespace zor_core::store
