/*
 * Tests how a store file is opened, checked and converted, and how the connection helpers below it
 * behave. The opening tests mostly work in two steps: a Store is opened and closed in an inner
 * block, then sqlite3_shell reads or alters the file, so they see what was written and not the
 * state of a live connection. The ConnectionHelpers fixture works on a plain table instead and
 * covers binding, row reading, errors, the statement cache and transactions. The last tests cover
 * the import of old trace records and a lock whose holder threw.
 */
#include "store/db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "store/schema.h"
#include "support/log_capture.h"
#include "support/store_files.h"
#include "support/temp_dir.h"

// Declared by hand because one test clears SQLite's list of automatic extensions and has to
// register this entry point again.
extern "C" int sqlite3_vec_init(sqlite3* db, char** error, const sqlite3_api_routines* api);

namespace zor_core::store {
namespace db_test {

using zor_test::sqlite3_shell;
using zor_test::TempDir;

// Must equal the logged text exactly, since the tests count events by it; any difference would
// make the check for zero pass without meaning.
constexpr std::string_view kConversionMessage =
    "auto_vacuum を INCREMENTAL へ変換します（VACUUM を 1 回実行）";

TEST(StoreOpen, NewFileIsWalIncrementalAtVersion26WithoutVacuum) {
  TempDir dir;
  // Starts before the store is opened so that messages from the opening are captured.
  zor_test::LogCapture logs;
  {
    // The connection guard is declared after the store, so it's released first when the block
    // ends. The file is closed before the shell looks at it.
    Store store = zor_test::open_test_store(dir.path());
    auto conn = store.lock_connection();
    auto version = conn->query_one("SELECT vec_version()", [](Row& r) { return r.text(0); });
    ASSERT_TRUE(version) << version.error().display();
    // A result of 0 from rfind with position 0 means "starts with", which leaves the last part of
    // the version free.
    EXPECT_EQ(version->rfind("v0.1.", 0), 0u) << *version;
  }
  EXPECT_EQ(logs.count(log::Level::kInfo, kConversionMessage), 0u);
  const auto db = dir.path() / "zor.db";
  EXPECT_EQ(sqlite3_shell(db, "PRAGMA user_version;"), "26");
  // 2 is SQLite's number for INCREMENTAL; 0 would be NONE.
  EXPECT_EQ(sqlite3_shell(db, "PRAGMA auto_vacuum;"), "2");
  EXPECT_EQ(sqlite3_shell(db, "PRAGMA journal_mode;"), "wal");
  EXPECT_EQ(sqlite3_shell(db, "SELECT id, model_id, dim FROM embedding_meta;"),
            "1|Qwen3-Embedding-0.6B|1024");
}

TEST(StoreOpen, FileWithoutAutoVacuumIsConvertedOnceAndLoggedOnce) {
  TempDir dir;
  const auto db = dir.path() / "old.db";
  // Creating a table fixes the file's auto_vacuum mode at 0. From then on SQLite moves it to
  // INCREMENTAL only through a VACUUM.
  sqlite3_shell(db, "CREATE TABLE keep(x); INSERT INTO keep VALUES (1);");
  // Guards the premise: if the mode weren't 0 here, there would be nothing to convert.
  ASSERT_EQ(sqlite3_shell(db, "PRAGMA auto_vacuum;"), "0");
  zor_test::LogCapture logs;
  { Store first = zor_test::open_test_store(dir.path(), "old.db"); }
  { Store second = zor_test::open_test_store(dir.path(), "old.db"); }
  // One message for two openings: the second finds the mode already at 2 and leaves the file
  // alone.
  EXPECT_EQ(logs.count(log::Level::kInfo, kConversionMessage), 1u);
  EXPECT_EQ(sqlite3_shell(db, "PRAGMA auto_vacuum;"), "2");
  // The conversion rewrites the file, so the old row has to be shown to survive it.
  EXPECT_EQ(sqlite3_shell(db, "SELECT x FROM keep;"), "1");
}

TEST(StoreOpen, DataDirIsTheParentFolder) {
  TempDir dir;
  Store store = zor_test::open_test_store(dir.path());
  ASSERT_TRUE(store.data_dir().has_value());
  EXPECT_EQ(*store.data_dir(), dir.path());
  EXPECT_FALSE(store.vault().has_value());
}

// Having no parent differs from having an empty one. "" and "/" give no value, while a bare file
// name gives an empty path. A trailing slash is ignored, so the parent of "a/b/" is "a".
TEST(StoreOpen, ParentDirOf) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", std::nullopt}, {"/", std::nullopt},       {"zor.db", ""}, {"/data/zor.db", "/data"},
      {"/zor.db", "/"},   {"vault/zor.db", "vault"}, {"a/b/", "a"},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    auto got = parent_dir_of(path);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (want) {
      EXPECT_EQ(got->string(), *want);
    }
  }
}

TEST(StoreOpen, MissingVectorExtensionIsVecUnavailable) {
  TempDir dir;
  register_sqlite_vec();
  // Clears the list for the whole process, not just for this test, which is why it's filled again
  // right after the one connection is opened.
  sqlite3_reset_auto_extension();
  auto conn = open_connection(dir.path() / "novec.db");
  // Put the extension back for the rest of the process before anything can fail.
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(&sqlite3_vec_init));
  // Automatic extensions run when a connection is opened, so this one stays without vec_version
  // even though the extension is registered again by now.
  ASSERT_TRUE(conn);
  auto store = init_database(std::move(conn).value(), std::nullopt);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind, StoreError::Kind::kVecUnavailable);
  EXPECT_EQ(store.error().display(),
            "sqlite-vec extension not loaded: no such function: vec_version");
}

TEST(StoreOpen, EmbeddingMetaIsReplacedWhileNoVectorIsStored) {
  TempDir dir;
  { Store store = zor_test::open_test_store(dir.path()); }
  const auto db = dir.path() / "zor.db";
  // Makes the file look as if it belonged to another model with another vector size. No vector
  // depends on that row, so the next opening may overwrite it.
  sqlite3_shell(db, "UPDATE embedding_meta SET model_id = 'other', dim = 8;");
  { Store store = zor_test::open_test_store(dir.path()); }
  EXPECT_EQ(sqlite3_shell(db, "SELECT model_id, dim FROM embedding_meta;"),
            "Qwen3-Embedding-0.6B|1024");
}

TEST(StoreOpen, EmbeddingMetaMismatchWithStoredVectorsRefusesTheFile) {
  TempDir dir;
  {
    Store store = zor_test::open_test_store(dir.path());
    auto conn = store.lock_connection();
    // 1024 floats of 4 bytes make a blob of 4096 bytes, the size for the expected dimension of
    // 1024.
    const std::vector<float> zeros(1024, 0.0f);
    const Blob blob{{reinterpret_cast<const uint8_t*>(zeros.data()), zeros.size() * 4}};
    auto inserted =
        conn->execute("INSERT INTO searchable_vec(rowid, embedding) VALUES (1, ?1)", blob);
    ASSERT_TRUE(inserted) << inserted.error().display();
  }
  // The same change as in the previous test. The one stored vector is what turns a silent
  // replacement into a refusal.
  sqlite3_shell(dir.path() / "zor.db", "UPDATE embedding_meta SET model_id = 'other', dim = 8;");
  // Calls open_store directly because the error is wanted here, while the test helper hands back a
  // ready Store.
  auto store = open_store(dir.path() / "zor.db");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind, StoreError::Kind::kEmbeddingMismatch);
  EXPECT_EQ(store.error().display(),
            "embedding meta mismatch: db=(other, 8), expected=(Qwen3-Embedding-0.6B, 1024). "
            "ベクタの再生成が必要（vec0 の次元は ALTER 不可）");
}

// Opens the database with the plain SQLite call to show that registration reaches connections that
// the store's own functions didn't create.
TEST(StoreOpen, ConnectionsOpenedElsewhereHaveTheVectorFunctions) {
  register_sqlite_vec();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, "SELECT vec_version()", nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error != nullptr ? error : "");
  // The pointer is still null when the statement succeeded, and sqlite3_free accepts null.
  sqlite3_free(error);
  sqlite3_close(db);
}

TEST(StoreErrorText, EveryKindShowsItsText) {
  // The factories take the variable part of the message and display() adds the prefix. Both
  // display() and the fmt formatter must give the same text.
  const std::pair<StoreError, std::string> cases[] = {
      {StoreError::sqlite(SQLITE_CONSTRAINT, "FOREIGN KEY constraint failed"),
       "sqlite: FOREIGN KEY constraint failed"},
      {StoreError::not_found("conversation 01ABC"), "not found: conversation 01ABC"},
      {StoreError::not_found("conversation 01ABC はアーカイブされていません"),
       "not found: conversation 01ABC はアーカイブされていません"},
      {StoreError::unsupported_search_mode(SearchMode::kExact),
       "search mode not implemented yet: Exact"},
      {StoreError::vault("io: Permission denied"), "vault: io: Permission denied"},
      {StoreError::vec_unavailable("no such function: vec_version"),
       "sqlite-vec extension not loaded: no such function: vec_version"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.display(), text);
    EXPECT_EQ(fmt::format("{}", error), text);
  }
}

// The statement helpers every store module reads rows with.
class ConnectionHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opens a bare connection without init_database, so the tests work on a small table of their
    // own.
    auto conn = open_connection(dir_.path() / "plain.db");
    ASSERT_TRUE(conn);
    conn_.emplace(std::move(conn).value());
    // Row b has no title and row c no number; the tests on unreadable rows and the row counts of 3
    // depend on this data.
    ASSERT_TRUE(conn_->execute_batch(
        "CREATE TABLE t(id TEXT PRIMARY KEY, title TEXT, n INTEGER);"
        "INSERT INTO t VALUES ('a', 'first', 1), ('b', NULL, 2), ('c', 'third', NULL);"));
  }
  // Declared before the connection, so the connection is destroyed first and the folder after it.
  TempDir dir_;
  // Optional because the connection is only made in SetUp, where a failure can be asserted.
  std::optional<Connection> conn_;
};

TEST_F(ConnectionHelpers, BindsEveryParameterKindAndReadsByName) {
  // An empty optional is bound as NULL and must come back as an empty optional, not as an empty
  // string.
  const std::optional<std::string> none;
  auto changed = conn_->execute("INSERT INTO t(id, title, n) VALUES (?1, ?2, ?3)", std::string("d"),
                                none, int64_t{7});
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 1);
  struct T {
    std::string id;
    std::optional<std::string> title;
    std::optional<int64_t> n;
  };
  auto row = conn_->query_one(
      "SELECT * FROM t WHERE id = ?1",
      [](Row& r) {
        return T{r.text("id"), r.opt_text("title"), r.opt_int64("n")};
      },
      "d");
  ASSERT_TRUE(row) << row.error().display();
  EXPECT_EQ(row->id, "d");
  EXPECT_FALSE(row->title.has_value());
  EXPECT_EQ(row->n, 7);
}

// Shows the two ways of treating no match: query_optional succeeds with an empty value, query_one
// turns the same result into an error.
TEST_F(ConnectionHelpers, NoRowWhereOneIsRequiredIsAnError) {
  auto missing = conn_->query_optional(
      "SELECT id FROM t WHERE id = ?1", [](Row& r) { return r.text(0); }, "zzz");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  auto required = conn_->query_one(
      "SELECT id FROM t WHERE id = ?1", [](Row& r) { return r.text(0); }, "zzz");
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error().display(), "sqlite: Query returned no rows");
}

// Row a can be read but row b has a NULL title, which text() refuses. The rows already read are
// dropped and only the error comes back, so a caller can't take a partial list for a full one.
TEST_F(ConnectionHelpers, AnUnreadableRowFailsTheWholeList) {
  auto titles =
      conn_->query_rows("SELECT title FROM t ORDER BY id", [](Row& r) { return r.text(0); });
  ASSERT_FALSE(titles);
  EXPECT_EQ(titles.error().display(), "sqlite: Invalid column type Null at index: 0, name: title");
  auto unknown = conn_->query_rows("SELECT * FROM t", [](Row& r) { return r.text("nope"); });
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "sqlite: Invalid column name: nope");
}

TEST_F(ConnectionHelpers, DatabaseFailuresCarryTheLibraryText) {
  auto duplicate = conn_->execute("INSERT INTO t(id) VALUES (?1)", "a");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().display(), "sqlite: UNIQUE constraint failed: t.id");
  // The extended code is kept, not the general SQLITE_CONSTRAINT. It tells a primary key clash
  // from other constraints, although the message itself says UNIQUE.
  EXPECT_EQ(duplicate.error().sqlite_code, SQLITE_CONSTRAINT_PRIMARYKEY);
  auto syntax = conn_->execute("SELEC 1");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().display(), "sqlite: near \"SELEC\": syntax error");
}

TEST_F(ConnectionHelpers, KeepsAtMostSixteenPreparedStatements) {
  for (int i = 0; i < 40; ++i) {
    // Each number makes a different SQL text, so the loop prepares 40 separate statements.
    auto n = conn_->query_one(fmt::format("SELECT {}", i), [](Row& r) { return r.int64(0); });
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, i);
  }
  int live = 0;
  // Starting from null, SQLite walks all statements of the connection that haven't been finalized.
  // A count of 16 therefore shows that the 24 others were finalized, not just forgotten by the
  // cache.
  for (sqlite3_stmt* s = sqlite3_next_stmt(conn_->raw(), nullptr); s != nullptr;
       s = sqlite3_next_stmt(conn_->raw(), s)) {
    ++live;
  }
  EXPECT_EQ(live, 16);
  // A cached statement comes back with its old bindings cleared.
  auto again = conn_->query_one(
      "SELECT count(*) FROM t WHERE id = ?1 OR ?1 IS NULL", [](Row& r) { return r.int64(0); }, "a");
  // The text has to equal the one above to get the same cached statement. With no argument ?1 is
  // NULL and all three rows count; a leftover "a" would give 1.
  auto unbound = conn_->query_one("SELECT count(*) FROM t WHERE id = ?1 OR ?1 IS NULL",
                                  [](Row& r) { return r.int64(0); });
  ASSERT_TRUE(again && unbound);
  EXPECT_EQ(*again, 1);
  EXPECT_EQ(*unbound, 3);
}

TEST_F(ConnectionHelpers, TransactionWithoutCommitRollsBack) {
  {
    // Leaving the block without commit() is what rolls back, in the destructor of tx.
    auto tx = Transaction::begin(*conn_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn_->execute("DELETE FROM t"));
  }
  EXPECT_FALSE(conn_->in_transaction());
  auto count = conn_->query_one("SELECT count(*) FROM t", [](Row& r) { return r.int64(0); });
  EXPECT_EQ(*count, 3);
  {
    // Beginning again also needs the first transaction to be closed, as SQLite doesn't nest BEGIN.
    auto tx = Transaction::begin(*conn_);
    ASSERT_TRUE(conn_->execute("DELETE FROM t WHERE id = 'a'"));
    ASSERT_TRUE(tx->commit());
  }
  count = conn_->query_one("SELECT count(*) FROM t", [](Row& r) { return r.int64(0); });
  // Two of the three rows are left, so the destructor didn't undo what commit() had made final.
  EXPECT_EQ(*count, 2);
}

// Refuses every ROLLBACK the connection prepares, so the rollback itself fails.
int refuse_rollback(void*, int action, const char* operation, const char*, const char*,
                    const char*) {
  // SQLite passes the name of the operation for transaction actions. The null test comes first
  // because a string_view can't be built from null.
  const bool rollback = action == SQLITE_TRANSACTION && operation != nullptr &&
                        std::string_view(operation) == "ROLLBACK";
  return rollback ? SQLITE_DENY : SQLITE_OK;
}

TEST_F(ConnectionHelpers, AFailedRollbackIsLoggedWithTheTransactionLeftOpen) {
  zor_test::LogCapture logs;
  {
    auto tx = Transaction::begin(*conn_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn_->execute("DELETE FROM t"));
    // The authorizer is asked while a statement is being prepared. Set last in the block, it
    // leaves BEGIN and DELETE alone and meets the ROLLBACK from the destructor.
    sqlite3_set_authorizer(conn_->raw(), refuse_rollback, nullptr);
  }
  // Has to be removed before the ROLLBACK by hand further down, which would be refused as well.
  sqlite3_set_authorizer(conn_->raw(), nullptr, nullptr);
  ASSERT_EQ(logs.count(log::Level::kWarn, "rollback failed"), 1u);
  const std::vector<log::Event> events = logs.events();
  // The count asserted above guarantees a match, so the iterator can be used without a test
  // against end().
  const auto event = std::find_if(events.begin(), events.end(), [](const log::Event& e) {
    return e.level == log::Level::kWarn && e.message == "rollback failed";
  });
  EXPECT_EQ(event->target, kDbLogTarget);
  ASSERT_EQ(event->fields.size(), 2u);
  // The fields are read by position, so their order in the log call matters.
  EXPECT_EQ(event->fields[0].value, "sqlite: not authorized");
  EXPECT_EQ(event->fields[1].value, "true");
  EXPECT_TRUE(conn_->in_transaction());
  // Ends the transaction that the destructor left open. All three rows are back afterwards, so the
  // DELETE was never committed.
  ASSERT_TRUE(conn_->execute_batch("ROLLBACK"));
  auto count = conn_->query_one("SELECT count(*) FROM t", [](Row& r) { return r.int64(0); });
  EXPECT_EQ(*count, 3);
}

TEST(StoreLegacyTraces, ImportsEachRecordWithAToolEventOnce) {
  TempDir dir;
  Store store = zor_test::open_test_store(dir.path());
  auto conn = store.lock_connection();
  ASSERT_TRUE(conn->execute_batch(
      "INSERT INTO conversations(id, created_at, updated_at) VALUES ('c1', 't', 't');"
      "INSERT INTO tool_events(id, conversation_id, name, created_at) VALUES "
      "('e1', 'c1', 'read_file', 't'), ('e2', 'c1', 'exec', 't');"));
  // The result text decides the flag checked below: "error: gone" is stored as failed, the bare
  // "error:" isn't.
  const std::vector<LegacyTrace> records = {
      {"e1", "read_file", "{}", "error: gone", "2025-01-01T00:00:00Z"},
      {"e2", "exec", "{}", "error:", "2025-01-01T00:00:01Z"},
      {"e9", "exec", "{}", "ok", "2025-01-01T00:00:02Z"},  // no tool event
  };
  EXPECT_EQ(import_legacy_trace_records(*conn, "c1", records).inserted, 2u);
  // Importing the same records again adds nothing, so a repeated import is harmless.
  EXPECT_EQ(import_legacy_trace_records(*conn, "c1", records).inserted, 0u);
  auto rows = conn->query_rows("SELECT id, failed FROM tool_traces ORDER BY id",
                               [](Row& r) { return r.text(0) + "=" + std::to_string(r.int64(1)); });
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<std::string>{"e1=1", "e2=0"}));
}

TEST(StoreLockDeathTest, APoisonedLockEndsTheProcess) {
  TempDir dir;
  // The statement runs in a child process, and the text is matched against what that process
  // writes to stderr. The store is opened inside it, so the parent never holds the lock.
  EXPECT_DEATH(
      {
        Store store = zor_test::open_test_store(dir.path());
        try {
          auto conn = store.lock_connection();
          // The exception destroys the guard while the stack unwinds, and that marks the lock as
          // poisoned. It's caught so that the next lock_connection() ends the process, not the
          // exception itself.
          throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
        auto again = store.lock_connection();
      },
      "store mutex poisoned");
}

}  // namespace db_test
}  // namespace zor_core::store
