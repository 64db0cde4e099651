/*
 * Stores issues and keeps two derived copies in step with each row: its search entry and its file
 * in the vault mirror. Writers first record the coming change with note_mirror_change, then alter
 * the tables under the store lock, and finally have the file rewritten from what is stored. The
 * search entry is rebuilt from the stored row, so reindex_issue has to follow the update it
 * reflects. Deletion differs in removing the file before its transaction commits.
 */
#include "store/issues.h"

#include "store/search.h"
#include "store/vault_sync.h"
#include "util/text.h"

namespace zor_core::store {
namespace {

// The column order of the star does not matter, because issue_from_row looks columns up by name.
constexpr std::string_view kSelectIssue = "SELECT * FROM issues WHERE id = ?1";

StoreError issue_not_found(std::string_view id) {
  return StoreError::not_found("issue " + std::string(id));
}

}  // namespace

std::string_view linked_by_text(LinkedBy by) {
  switch (by) {
    case LinkedBy::kHook:
      return "hook";
    case LinkedBy::kHuman:
      return "human";
    case LinkedBy::kMain:
      // Leaves the switch for the shared return, which also gives a value outside the enumerators
      // a defined text.
      break;
  }
  return "main";
}

LinkedBy linked_by_from_text(std::string_view text) {
  if (text == "human") return LinkedBy::kHuman;
  if (text == "hook") return LinkedBy::kHook;
  return LinkedBy::kMain;
}

Issue issue_from_row(Row& row) {
  return Issue{row.text("id"),         row.text("title"),
               row.text("summary"),    row.opt_text("created_from"),
               row.text("created_at"), row.text("updated_at")};
}

StoreResult<void> reindex_issue(Connection& conn, std::string_view issue_id) {
  struct TitleSummary {
    std::string title;
    std::string summary;
  };
  TRY(auto row, conn.query_optional(
                    "SELECT title, summary FROM issues WHERE id = ?1",
                    [](Row& r) {
                      return TitleSummary{r.text(0), r.text(1)};
                    },
                    issue_id));
  // Runs before both early returns, so a missing issue or a blank text ends with no search row,
  // and a changed text does not leave its old row beside the new one.
  TRY_VOID(unindex_searchable(conn, kKindIssue, issue_id));
  if (!row) return {};
  // Title "Login" with an empty summary gives "Login\n", which is indexed; two empty fields give
  // "\n", which counts as blank.
  const std::string text = row->title + "\n" + row->summary;
  if (text::is_blank(text)) return {};
  return index_searchable(conn, kKindIssue, text, issue_id);
}

StoreResult<Issue> issue_by_id(Store& store, std::string_view issue_id) {
  auto conn = store.lock_connection();
  TRY(auto issue, conn->query_optional(kSelectIssue, issue_from_row, issue_id));
  if (!issue) return issue_not_found(issue_id);
  return std::move(*issue);
}

StoreResult<Issue> insert_issue(Store& store, std::string_view title,
                                std::optional<std::string_view> created_from) {
  const std::string id = new_id(store);
  const std::string now = now_rfc3339(store);
  // Comes before the insert, so a failure here returns with no row written.
  TRY_VOID(note_mirror_change(store, MirrorEntry::kIssue, id));
  {
    auto conn = store.lock_connection();
    // Binding ?4 twice makes created_at and updated_at equal on a new issue. No transaction spans
    // this insert and the steps after it, so a later failure returns an error while the row stays.
    TRY_VOID(
        conn->execute("INSERT INTO issues(id, title, created_from, created_at, updated_at) "
                      "VALUES (?1, ?2, ?3, ?4, ?4)",
                      id, title, created_from, now));
  }
  {
    auto conn = store.lock_connection();
    TRY_VOID(reindex_issue(*conn, id));
  }
  // Reads the row back instead of assembling it here, so the result carries the summary the table
  // filled in. issue_by_id takes the lock itself, which is why the scopes above have ended by now.
  TRY(Issue issue, issue_by_id(store, id));
  TRY_VOID(write_issue_file(store, id));
  return issue;
}

StoreResult<void> set_issue_summary(Store& store, std::string_view issue_id,
                                    std::string_view summary,
                                    std::optional<std::string_view> corrected_by) {
  const std::string now = now_rfc3339(store);
  TRY_VOID(note_mirror_change(store, MirrorEntry::kIssue, issue_id));
  {
    auto conn = store.lock_connection();
    TRY(Transaction tx, Transaction::begin(*conn));
    TRY(int64_t changed, conn->execute("UPDATE issues SET summary=?2, updated_at=?3 WHERE id=?1",
                                       issue_id, summary, now));
    // SQLite counts matched rows even when the values are the same, so zero means the id is
    // unknown, not that the summary was unchanged. Returning here skips both the history row and
    // the commit.
    if (changed == 0) return issue_not_found(issue_id);
    TRY_VOID(
        conn->execute("INSERT INTO summary_history(issue_id, summary, corrected_by, created_at) "
                      "VALUES (?1, ?2, ?3, ?4)",
                      issue_id, summary, corrected_by, now));
    // Uses the same connection inside the open transaction, so it reads the summary just written,
    // and a failure here also undoes the update and the history row.
    TRY_VOID(reindex_issue(*conn, issue_id));
    TRY_VOID(tx.commit());
  }
  // The summary is already committed, so an error from here means only the file step failed.
  return write_issue_file(store, issue_id);
}

StoreResult<Issue> rename_issue(Store& store, std::string_view issue_id, std::string_view title) {
  TRY_VOID(note_mirror_change(store, MirrorEntry::kIssue, issue_id));
  {
    const std::string now = now_rfc3339(store);
    auto conn = store.lock_connection();
    TRY(int64_t changed, conn->execute("UPDATE issues SET title=?2, updated_at=?3 WHERE id=?1",
                                       issue_id, title, now));
    // An unknown id stops here, before the search row or the file is touched.
    if (changed == 0) return issue_not_found(issue_id);
  }
  {
    auto conn = store.lock_connection();
    TRY_VOID(reindex_issue(*conn, issue_id));
  }
  TRY_VOID(write_issue_file(store, issue_id));
  return issue_by_id(store, issue_id);
}

StoreResult<void> delete_issue_cascade(Store& store, std::string_view issue_id) {
  TRY_VOID(note_mirror_change(store, MirrorEntry::kDeletedIssue, issue_id));
  auto conn = store.lock_connection();
  TRY(Transaction tx, Transaction::begin(*conn));
  // Dependent rows go before the issue itself, since links refer to it by foreign key.
  TRY_VOID(conn->execute("DELETE FROM summary_history WHERE issue_id=?1", issue_id));
  TRY_VOID(conn->execute("DELETE FROM message_issues WHERE issue_id=?1", issue_id));
  TRY_VOID(unindex_searchable(*conn, kKindIssue, issue_id));
  TRY(int64_t deleted, conn->execute("DELETE FROM issues WHERE id=?1", issue_id));
  // A missing issue shows only now, after the other deletes ran; leaving without a commit discards
  // them.
  if (deleted == 0) return issue_not_found(issue_id);
  // Under the lock and inside the transaction: a file that cannot go keeps the issue too.
  TRY_VOID(mirror_remove_issue_file(store, issue_id));
  return tx.commit();
}

StoreResult<void> link_message_issue(Store& store, std::string_view message_id,
                                     std::string_view issue_id, LinkedBy linked_by) {
  TRY_VOID(note_mirror_change(store, MirrorEntry::kIssue, issue_id));
  {
    auto conn = store.lock_connection();
    // The change count is ignored because zero is normal for a repeated link: after "hook", a
    // "human" link to the same pair leaves "hook" in place.
    TRY_VOID(
        conn->execute("INSERT INTO message_issues(message_id, issue_id, linked_by) VALUES "
                      "(?1, ?2, ?3) ON CONFLICT(message_id, issue_id) DO NOTHING",
                      message_id, issue_id, linked_by_text(linked_by)));
  }
  return write_issue_file(store, issue_id);
}

StoreResult<std::vector<SummaryEntry>> summary_history_of(Store& store, std::string_view issue_id) {
  auto conn = store.lock_connection();
  // Sorting by id instead of created_at keeps the order definite when two entries share a
  // timestamp.
  return conn->query_rows(
      "SELECT summary, corrected_by, created_at FROM summary_history WHERE issue_id=?1 "
      "ORDER BY id",
      [](Row& r) {
        // Columns are read by position, so the select list must stay in this order.
        return SummaryEntry{r.text(0), r.opt_text(1), r.text(2)};
      },
      issue_id);
}

}  // namespace zor_core::store
