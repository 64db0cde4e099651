#include "store/vault_startup.h"

#include <fmt/format.h>

#include <functional>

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

constexpr std::string_view kConversations = "conversations";
constexpr std::string_view kIssues = "issues";
constexpr const char* kTarget = "zor_core::store::vault_startup";

StoreResult<void> wrap(VaultResult<void> result) {
  if (!result) return StoreError::vault(result.error().display());
  return {};
}

// Whether the folder holds an entry that counts, stopping at the first: start-up must not read
// in proportion to the vault. The entry's files are not read, so a broken one counts as present
// and nothing is exported over it.
StoreResult<bool> has_entry(const fs::path& folder,
                            const std::function<bool(const fs::directory_entry&)>& counts) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (counts(*it)) return true;
  }
  if (ec) {
    const VaultError error{VaultError::Kind::kIo,
                           fmt::format("{}: {}", folder.string(), ec.message()), 0};
    return StoreError::vault(error.display());
  }
  return false;
}

// Whether an archive database beside the store holds the row: a conversation or issue moved there
// keeps its files.
StoreResult<bool> held_by_archive(Store& store, std::string_view table, const std::string& id) {
  TRY(auto files, list_archive_files(store));
  const std::string query = fmt::format("SELECT EXISTS(SELECT 1 FROM held.{} WHERE id=?1)", table);
  for (const fs::path& file : files) {
    auto conn = store.lock_connection();
    TRY_VOID(conn->execute("ATTACH DATABASE ?1 AS held", file.string()));
    auto found = conn->query_one(
        query, [](Row& r) { return r.boolean(0); }, id);
    // An archive left attached would refuse the next file's ATTACH and stay open: its failure
    // goes up, after the query's own.
    auto detached = conn->execute_batch("DETACH DATABASE held");
    TRY(bool held, std::move(found));
    TRY_VOID(std::move(detached));
    if (held) return true;
  }
  return false;
}

// The database wins: what it no longer has loses its files, unless an archive database holds it.
// A change the crash cut short before its rows were kept (a conversation made, then the power
// gone) leaves files of a row that never was.
StoreResult<void> repair_conversation(Store& store, const std::string& id, bool deleted) {
  auto conversation = conversation_by_id(store, id);
  if (!conversation) {
    if (conversation.error().kind != StoreError::Kind::kNotFound) return conversation.error();
    if (!deleted) {
      TRY(bool archived, held_by_archive(store, "conversations", id));
      if (archived) return {};
    }
    return mirror_remove_conversation(store, id);
  }
  TRY_VOID(mirror_conversation_meta(store, conversation.value()));
  TRY(auto messages, messages_of(store, id));
  return wrap(complete_conversation_log(*store.vault(), id, messages));
}

StoreResult<void> repair_issue(Store& store, const std::string& id, bool deleted) {
  auto issue = issue_by_id(store, id);
  if (!issue) {
    if (issue.error().kind != StoreError::Kind::kNotFound) return issue.error();
    if (!deleted) {
      TRY(bool archived, held_by_archive(store, "issues", id));
      if (archived) return {};
    }
    return mirror_remove_issue_file(store, id);
  }
  return write_issue_file(store, id);
}

}  // namespace

StoreResult<size_t> repair_vault_mirror(Store& store) {
  if (!store.vault() || !store.vault()->journal) return size_t{0};
  auto lines = read_journal(*store.vault());
  if (!lines) return StoreError::vault(lines.error().display());
  for (const JournalLine& line : lines.value()) {
    const bool deleted =
        line.entry == MirrorEntry::kDeletedConversation || line.entry == MirrorEntry::kDeletedIssue;
    const bool conversation =
        line.entry == MirrorEntry::kConversation || line.entry == MirrorEntry::kDeletedConversation;
    TRY_VOID(conversation ? repair_conversation(store, line.id, deleted)
                          : repair_issue(store, line.id, deleted));
  }
  // The rewritten files reach the disk before the record that names them goes.
  TRY_VOID(wrap(sync_mirror_files(store.vault()->root, lines.value())));
  TRY_VOID(wrap(store.vault()->journal->clear()));
  return lines.value().size();
}

bool end_vault_mirror(Store& store) {
  if (!store.vault() || !store.vault()->journal) return true;
  return store.vault()->journal->clear_after_clean_end();
}

StoreResult<void> export_vault(Store& store) {
  if (!store.vault()) return {};
  TRY(auto conversations, all_conversations(store));
  std::vector<std::string> issue_ids;
  {
    auto conn = store.lock_connection();
    TRY(issue_ids, conn->query_rows("SELECT id FROM issues ORDER BY created_at",
                                    [](Row& r) { return r.text(0); }));
  }
  std::vector<JournalLine> lines;
  for (const Conversation& conversation : conversations) {
    lines.push_back({MirrorEntry::kConversation, conversation.id});
  }
  for (const std::string& id : issue_ids) lines.push_back({MirrorEntry::kIssue, id});
  // A power cut part way leaves a vault that is no longer empty but not whole: the journal names
  // everything, so the next start's repair finishes the export.
  if (store.vault()->journal) TRY_VOID(wrap(store.vault()->journal->note_all(lines)));
  for (const Conversation& conversation : conversations) {
    TRY_VOID(wrap(write_conversation_meta(*store.vault(), conversation)));
    TRY(auto messages, messages_of(store, conversation.id));
    for (const Message& message : messages) {
      TRY_VOID(wrap(append_log_record(*store.vault(), message)));
    }
  }
  for (const std::string& id : issue_ids) TRY_VOID(write_issue_file(store, id));
  // The journal goes after the export only once what it wrote is on the disk.
  return wrap(sync_mirror_files(store.vault()->root, lines));
}

StoreResult<bool> vault_is_empty(Store& store) {
  if (!store.vault()) return true;
  TRY(bool conversations,
      has_entry(store.vault()->root / kConversations, [](const fs::directory_entry& entry) {
        std::error_code ec;
        return entry.is_directory(ec);
      }));
  if (conversations) return false;
  TRY(bool issues, has_entry(store.vault()->root / kIssues, [](const fs::directory_entry& entry) {
        return entry.path().extension() == ".md";
      }));
  return !issues;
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
    // The export wrote every file, so nothing the journal names is left to repair.
    if (store.vault()->journal) TRY_VOID(wrap(store.vault()->journal->clear()));
    return store;
  }
  auto repaired = repair_vault_mirror(store);
  if (!repaired) {
    log::warn(kTarget, "vault mirror not repaired",
              {log::text("error", repaired.error().display())});
  } else if (repaired.value() > 0) {
    log::info(kTarget, "vault mirror repaired after an unclean end",
              {log::display("entries", repaired.value())});
  }
  return store;
}

}  // namespace zor_core::store
