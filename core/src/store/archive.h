// The yearly archive databases. Exporting the archive moves each archived conversation, with
// every row that belongs to it, into "archive-<year>.db" beside the main database (the year of
// its created_at, else "archive-unknown.db"), then gives the freed pages back to the file
// system. The move is crash-safe: the rows are copied into the archive in one transaction that
// is synced, the copy is checked table by table, and only then are they deleted from the main
// file in a second transaction. A record beside the main file ("archive-move.pending") names
// the conversation while this runs, so a start after a crash finishes the move (a whole copy)
// or undoes it; at every point the conversation is whole in at least one file. Archive files keep
// the full schema and stay searchable; nothing here deletes or rewrites them.
//
// Issues linked from the moved conversation: each is copied into the archive (replacing an
// older copy there, with its summary history and search rows), and it leaves the main file only
// with the last conversation that refers to it (by a message link or as its current issue);
// until then it stays in the main file whole. References the main file's other rows hold to the
// moved rows are cleared as their foreign keys declare (forks and task runs lose their link, a
// kept issue its created_from), so the main file stays consistent.
//
// Thread-safety: the move holds the store's lock from switching foreign keys off to the end of
// the compaction; the archive file is opened and migrated before that on its own connection.
// The listing and the searches touch only the file system and stores of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "store/error.h"
#include "store/search.h"
#include "store/search_mode.h"

namespace zor_core::store {

struct ArchiveSearchHit {
  SearchHit hit;
  std::string archive_key;  // the key of the file the hit came from
  bool operator==(const ArchiveSearchHit&) const = default;
};

// The path of the archive file that received the conversation. NotFound for a missing
// conversation ("conversation {id}"), one that is not archived ("conversation {id} はアーカイブ
// されていません"), a store without data_dir ("アーカイブの置き場がありません（インメモリ DB）").
// A failed copy rolls back both files; a failed compaction after the commit is returned although
// the conversation has moved.
StoreResult<std::filesystem::path> move_to_archive_db(Store& store,
                                                      std::string_view conversation_id);
// Settles a move that a crash interrupted (see above); nothing to do without the record.
StoreResult<void> finish_interrupted_archive_move(Store& store);
// page_count * page_size of the main database, 0 when not positive.
StoreResult<uint64_t> database_size(Store& store);

// The archive files in data_dir in archive order; none without data_dir.
StoreResult<std::vector<std::filesystem::path>> list_archive_files(const Store& store);
// Every archive file's hits, file after file; the first failing file fails the whole search.
StoreResult<std::vector<ArchiveSearchHit>> search_archives(
    const Store& store, SearchMode mode, std::string_view query,
    std::optional<std::string_view> issue_id);
// The hybrid search of one archive file (opened as a store of its own), archived conversations
// included.
StoreResult<std::vector<ArchiveSearchHit>> search_archive_file(
    const std::filesystem::path& path, SearchMode mode, std::string_view query,
    std::optional<std::string_view> issue_id);

// folder / "archive-{first four characters}.db" when they are four ASCII digits, else
// folder / "archive-unknown.db".
std::filesystem::path archive_path_for(const std::filesystem::path& folder,
                                       std::string_view created_at);
// The text between "archive-" and ".db" of a UTF-8 file name of at least 11 bytes; else "".
std::string archive_key_of(const std::filesystem::path& path);
// Year files first, newest first, then the other keys in descending byte order.
bool archive_file_order(const std::filesystem::path& a, const std::filesystem::path& b);
// The folder's "archive-*.db" files in directory order (side files "-wal", "-shm" left out); a
// missing folder gives none, another listing failure is kVault "io: ...".
StoreResult<std::vector<std::filesystem::path>> scan_archive_files(
    const std::filesystem::path& folder);

// Attaches the archive, copies the conversation's rows in one synced transaction, checks the
// copy, deletes them from the main file in a second one, detaches. A failed copy changes neither
// file; a failed delete leaves the conversation in both. Foreign keys must be off on the
// connection (the caller switches them).
StoreResult<void> copy_to_archive(Connection& conn, std::string_view conversation_id,
                                  const std::filesystem::path& archive_path);
// Truncates the write-ahead log, returns free pages one round at a time (at most their count
// plus 16 rounds) and truncates the log again.
StoreResult<void> compact_database(Connection& conn);

}  // namespace zor_core::store
