/*
 * Reads and writes conversation rows and keeps two dependants in step with them: the title's
 * search row and the vault mirror. Setters that affect the mirror follow one order: note the
 * coming mirror change, change the row under the store lock, then write the mirror from the stored
 * row. Each step returns early on error, so a failed note leaves the row untouched. Deletion
 * follows the same order, but gathers the linked issues first and removes all rows in one
 * transaction before it touches the mirror.
 */
#include "store/conversations.h"

#include "store/search.h"
#include "store/vault_sync.h"
#include "util/text.h"

namespace zor_core::store {
namespace {

// The columns are read by name in conversation_from_row, so their order in the table does not
// matter here.
constexpr std::string_view kSelectConversation = "SELECT * FROM conversations WHERE id = ?1";

StoreError conversation_not_found(std::string_view id) {
  return StoreError::not_found("conversation " + std::string(id));
}

// The meta record is rewritten from the row as it now is; without a vault nothing happens.
StoreResult<void> refresh_mirror(Store& store, std::string_view id) {
  if (!store.vault()) return {};
  // Setters know only the id and the value they changed, so the whole row is read again. This
  // takes the store lock itself; the callers' own lock scopes have ended by then.
  TRY(Conversation conversation, conversation_by_id(store, id));
  return mirror_conversation_meta(store, conversation);
}

// Runs one UPDATE under the lock; no changed row is not found.
template <typename... Args>
StoreResult<void> update_one(Store& store, std::string_view id, std::string_view sql,
                             const Args&... args) {
  auto conn = store.lock_connection();
  // The id is always ?1, so the extra arguments start at ?2 in the order given. SQLite counts
  // matched rows, even when the new value equals the old one, so zero means that the id is
  // missing.
  TRY(int64_t changed, conn->execute(sql, id, args...));
  if (changed == 0) return conversation_not_found(id);
  return {};
}

}  // namespace

Conversation conversation_from_row(Row& row) {
  // The values fill the struct by position. Neighbouring fields share a type, so swapping two of
  // them here or in the struct would still compile and mix up the data.
  return Conversation{row.text("id"),
                      row.opt_text("title"),
                      row.opt_text("project_id"),
                      row.opt_text("forked_from"),
                      row.opt_text("archived_at"),
                      row.text("created_at"),
                      row.text("updated_at")};
}

StoreResult<Conversation> insert_conversation(Store& store, std::optional<std::string_view> title,
                                              std::optional<std::string_view> project_id) {
  Conversation conversation;
  // The record is built in memory and returned without being read back, so the values set here
  // must match those bound in the INSERT. There ?4 is used twice, which makes both timestamps
  // equal.
  conversation.id = new_id(store);
  conversation.created_at = now_rfc3339(store);
  conversation.updated_at = conversation.created_at;
  if (title) conversation.title = std::string(*title);
  if (project_id) conversation.project_id = std::string(*project_id);
  TRY_VOID(note_mirror_change(store, MirrorEntry::kConversation, conversation.id));
  {
    auto conn = store.lock_connection();
    TRY_VOID(
        conn->execute("INSERT INTO conversations(id, title, project_id, created_at, updated_at) "
                      "VALUES (?1, ?2, ?3, ?4, ?4)",
                      conversation.id, title, project_id, conversation.created_at));
  }
  TRY_VOID(mirror_conversation_meta(store, conversation));
  return conversation;
}

StoreResult<Conversation> conversation_by_id(Store& store, std::string_view id) {
  auto conn = store.lock_connection();
  TRY(auto conversation, conn->query_optional(kSelectConversation, conversation_from_row, id));
  if (!conversation) return conversation_not_found(id);
  return std::move(*conversation);
}

StoreResult<std::vector<Conversation>> all_conversations(Store& store) {
  auto conn = store.lock_connection();
  return conn->query_rows("SELECT * FROM conversations ORDER BY updated_at DESC",
                          conversation_from_row);
}

StoreResult<std::vector<Conversation>> query_conversations(
    Store& store, std::optional<std::string_view> project_id, bool include_tasks, bool archived) {
  auto conn = store.lock_connection();
  // A true ?2 or a NULL ?1 switches its filter off. The archived test yields 0 or 1 and is
  // compared with ?3. With project "p1", include_tasks false and archived false, the rows left
  // have project_id "p1", no task_id and no archived_at; a row without a project drops out, since
  // NULL = "p1" is not true.
  return conn->query_rows(
      "SELECT * FROM conversations WHERE (?2 OR task_id IS NULL) AND (?1 IS NULL OR project_id = "
      "?1) AND (archived_at IS NOT NULL) = ?3 ORDER BY updated_at DESC",
      conversation_from_row, project_id, include_tasks, archived);
}

StoreResult<int64_t> archived_conversation_count(Store& store,
                                                 std::optional<std::string_view> project_id,
                                                 bool include_tasks) {
  auto conn = store.lock_connection();
  // The filters mirror query_conversations with archived set to true; change both together, or the
  // count will no longer match the list.
  return conn->query_one(
      "SELECT count(*) FROM conversations WHERE (?2 OR task_id IS NULL) AND (?1 IS NULL OR "
      "project_id = ?1) AND archived_at IS NOT NULL",
      [](Row& r) { return r.int64(0); }, project_id, include_tasks);
}

StoreResult<void> set_conversation_title(Store& store, std::string_view id,
                                         std::string_view title) {
  const std::string now = now_rfc3339(store);
  TRY_VOID(note_mirror_change(store, MirrorEntry::kConversation, id));
  // The update comes before the search row so that an unknown id stops here and gets no search
  // row.
  TRY_VOID(update_one(store, id, "UPDATE conversations SET title=?2, updated_at=?3 WHERE id=?1",
                      title, now));
  {
    auto conn = store.lock_connection();
    // Removing the old row before adding the new one keeps a repeated title change from leaving
    // the previous title searchable.
    TRY_VOID(unindex_searchable(*conn, kKindConversation, id));
    if (!text::is_blank(title)) TRY_VOID(index_searchable(*conn, kKindConversation, title, id));
  }
  return refresh_mirror(store, id);
}

StoreResult<void> set_archived_at(Store& store, std::string_view id, bool archived) {
  // Left empty, the value clears the column. Archiving an already archived conversation replaces
  // its earlier timestamp.
  std::optional<std::string> value;
  if (archived) value = now_rfc3339(store);
  TRY_VOID(note_mirror_change(store, MirrorEntry::kConversation, id));
  TRY_VOID(update_one(store, id, "UPDATE conversations SET archived_at=?2 WHERE id=?1", value));
  return refresh_mirror(store, id);
}

StoreResult<void> set_conversation_project(Store& store, std::string_view id,
                                           std::optional<std::string_view> project_id) {
  const std::string now = now_rfc3339(store);
  return update_one(store, id, "UPDATE conversations SET project_id=?2, updated_at=?3 WHERE id=?1",
                    project_id, now);
}

StoreResult<void> set_forked_from(Store& store, std::string_view id, std::string_view from_id) {
  TRY_VOID(note_mirror_change(store, MirrorEntry::kConversation, id));
  TRY_VOID(update_one(store, id, "UPDATE conversations SET forked_from=?2 WHERE id=?1", from_id));
  return refresh_mirror(store, id);
}

StoreResult<void> set_current_issue(Store& store, std::string_view id,
                                    std::optional<std::string_view> issue_id) {
  return update_one(store, id, "UPDATE conversations SET current_issue_id=?2 WHERE id=?1",
                    issue_id);
}

StoreResult<std::optional<std::string>> current_issue_id_of(Store& store, std::string_view id) {
  auto conn = store.lock_connection();
  TRY(auto row, conn->query_optional(
                    "SELECT current_issue_id FROM conversations WHERE id=?1",
                    [](Row& r) { return r.opt_text(0); }, id));
  // Two levels of optional meet here: the outer one is empty when no row matched, the inner one
  // when the column is NULL. Both come out as none.
  if (!row) return std::optional<std::string>();
  return std::move(*row);
}

StoreResult<std::optional<Issue>> current_issue_of(Store& store, std::string_view id) {
  TRY(auto issue_id, current_issue_id_of(store, id));
  if (!issue_id) return std::optional<Issue>();
  TRY(Issue issue, issue_by_id(store, *issue_id));
  return std::optional<Issue>(std::move(issue));
}

StoreResult<std::vector<Issue>> issues_of_conversation(Store& store, std::string_view id) {
  auto conn = store.lock_connection();
  // DISTINCT is needed because the join gives one row per link: an issue linked from three
  // messages would otherwise appear three times. A current issue that no message links to is not
  // included.
  return conn->query_rows(
      "SELECT DISTINCT i.* FROM issues i              JOIN message_issues mi ON mi.issue_id = "
      "i.id              JOIN messages m ON m.id = mi.message_id              WHERE "
      "m.conversation_id = ?1              ORDER BY i.updated_at",
      issue_from_row, id);
}

StoreResult<Conversation> set_conversation_task(Store& store, std::optional<std::string_view> title,
                                                std::optional<std::string_view> project_id,
                                                std::string_view task_id) {
  TRY(Conversation conversation, insert_conversation(store, title, project_id));
  // Locked only now because insert_conversation takes the lock itself and has already stored and
  // mirrored the conversation.
  auto conn = store.lock_connection();
  TRY_VOID(
      conn->execute("UPDATE conversations SET task_id=?2 WHERE id=?1", conversation.id, task_id));
  return conversation;
}

namespace {

// Deletes, on the locked connection inside the transaction, the conversation's rows and those
// of the issues only it uses; returns the ids of the issues deleted.
StoreResult<std::vector<std::string>> delete_conversation_rows(
    Connection& conn, std::string_view id, const std::vector<std::string>& issue_ids) {
  // Links first: what is left afterwards belongs to other conversations.
  TRY_VOID(
      conn.execute("DELETE FROM message_issues WHERE message_id IN (SELECT id FROM "
                   "messages WHERE conversation_id=?1)",
                   id));
  std::vector<std::string> deleted;
  for (const std::string& issue_id : issue_ids) {
    // With this conversation's links gone, any link still found belongs to another one. Its own
    // row still exists, so id<>?2 keeps its own current issue from counting as shared. An issue
    // linked from two messages here and nowhere else gives 0 and is deleted; one that is also
    // another conversation's current issue gives 1 and stays whole.
    TRY(bool shared, conn.query_one(
                         "SELECT EXISTS(SELECT 1 FROM message_issues WHERE issue_id=?1) OR "
                         "EXISTS(SELECT 1 FROM conversations WHERE current_issue_id=?1 AND id<>?2)",
                         [](Row& r) { return r.boolean(0); }, issue_id, id));
    if (shared) continue;
    TRY_VOID(conn.execute("DELETE FROM summary_history WHERE issue_id=?1", issue_id));
    TRY_VOID(unindex_searchable(conn, kKindIssue, issue_id));
    deleted.push_back(issue_id);
  }
  for (std::string_view sql : {"DELETE FROM tool_traces WHERE conversation_id=?1",
                               "DELETE FROM round_traces WHERE conversation_id=?1",
                               "DELETE FROM tool_events WHERE conversation_id=?1",
                               "DELETE FROM error_events WHERE conversation_id=?1",
                               "DELETE FROM plan_state WHERE conversation_id=?1",
                               "DELETE FROM usage_state WHERE conversation_id=?1"}) {
    TRY_VOID(conn.execute(sql, id));
  }
  TRY_VOID(unindex_conversation_messages(conn, id));
  TRY_VOID(unindex_searchable(conn, kKindConversation, id));
  TRY_VOID(conn.execute("DELETE FROM messages WHERE conversation_id=?1", id));
  // Rows that refer to the conversation go before it. A count of zero returns an error before the
  // caller commits, so the deletes above are not committed either.
  TRY(int64_t removed, conn.execute("DELETE FROM conversations WHERE id=?1", id));
  if (removed == 0) return conversation_not_found(id);
  // The issue rows wait until the conversation is gone, because its current_issue_id may still
  // refer to one of them.
  for (const std::string& issue_id : deleted) {
    TRY_VOID(conn.execute("DELETE FROM issues WHERE id=?1", issue_id));
  }
  return deleted;
}

}  // namespace

StoreResult<void> delete_conversation_cascade(Store& store, std::string_view id) {
  // A put-off search row of the conversation is written first, so it goes with the rest.
  TRY_VOID(write_pending_search_rows(store));
  // Read before anything is deleted, since the links that lead to these issues are the first rows
  // to go.
  TRY(auto issues, issues_of_conversation(store, id));
  std::vector<std::string> issue_ids;
  for (const Issue& issue : issues) issue_ids.push_back(issue.id);
  TRY_VOID(note_mirror_change(store, MirrorEntry::kDeletedConversation, id));
  // Every linked issue is noted, because which of them really go is decided only inside the
  // transaction.
  for (const std::string& issue_id : issue_ids) {
    TRY_VOID(note_mirror_change(store, MirrorEntry::kDeletedIssue, issue_id));
  }

  std::vector<std::string> deleted;
  {
    // The transaction is declared after the lock and therefore ends before the lock is released.
    auto conn = store.lock_connection();
    TRY(Transaction tx, Transaction::begin(*conn));
    TRY(deleted, delete_conversation_rows(*conn, id, issue_ids));
    TRY_VOID(tx.commit());
  }
  // Reached only after the commit: an error from here on is returned although the rows are already
  // gone. Only files of issues actually deleted are removed, and the first failure stops the loop.
  TRY_VOID(mirror_remove_conversation(store, id));
  for (const std::string& issue_id : deleted) TRY_VOID(mirror_remove_issue_file(store, issue_id));
  return {};
}

}  // namespace zor_core::store
