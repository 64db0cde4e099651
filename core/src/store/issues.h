// Issues: the topics conversations are organised around, with their summary history and their
// links to messages (tables issues, summary_history, message_issues). Each change keeps the
// issue's search row current (kind "issue", text title + "\n" + summary, none while both are
// blank) and then asks the vault mirror to rewrite or remove the issue's file.
//
// Locking: each operation takes the store lock for each of its database steps and writes the
// mirror with it released, except delete_issue_cascade, which removes the issue's file under the
// lock inside its transaction so a failed removal rolls the deletion back. set_issue_summary and
// delete_issue_cascade run in one transaction ("BEGIN DEFERRED" ... "COMMIT").
// A missing issue is kNotFound "issue <id>", and nothing is changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "store/error.h"

namespace zor_core::store {

struct Issue {
  std::string id;
  std::string title;
  std::string summary;  // empty until the first summary is stored
  std::optional<std::string> created_from;
  std::string created_at;
  std::string updated_at;
  bool operator==(const Issue&) const = default;
};

struct SummaryEntry {
  std::string summary;
  std::optional<std::string> corrected_by;
  std::string created_at;
  bool operator==(const SummaryEntry&) const = default;
};

// Who linked a message to an issue, stored as "main", "hook" or "human".
enum class LinkedBy { kMain, kHook, kHuman };
std::string_view linked_by_text(LinkedBy by);
// "human" and "hook" exactly; every other stored text reads as kMain.
LinkedBy linked_by_from_text(std::string_view text);

// The Issue of a "SELECT *" row of issues (columns by name).
Issue issue_from_row(Row& row);

StoreResult<Issue> insert_issue(Store& store, std::string_view title,
                                std::optional<std::string_view> created_from);
// Stores the summary, adds its history row and re-indexes, in one transaction; then rewrites the
// issue file. Storing the same summary twice gives two history rows.
StoreResult<void> set_issue_summary(Store& store, std::string_view issue_id,
                                    std::string_view summary,
                                    std::optional<std::string_view> corrected_by);
// Changes the title (no history row) and returns the issue as stored.
StoreResult<Issue> rename_issue(Store& store, std::string_view issue_id, std::string_view title);
// Removes the issue with its history, links, search row and file. A conversation whose current
// issue it was loses that pointer.
StoreResult<void> delete_issue_cascade(Store& store, std::string_view issue_id);
// Links once per (message, issue): a second link keeps the first linked_by. Rewrites the issue
// file each time. A missing message or issue fails with the foreign-key error.
StoreResult<void> link_message_issue(Store& store, std::string_view message_id,
                                     std::string_view issue_id, LinkedBy linked_by);
StoreResult<Issue> issue_by_id(Store& store, std::string_view issue_id);
// Oldest first; empty for an id that matches no issue.
StoreResult<std::vector<SummaryEntry>> summary_history_of(Store& store, std::string_view issue_id);
// Rewrites the issue's search row on an already locked connection.
StoreResult<void> reindex_issue(Connection& conn, std::string_view issue_id);

}  // namespace zor_core::store
