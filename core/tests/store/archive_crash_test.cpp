// The archive export killed at every sync of the database files, and at every write of the
// archive's log: after the next start the conversation is whole in exactly one file.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "store/archive.h"
#include "store/search.h"
#include "support/store_files.h"
#include "support/store_rows.h"
#include "support/temp_dir.h"

namespace zor_core::store {
namespace archive_crash_test {

namespace fs = std::filesystem;

constexpr int kCrashed = 41;
constexpr int kFinished = 42;
constexpr int kFailed = 43;

// A VFS over the default one that ends the process, as a kill would, at the n-th sync (or the
// n-th write of an archive's log).
sqlite3_vfs* g_real = nullptr;
int g_syncs_left = 0;
int g_wal_writes_left = 0;  // 0: writes never end the process

struct CrashFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool archive_log;  // an archive database's write-ahead log
};

sqlite3_file* real_of(sqlite3_file* file) { return reinterpret_cast<CrashFile*>(file)->real; }

int crash_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int crash_read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
  return real_of(f)->pMethods->xRead(real_of(f), b, n, o);
}
int crash_write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  if (reinterpret_cast<CrashFile*>(f)->archive_log && g_wal_writes_left > 0 &&
      --g_wal_writes_left == 0)
    ::_exit(kCrashed);
  return real_of(f)->pMethods->xWrite(real_of(f), b, n, o);
}
int crash_truncate(sqlite3_file* f, sqlite3_int64 size) {
  return real_of(f)->pMethods->xTruncate(real_of(f), size);
}
int crash_sync(sqlite3_file* f, int flags) {
  if (--g_syncs_left == 0) ::_exit(kCrashed);
  return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int crash_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return real_of(f)->pMethods->xFileSize(real_of(f), size);
}
int crash_lock(sqlite3_file* f, int level) {
  return real_of(f)->pMethods->xLock(real_of(f), level);
}
int crash_unlock(sqlite3_file* f, int level) {
  return real_of(f)->pMethods->xUnlock(real_of(f), level);
}
int crash_check_reserved(sqlite3_file* f, int* out) {
  return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
int crash_file_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int crash_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int crash_device(sqlite3_file* f) {
  return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
}
int crash_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
}
int crash_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void crash_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int crash_shm_unmap(sqlite3_file* f, int remove) {
  return real_of(f)->pMethods->xShmUnmap(real_of(f), remove);
}
int crash_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return real_of(f)->pMethods->xFetch(real_of(f), offset, amount, out);
}
int crash_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return real_of(f)->pMethods->xUnfetch(real_of(f), offset, page);
}

const sqlite3_io_methods kCrashMethods = {3,
                                          crash_close,
                                          crash_read,
                                          crash_write,
                                          crash_truncate,
                                          crash_sync,
                                          crash_file_size,
                                          crash_lock,
                                          crash_unlock,
                                          crash_check_reserved,
                                          crash_file_control,
                                          crash_sector_size,
                                          crash_device,
                                          crash_shm_map,
                                          crash_shm_lock,
                                          crash_shm_barrier,
                                          crash_shm_unmap,
                                          crash_fetch,
                                          crash_unfetch};

int crash_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* file = reinterpret_cast<CrashFile*>(f);
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  file->archive_log = (flags & SQLITE_OPEN_WAL) != 0 && name != nullptr &&
                      fs::path(name).filename().string().starts_with("archive-");
  const int rc = g_real->xOpen(g_real, name, file->real, flags, out_flags);
  file->base.pMethods = file->real->pMethods != nullptr ? &kCrashMethods : nullptr;
  return rc;
}

// In the child only: every connection opened from now on syncs through the counter.
void install_crash_vfs(int crash_at) {
  static sqlite3_vfs vfs;
  g_real = sqlite3_vfs_find(nullptr);
  vfs = *g_real;
  vfs.zName = "crash_at_sync";
  vfs.szOsFile = static_cast<int>(sizeof(CrashFile)) + g_real->szOsFile;
  vfs.xOpen = crash_open;
  g_syncs_left = crash_at;
  sqlite3_vfs_register(&vfs, 1);
}

// In the child only: as install_crash_vfs, at the n-th write to an archive's write-ahead log
// instead of a sync. The commits of zor.db and the archive are written one after the other, and
// zor.db's is not synced: a kill between them must not lose the conversation.
void install_crash_at_wal_write_vfs(int crash_at) {
  install_crash_vfs(0);
  g_wal_writes_left = crash_at;
}

// An archived conversation with two messages, a tool event, search rows and a linked issue.
void archived_conversation(Store& store, const std::string& id) {
  zor_test::add_conversation_row(store, id, "2024-03-01T10:00:00Z");
  zor_test::add_message_row(store, "M" + id + "a", id, "archived words " + id);
  zor_test::add_message_row(store, "M" + id + "b", id, "second message");
  auto conn = store.lock_connection();
  ASSERT_TRUE(conn->execute_batch(
                      fmt::format("UPDATE conversations SET archived_at='2025-06-01T00:00:00Z' "
                                  "WHERE id='{0}';"
                                  "INSERT INTO tool_events(id, conversation_id, name, created_at, "
                                  "turn_id) VALUES ('E{0}', '{0}', 'exec', 't', 'M{0}a');"
                                  "INSERT INTO issues(id, title, created_from, created_at, "
                                  "updated_at) VALUES ('I{0}', 'topic', 'M{0}a', 't', 't');"
                                  "INSERT INTO message_issues(message_id, issue_id, linked_by) "
                                  "VALUES ('M{0}a', 'I{0}', 'hook');",
                                  id))
                  .has_value());
  ASSERT_TRUE(
      index_searchable(*conn, kKindMessage, "archived words " + id, "M" + id + "a").has_value());
  ASSERT_TRUE(index_searchable(*conn, kKindConversation, "title " + id, id).has_value());
}

// "conversations messages tool_events issues links search rows" of the conversation in a file.
std::string rows_of(const fs::path& file, const std::string& id) {
  if (!fs::exists(file) ||
      zor_test::sqlite3_shell(file,
                              "SELECT count(*) FROM sqlite_master WHERE name IN ('conversations', "
                              "'messages', 'tool_events', 'issues', 'message_issues', "
                              "'searchable')") != "6") {
    // Missing, or its tables not all made yet (a crash while the archive was being set up).
    return "0 0 0 0 0 0";
  }
  return zor_test::sqlite3_shell(
      file, fmt::format("SELECT (SELECT count(*) FROM conversations WHERE id='{0}') || ' ' || "
                        "(SELECT count(*) FROM messages WHERE conversation_id='{0}') || ' ' || "
                        "(SELECT count(*) FROM tool_events WHERE conversation_id='{0}') || ' ' || "
                        "(SELECT count(*) FROM issues WHERE id='I{0}') || ' ' || "
                        "(SELECT count(*) FROM message_issues WHERE issue_id='I{0}') || ' ' || "
                        "(SELECT count(*) FROM searchable WHERE source_id IN ('{0}', 'M{0}a'))",
                        id));
}

// Moves a new conversation in a child that ends at its n-th crash point (installed by `install`),
// for every n until one move runs to its end; after each, the next start must find the conversation
// whole in one file.
void crash_at_every_point(void (*install)(int), int limit = 400) {
  zor_test::TempDir dir;
  const fs::path db = dir.path() / "zor.db";
  const fs::path archive = dir.path() / "archive-2024.db";
  { Store store = zor_test::open_test_store(dir.path()); }
  int crash_at = 1;
  for (; crash_at < limit; ++crash_at) {
    SCOPED_TRACE("crashed at point " + std::to_string(crash_at));
    const std::string id = "C" + std::to_string(crash_at);
    {
      Store store = zor_test::open_test_store(dir.path());
      archived_conversation(store, id);
    }
    const std::string whole = rows_of(db, id);
    ASSERT_EQ(whole, "1 2 1 1 1 2");

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      install(crash_at);
      auto store = open_store(db);
      if (!store) ::_exit(kFailed);
      ::_exit(move_to_archive_db(*store, id).has_value() ? kFinished : kFailed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int ending = WEXITSTATUS(status);
    ASSERT_TRUE(ending == kCrashed || ending == kFinished) << ending;

    {
      // The next start.
      Store store = zor_test::open_test_store(dir.path());
      auto settled = finish_interrupted_archive_move(store);
      ASSERT_TRUE(settled.has_value()) << settled.error().display();
    }
    const std::string in_main = rows_of(db, id);
    const std::string in_archive = rows_of(archive, id);
    const std::string none = "0 0 0 0 0 0";
    EXPECT_TRUE((in_main == whole && in_archive == none) ||
                (in_main == none && in_archive == whole))
        << "main: " << in_main << ", archive: " << in_archive;
    EXPECT_FALSE(fs::exists(dir.path() / "archive-move.pending"));
    EXPECT_EQ(zor_test::sqlite3_shell(db, "PRAGMA foreign_key_check"), "");
    if (ending == kFinished) break;
  }
  EXPECT_GT(crash_at, 5);  // the move passed several points before it ran to its end
  EXPECT_LT(crash_at, limit);
}

TEST(ArchiveCrash, KilledAtAnySyncTheConversationIsWholeInOneFileAfterTheNextStart) {
  crash_at_every_point(install_crash_vfs);
}

TEST(ArchiveCrash, KilledAtAnyLogWriteTheConversationIsWholeInOneFileAfterTheNextStart) {
  crash_at_every_point(install_crash_at_wal_write_vfs, 3000);
}

}  // namespace archive_crash_test
}  // namespace zor_core::store
