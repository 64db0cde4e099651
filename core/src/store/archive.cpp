#include "store/archive.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "store/conversations.h"
#include "store/schema.h"
#include "util/file_read.h"
#include "util/file_replace.h"
#include "util/log.h"
#include "util/text.h"

namespace zor_core::store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotArchived = "conversation {} はアーカイブされていません";
constexpr std::string_view kNoArchiveFolder = "アーカイブの置き場がありません（インメモリ DB）";
constexpr std::string_view kBadArchivePath = "アーカイブのパスが扱えません: {}";

constexpr std::string_view kArchiveLogTarget = "zor_core::store::archive";
constexpr std::string_view kPrefix = "archive-";
constexpr std::string_view kSuffix = ".db";
constexpr std::string_view kUnknownKey = "unknown";
// Beside the main file while a move is under way: the conversation id and the archive's name.
constexpr const char* kPendingMoveFile = "archive-move.pending";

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

StoreResult<void> find_issues(Connection& conn, MoveParams& p) {
  const auto read_text = [](Row& row) { return row.text(0); };
  TRY(p.linked, conn.query_one(kLinkedIssues, read_text, p.id));
  TRY(p.moving, conn.query_one(kMovingIssues, read_text, p.id, p.linked));
  return {};
}

// The first step: the rows go into the archive only; the main file is not written.
StoreResult<void> copy_rows(Connection& conn, const MoveParams& p) {
  for (std::string_view sql : kClearArchivedIssueCopies) TRY_VOID(run(conn, sql, p));
  for (const MovePair& pair : kMoveTable) {
    TRY_VOID(run(conn,
                 fmt::format("INSERT INTO archive.{0} SELECT * FROM main.{0} WHERE {1}", pair.table,
                             pair.copy_condition),
                 p));
  }
  return {};
}

// Every table of the move holds as many of the conversation's rows in the archive as in the
// main file.
StoreResult<bool> copy_is_whole(Connection& conn, const MoveParams& p) {
  for (const MovePair& pair : kMoveTable) {
    std::array<int64_t, 2> counts{};
    for (int side = 0; side < 2; ++side) {
      TRY(Statement stmt, conn.prepare(fmt::format("SELECT count(*) FROM {0}.{1} WHERE {2}",
                                                   side == 0 ? "main" : "archive", pair.table,
                                                   pair.copy_condition)));
      const int count = sqlite3_bind_parameter_count(stmt.raw());
      TRY_VOID(stmt.bind(1, p.id));
      if (count >= 2) TRY_VOID(stmt.bind(2, p.linked));
      TRY(bool row, stmt.step());
      if (!row) return false;
      counts[side] = stmt.row().int64(0);
    }
    if (counts[0] != counts[1]) return false;
  }
  return true;
}

// The second step, once the copy is durable and whole: the rows leave the main file.
StoreResult<void> delete_rows(Connection& conn, const MoveParams& p) {
  for (std::string_view sql : kClearMainReferences) TRY_VOID(run(conn, sql, p));
  for (auto pair = kMoveTable.rbegin(); pair != kMoveTable.rend(); ++pair) {
    TRY_VOID(run(conn,
                 fmt::format("DELETE FROM main.{0} WHERE {1}", pair->table, pair->delete_condition),
                 p));
  }
  return {};
}

// Undoes a copy that is not whole, so the archive never holds half a conversation.
StoreResult<void> delete_archive_copy(Connection& conn, const MoveParams& p) {
  for (auto pair = kMoveTable.rbegin(); pair != kMoveTable.rend(); ++pair) {
    TRY_VOID(run(
        conn, fmt::format("DELETE FROM archive.{0} WHERE {1}", pair->table, pair->copy_condition),
        p));
  }
  return {};
}

// Runs `body` in one transaction: committed when it succeeds, rolled back otherwise.
template <typename Body>
StoreResult<void> in_transaction(Connection& conn, Body&& body) {
  TRY_VOID(conn.execute_batch("BEGIN;"));
  StoreResult<void> result = body();
  if (!result.has_value()) {
    roll_back(conn, "ROLLBACK;");
    return result;
  }
  result = conn.execute_batch("COMMIT;");
  // A commit that failed and left the transaction open is undone, so the detach can run.
  if (!result.has_value() && conn.in_transaction()) roll_back(conn, "ROLLBACK;");
  return result;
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
  MoveParams params{conversation_id, "", ""};
  // In WAL mode the two files of one transaction commit separately, so the copy and the delete
  // are two transactions: the archive's commit is synced before the main file loses anything,
  // and a crash in between leaves the conversation in both files (the pending-move record lets
  // the next start finish it).
  StoreResult<void> result = conn.execute_batch("PRAGMA archive.synchronous = FULL;");
  if (result.has_value()) result = find_issues(conn, params);
  if (result.has_value()) result = in_transaction(conn, [&] { return copy_rows(conn, params); });
  if (result.has_value()) {
    StoreResult<bool> whole = copy_is_whole(conn, params);
    if (!whole.has_value()) {
      result = whole.error();
    } else if (!*whole) {
      // The move fails either way; an undo that fails too leaves part of the conversation in
      // the archive (the main file still holds all of it), which the log line names.
      auto undone = in_transaction(conn, [&] { return delete_archive_copy(conn, params); });
      if (!undone.has_value()) {
        log::warn(kArchiveLogTarget, "partial archive copy not removed",
                  {log::text("conversation", conversation_id), log::text("archive", path_text),
                   log::text("error", undone.error().display())});
      }
      result =
          StoreError::sqlite(SQLITE_MISMATCH, "the archive copy of conversation " +
                                                  std::string(conversation_id) + " is not whole");
    }
  }
  if (result.has_value()) result = in_transaction(conn, [&] { return delete_rows(conn, params); });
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

StoreResult<void> finish_interrupted_archive_move(Store& store) {
  if (!store.data_dir()) return {};
  const fs::path record = *store.data_dir() / kPendingMoveFile;
  auto text = files::read_small_file(record, 4096);
  if (!text) {
    if (text.error().kind == files::ReadError::Kind::kMissing) return {};
    return StoreError::vault("io: " + text.error().display());
  }
  const std::size_t newline = text->find('\n');
  const std::string id = text->substr(0, newline);
  const std::string name = newline == std::string::npos ? "" : text->substr(newline + 1);
  const fs::path archive = *store.data_dir() / name;
  const bool usable = !id.empty() && name.starts_with(kPrefix) &&
                      name.find('/') == std::string::npos &&
                      archive_path_for(*store.data_dir(), name.substr(kPrefix.size())) == archive;
  std::error_code ec;
  if (usable && fs::exists(archive, ec)) {
    auto conn = store.lock_connection();
    TRY(int64_t in_main, conn->query_one(
                             "SELECT count(*) FROM conversations WHERE id = ?1",
                             [](Row& row) { return row.int64(0); }, id));
    if (in_main > 0) {
      TRY_VOID(conn->execute_batch("PRAGMA foreign_keys = OFF;"));
      StoreResult<void> done;
      if (auto attached = conn->execute("ATTACH DATABASE ?1 AS archive", archive.string());
          !attached.has_value()) {
        done = attached.error();
      } else {
        MoveParams params{id, "", ""};
        done = find_issues(*conn, params);
        StoreResult<int64_t> in_archive =
            done.has_value() ? conn->query_one(
                                   "SELECT count(*) FROM archive.conversations WHERE id = ?1",
                                   [](Row& row) { return row.int64(0); }, id)
                             : StoreResult<int64_t>(done.error());
        if (!in_archive.has_value()) {
          done = in_archive.error();
        } else if (*in_archive > 0) {
          StoreResult<bool> whole = copy_is_whole(*conn, params);
          if (!whole.has_value()) {
            done = whole.error();
          } else if (*whole) {
            done = in_transaction(*conn, [&] { return delete_rows(*conn, params); });
          } else {
            done = in_transaction(*conn, [&] { return delete_archive_copy(*conn, params); });
          }
        }
        StoreResult<void> detached = conn->execute_batch("DETACH DATABASE archive;");
        if (done.has_value()) done = std::move(detached);
      }
      TRY_VOID(conn->execute_batch("PRAGMA foreign_keys = ON;"));
      TRY_VOID(std::move(done));
    }
  }
  fs::remove(record, ec);
  if (ec) return StoreError::vault("io: " + ec.message());
  return {};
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
  // A move that an earlier failure left half done is settled before the next one is recorded.
  TRY_VOID(finish_interrupted_archive_move(store));
  if (auto written = files::write_file_atomically(
          *store.data_dir() / kPendingMoveFile,
          std::string(conversation_id) + "\n" + path.filename().string());
      !written) {
    return StoreError::vault("io: " + written.error().message());
  }
  {
    auto conn = store.lock_connection();
    TRY_VOID(conn->execute_batch("PRAGMA foreign_keys = OFF;"));
    StoreResult<void> copied = copy_to_archive(*conn, conversation_id, path);
    TRY_VOID(conn->execute_batch("PRAGMA foreign_keys = ON;"));
    TRY_VOID(std::move(copied));
    // The checkpoint makes the delete durable before the record of the move goes.
    TRY_VOID(compact_database(*conn));
  }
  std::error_code ec;
  fs::remove(*store.data_dir() / kPendingMoveFile, ec);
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
