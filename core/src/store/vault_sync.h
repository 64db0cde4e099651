// The seam between the store and its plain-file mirror, the vault.
//
// Vault is the owned path of the mirror's root folder. The store's writers call the hooks below
// after their rows are written and the store lock is released (the issue-file removal of the
// issue deletion excepted, which runs under the lock inside the deletion's transaction). Every
// hook does nothing and succeeds while the store has no vault; the file work itself is the vault
// module's (vault.h). A hook's failure is StoreError kVault carrying the vault error's text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "store/error.h"

namespace zor_core::store {

class Connection;
class Store;
struct Conversation;
struct Message;

class MirrorJournal;

struct Vault {
  std::filesystem::path root;
  // The record of changes the mirror may not hold yet (vault.h); null for a vault built by hand,
  // which then keeps no record. Shared by the copies of one vault.
  std::shared_ptr<MirrorJournal> journal{};
};

// One record of a legacy per-conversation trace file.
struct LegacyTrace {
  std::string id;
  std::string name;
  std::string args;
  std::string output;
  std::string created_at;
};

// Imports the vault's legacy trace files into tool_traces at open: for every conversation
// folder that still holds one (ascending id), its records through import_legacy_trace_records,
// then the file is marked migrated. A file with a record whose insert failed keeps its name
// (logged at WARN), so the next open reads it again. Unreadable listings or files are skipped;
// never fails. Returns the number of traces imported.
uint64_t import_legacy_traces(Connection& conn, const Vault& vault);

struct LegacyImport {
  uint64_t inserted = 0;  // rows inserted
  uint64_t failed = 0;    // inserts that failed
};

// The database side of the import, for one conversation's records: each record whose id has a
// tool event is inserted once (INSERT OR IGNORE), failed = its output starts with "error: ".
// A failing insert is counted as failed and the loop goes on.
LegacyImport import_legacy_trace_records(Connection& conn, std::string_view conversation_id,
                                         std::span<const LegacyTrace> records);

// What a store operation is about to change in the mirror. Called before the rows change, so a
// crash at any later point leaves the id in the vault's journal and the next start rewrites the
// mirror's files of that conversation or issue from the database (repair_vault_mirror). The
// repair removes the files of one the database no longer has, unless it was moved to an archive
// database and not deleted. A journal that cannot be written is kVault and the operation changes
// nothing.
enum class MirrorEntry { kConversation, kDeletedConversation, kIssue, kDeletedIssue };
StoreResult<void> note_mirror_change(const Store& store, MirrorEntry entry, std::string_view id);

// Rewrites the conversation's meta record (and creates its folder with an empty log).
StoreResult<void> mirror_conversation_meta(const Store& store, const Conversation& conversation);
// Appends the message to its conversation's log.
StoreResult<void> mirror_append_message(const Store& store, const Message& message);
// Removes the conversation's folder; one already gone counts as removed.
StoreResult<void> mirror_remove_conversation(const Store& store, std::string_view conversation_id);
// Removes the issue's file; one already gone counts as removed.
StoreResult<void> mirror_remove_issue_file(const Store& store, std::string_view issue_id);
// Rewrites the issue's Markdown file from its row, summary history and message links.
// Takes the store lock itself: call it with the lock released.
StoreResult<void> write_issue_file(Store& store, std::string_view issue_id);

}  // namespace zor_core::store
