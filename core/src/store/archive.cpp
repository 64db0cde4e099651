#include "store/archive.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "store/conversations.h"
#include "store/schema.h"
#include "util/text.h"

namespace zor_core::store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotArchived = "conversation {} はアーカイブされていません";
constexpr std::string_view kNoArchiveFolder = "アーカイブの置き場がありません（インメモリ DB）";
constexpr std::string_view kBadArchivePath = "アーカイブのパスが扱えません: {}";

constexpr std::string_view kPrefix = "archive-";
constexpr std::string_view kSuffix = ".db";
constexpr std::string_view kUnknownKey = "unknown";

// Statement parameters: ?1 the conversation id, ?2 the JSON array of the issues its messages
// link, ?3 the JSON array of those that leave the main file with it.
constexpr std::string_view kLinkedIssues =
    "SELECT json_group_array(issue_id) FROM (SELECT DISTINCT mi.issue_id FROM message_issues mi "
    "JOIN messages m ON m.id = mi.message_id WHERE m.conversation_id = ?1)";
constexpr std::string_view kMovingIssues =
    "SELECT json_group_array(value) FROM json_each(?2) WHERE value NOT IN (SELECT mi.issue_id "
    "FROM message_issues mi JOIN messages m ON m.id = mi.message_id WHERE m.conversation_id <> "
    "?1) AND value NOT IN (SELECT current_issue_id FROM conversations WHERE id <> ?1 AND "
    "current_issue_id IS NOT NULL)";

struct MovePair {
  std::string_view table;
  std::string_view copy_condition;
  std::string_view delete_condition;
};

constexpr std::string_view kOfMessages =
    "message_id IN (SELECT id FROM messages WHERE conversation_id = ?1)";
constexpr std::string_view kOfConversation = "conversation_id = ?1";

constexpr std::array<MovePair, 12> kMoveTable = {{
    {"conversations", "id = ?1", "id = ?1"},
    {"messages", kOfConversation, kOfConversation},
    {"issues", "id IN (SELECT value FROM json_each(?2))",
     "id IN (SELECT value FROM json_each(?3))"},
    {"message_issues", kOfMessages, kOfMessages},
    {"summary_history", "issue_id IN (SELECT value FROM json_each(?2))",
     "issue_id IN (SELECT value FROM json_each(?3))"},
    {"tool_events", kOfConversation, kOfConversation},
    {"tool_traces", kOfConversation, kOfConversation},
    {"round_traces", kOfConversation, kOfConversation},
    {"error_events", kOfConversation, kOfConversation},
    {"plan_state", kOfConversation, kOfConversation},
    {"usage_state", kOfConversation, kOfConversation},
    {"searchable",
     "source_id = ?1 OR source_id IN (SELECT id FROM messages WHERE conversation_id = ?1) OR "
     "source_id IN (SELECT value FROM json_each(?2))",
     "source_id = ?1 OR source_id IN (SELECT id FROM messages WHERE conversation_id = ?1) OR "
     "source_id IN (SELECT value FROM json_each(?3))"},
}};

// An older copy of a linked issue in the archive gives way to the current one.
constexpr std::array<std::string_view, 3> kClearArchivedIssueCopies = {
    "DELETE FROM archive.searchable WHERE source_id IN (SELECT value FROM json_each(?2))",
    "DELETE FROM archive.summary_history WHERE issue_id IN (SELECT value FROM json_each(?2))",
    "DELETE FROM archive.issues WHERE id IN (SELECT value FROM json_each(?2))",
};

// What the foreign keys (off during the move) would do in the main file when the rows go.
constexpr std::array<std::string_view, 3> kClearMainReferences = {
    "UPDATE main.issues SET created_from = NULL WHERE created_from IN (SELECT id FROM "
    "main.messages WHERE conversation_id = ?1)",
    "UPDATE main.conversations SET forked_from = NULL WHERE forked_from = ?1",
    "UPDATE main.task_runs SET conversation_id = NULL WHERE conversation_id = ?1",
};

struct MoveParams {
  std::string_view id;
  std::string linked;  // JSON arrays of issue ids
  std::string moving;
};

// Runs one statement, binding as many of the move parameters as it uses.
StoreResult<void> run(Connection& conn, std::string_view sql, const MoveParams& p) {
  TRY(Statement stmt, conn.prepare(sql));
  const int count = sqlite3_bind_parameter_count(stmt.raw());
  TRY_VOID(stmt.bind(1, p.id));
  if (count >= 2) TRY_VOID(stmt.bind(2, p.linked));
  if (count >= 3) TRY_VOID(stmt.bind(3, p.moving));
  while (true) {
    TRY(bool more, stmt.step());
    if (!more) return {};
  }
}

StoreResult<void> move_rows(Connection& conn, MoveParams& p) {
  const auto read_text = [](Row& row) { return row.text(0); };
  TRY(p.linked, conn.query_one(kLinkedIssues, read_text, p.id));
  TRY(p.moving, conn.query_one(kMovingIssues, read_text, p.id, p.linked));
  for (std::string_view sql : kClearArchivedIssueCopies) TRY_VOID(run(conn, sql, p));
  for (const MovePair& pair : kMoveTable) {
    TRY_VOID(run(conn,
                 fmt::format("INSERT INTO archive.{0} SELECT * FROM main.{0} WHERE {1}", pair.table,
                             pair.copy_condition),
                 p));
  }
  for (std::string_view sql : kClearMainReferences) TRY_VOID(run(conn, sql, p));
  for (auto pair = kMoveTable.rbegin(); pair != kMoveTable.rend(); ++pair) {
    TRY_VOID(run(conn,
                 fmt::format("DELETE FROM main.{0} WHERE {1}", pair->table, pair->delete_condition),
                 p));
  }
  return {};
}

bool is_year_key(std::string_view key) {
  return key.size() == 4 &&
         std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

StoreResult<int64_t> pragma_int(Connection& conn, std::string_view sql) {
  return conn.query_one(sql, [](Row& row) { return row.int64(0); });
}

StoreResult<void> checkpoint(Connection& conn) {
  TRY_VOID(conn.query_one("PRAGMA wal_checkpoint(TRUNCATE)", [](Row&) { return 0; }));
  return {};
}

}  // namespace

StoreResult<void> copy_to_archive(Connection& conn, std::string_view conversation_id,
                                  const fs::path& archive_path) {
  const std::string path_text = archive_path.string();
  if (!text::is_valid_utf8(path_text)) {
    return StoreError::not_found(
        fmt::format(fmt::runtime(kBadArchivePath), text::lossy_utf8(path_text)));
  }
  TRY_VOID(conn.execute("ATTACH DATABASE ?1 AS archive", path_text));
  StoreResult<void> result = conn.execute_batch("BEGIN;");
  if (result.has_value()) {
    MoveParams params{conversation_id, "", ""};
    result = move_rows(conn, params);
    if (!result.has_value()) {
      (void)conn.execute_batch("ROLLBACK;");
    } else {
      result = conn.execute_batch("COMMIT;");
      // A commit that failed and left the transaction open is undone, so the detach can run.
      if (!result.has_value() && conn.in_transaction()) (void)conn.execute_batch("ROLLBACK;");
    }
  }
  StoreResult<void> detached = conn.execute_batch("DETACH DATABASE archive;");
  if (!result.has_value()) return result;
  return detached;
}

StoreResult<void> compact_database(Connection& conn) {
  TRY_VOID(checkpoint(conn));
  TRY(int64_t free, pragma_int(conn, "PRAGMA freelist_count"));
  if (free >= 1) {
    for (int64_t budget = free + 16; budget > 0; --budget) {
      {
        // Each step of the pragma returns one free page to the file system.
        TRY(Statement stmt, conn.prepare("PRAGMA incremental_vacuum;"));
        TRY_VOID(stmt.step());
      }
      TRY(int64_t now, pragma_int(conn, "PRAGMA freelist_count"));
      if (now >= free || now <= 0) break;
      free = now;
    }
  }
  return checkpoint(conn);
}

StoreResult<fs::path> move_to_archive_db(Store& store, std::string_view conversation_id) {
  TRY(Conversation conversation, conversation_by_id(store, conversation_id));
  if (!conversation.archived_at) {
    return StoreError::not_found(fmt::format(fmt::runtime(kNotArchived), conversation_id));
  }
  if (!store.data_dir()) return StoreError::not_found(std::string(kNoArchiveFolder));
  const fs::path path = archive_path_for(*store.data_dir(), conversation.created_at);
  // A put-off search row of the conversation moves with the others.
  TRY_VOID(write_pending_search_rows(store));
  {
    TRY(Connection archive, open_archive_connection(path));
    TRY_VOID(run_migrations(archive));
  }
  auto conn = store.lock_connection();
  TRY_VOID(conn->execute_batch("PRAGMA foreign_keys = OFF;"));
  StoreResult<void> copied = copy_to_archive(*conn, conversation_id, path);
  TRY_VOID(conn->execute_batch("PRAGMA foreign_keys = ON;"));
  TRY_VOID(std::move(copied));
  TRY_VOID(compact_database(*conn));
  return path;
}

StoreResult<uint64_t> database_size(Store& store) {
  auto conn = store.lock_connection();
  TRY(int64_t pages, pragma_int(*conn, "PRAGMA page_count"));
  TRY(int64_t page_size, pragma_int(*conn, "PRAGMA page_size"));
  const int64_t size = pages * page_size;
  return size > 0 ? static_cast<uint64_t>(size) : uint64_t{0};
}

fs::path archive_path_for(const fs::path& folder, std::string_view created_at) {
  const std::string_view prefix = created_at.substr(0, 4);
  const std::string_view key = is_year_key(prefix) ? prefix : kUnknownKey;
  return folder / fmt::format("{}{}{}", kPrefix, key, kSuffix);
}

std::string archive_key_of(const fs::path& path) {
  const std::string name = path.filename().string();
  if (!text::is_valid_utf8(name) || name.size() < kPrefix.size() + kSuffix.size() ||
      !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
    return {};
  }
  return name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
}

bool archive_file_order(const fs::path& a, const fs::path& b) {
  const std::string ka = archive_key_of(a);
  const std::string kb = archive_key_of(b);
  const bool year_a = is_year_key(ka);
  const bool year_b = is_year_key(kb);
  if (year_a != year_b) return year_a;
  return kb < ka;
}

StoreResult<std::vector<fs::path>> scan_archive_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return std::vector<fs::path>{};
  std::vector<fs::path> out;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (text::is_valid_utf8(name) && name.size() >= kPrefix.size() && name.starts_with(kPrefix) &&
        name.ends_with(kSuffix)) {
      out.push_back(it->path());
    }
  }
  if (ec) return StoreError::vault("io: " + ec.message());
  return out;
}

StoreResult<std::vector<fs::path>> list_archive_files(const Store& store) {
  if (!store.data_dir()) return std::vector<fs::path>{};
  TRY(std::vector<fs::path> files, scan_archive_files(*store.data_dir()));
  std::stable_sort(files.begin(), files.end(), archive_file_order);
  return files;
}

StoreResult<std::vector<ArchiveSearchHit>> search_archive_file(
    const fs::path& path, SearchMode mode, std::string_view query,
    std::optional<std::string_view> issue_id) {
  TRY(Store archive, open_store(path));
  TRY(std::vector<SearchHit> hits, search_hybrid(archive, mode, query, issue_id, true));
  const std::string key = archive_key_of(path);
  std::vector<ArchiveSearchHit> out;
  out.reserve(hits.size());
  for (SearchHit& hit : hits) out.push_back({std::move(hit), key});
  return out;
}

StoreResult<std::vector<ArchiveSearchHit>> search_archives(
    const Store& store, SearchMode mode, std::string_view query,
    std::optional<std::string_view> issue_id) {
  TRY(std::vector<fs::path> files, list_archive_files(store));
  std::vector<ArchiveSearchHit> out;
  for (const fs::path& file : files) {
    TRY(std::vector<ArchiveSearchHit> hits, search_archive_file(file, mode, query, issue_id));
    out.insert(out.end(), std::make_move_iterator(hits.begin()),
               std::make_move_iterator(hits.end()));
  }
  return out;
}

}  // namespace zor_core::store
