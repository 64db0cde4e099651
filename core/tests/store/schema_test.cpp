/*
 * Checks the schema a store file ends up with, whichever way it got there: created new, upgraded
 * from an older version, refused because it is newer, or stopped by a failing step. The upgrade
 * tests build a file at a chosen version, close it, open it as a store, close that too, and then
 * read the file through the sqlite3 shell. The last fixture works on rows instead, checking that
 * the chat view selects the right ones and that the triggers keep both text indexes and the vector
 * table in line with the searchable table.
 */
#include "store/schema.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "store/db.h"
#include "support/store_files.h"
#include "support/temp_dir.h"

namespace zor_core::store {
namespace schema_test {

using zor_test::sqlite3_shell;
using zor_test::TempDir;

int64_t user_version(Connection& conn) { return read_user_version(conn).value(); }

std::vector<std::string> columns_of(Connection& conn, const std::string& table) {
  return conn
      .query_rows(
          "SELECT name FROM pragma_table_info(?1)", [](Row& r) { return r.text(0); }, table)
      .value();
}

// Everything but SQLite's own automatic indexes and the shadow tables of the virtual tables.
std::set<std::string> schema_objects(Connection& conn) {
  auto rows = conn.query_rows("SELECT type, name FROM sqlite_schema",
                              [](Row& r) { return std::pair(r.text(0), r.text(1)); });
  std::set<std::string> out;
  for (const auto& [type, name] : rows.value()) {
    if (name.starts_with("sqlite_autoindex_")) continue;
    // The trailing underscore matters: 'searchable_vec' itself does not match and stays in the
    // result, while a name that continues after the underscore does.
    const bool shadow = name.starts_with("searchable_fts_trigram_") ||
                        name.starts_with("searchable_fts_lindera_") ||
                        name.starts_with("searchable_vec_");
    // The type has to be tested as well, because the triggers searchable_vec_ad and
    // searchable_vec_au carry the same prefix as the shadow tables and must still be reported.
    if (type == "table" && shadow) continue;
    out.insert(type + " " + name);
  }
  return out;
}

TEST(Schema, NewFileHasExactlyTheCurrentObjects) {
  TempDir dir;
  Store store = zor_test::open_test_store(dir.path());
  auto conn = store.lock_connection();
  // Compared as a whole set, so an object too many fails the test just as a missing one does. A
  // new table, index, trigger or view has to be added here. The table sqlite_sequence is made by
  // SQLite itself for AUTOINCREMENT columns.
  const std::set<std::string> want = {"table conversations",
                                      "table messages",
                                      "table issues",
                                      "table message_issues",
                                      "table summary_history",
                                      "table tool_events",
                                      "table tool_usage_stats",
                                      "table projects",
                                      "table round_stats",
                                      "table error_events",
                                      "table plan_state",
                                      "table searchable",
                                      "table searchable_fts_trigram",
                                      "table searchable_fts_lindera",
                                      "table searchable_vec",
                                      "table embedding_meta",
                                      "table tasks",
                                      "table task_runs",
                                      "table usage_state",
                                      "table tool_traces",
                                      "table round_traces",
                                      "table sqlite_sequence",
                                      "index idx_messages_conversation",
                                      "index idx_message_issues_issue",
                                      "index idx_summary_history_issue",
                                      "index idx_tool_events_conversation",
                                      "index idx_conversations_project",
                                      "index idx_error_events_conversation",
                                      "index idx_conversations_current_issue",
                                      "index idx_searchable_source",
                                      "index idx_conversations_forked_from",
                                      "index idx_task_runs_task",
                                      "index idx_conversations_task",
                                      "index idx_tasks_project",
                                      "index idx_tool_traces_conversation",
                                      "index idx_tool_events_turn",
                                      "index idx_tool_events_parent",
                                      "index idx_round_traces_conversation",
                                      "index idx_round_traces_turn",
                                      "index idx_messages_conversation_time",
                                      "index idx_tool_events_conversation_time",
                                      "index idx_error_events_conversation_time",
                                      "trigger searchable_ai",
                                      "trigger searchable_ad",
                                      "trigger searchable_au",
                                      "trigger searchable_vec_ad",
                                      "trigger searchable_vec_au",
                                      "view chat_view"};
  EXPECT_EQ(schema_objects(*conn), want);
  // A new file already holds one embedding_meta row, so creating the schema writes data as well as
  // tables.
  EXPECT_EQ(
      conn->query_one("SELECT count(*) FROM embedding_meta", [](Row& r) { return r.int64(0); })
          .value(),
      1);
}

TEST(Schema, TablesHaveTheirColumnsInOrder) {
  TempDir dir;
  Store store = zor_test::open_test_store(dir.path());
  auto conn = store.lock_connection();
  using Cols = std::vector<std::string>;
  const std::pair<std::string, Cols> cases[] = {
      {"conversations",
       {"id", "title", "created_at", "updated_at", "project_id", "current_issue_id", "forked_from",
        "task_id", "archived_at"}},
      {"messages", {"id", "conversation_id", "author", "text", "created_at", "device", "model"}},
      {"issues", {"id", "title", "summary", "created_from", "created_at", "updated_at"}},
      {"message_issues", {"message_id", "issue_id", "linked_by"}},
      {"summary_history", {"id", "issue_id", "summary", "corrected_by", "created_at"}},
      {"tool_events", {"id", "conversation_id", "name", "created_at", "turn_id", "parent_id"}},
      {"tool_usage_stats",
       {"tool_name", "arg_signature", "call_count", "failure_count", "last_error", "first_used_at",
        "last_used_at"}},
      {"projects", {"id", "name", "root_path", "created_at", "updated_at"}},
      {"round_stats", {"id", "rounds_used", "max_rounds", "created_at"}},
      {"error_events", {"id", "conversation_id", "message", "created_at"}},
      {"plan_state", {"conversation_id", "goal", "steps", "done", "updated_at"}},
      {"searchable", {"id", "kind", "text", "text_lindera", "source_id", "chunk_seq", "chunk_pos"}},
      {"embedding_meta", {"id", "model_id", "dim"}},
      {"tasks",
       {"id", "title", "kind", "payload", "schedule", "run_at", "cron", "enabled", "last_run_at",
        "created_at", "updated_at", "project_id", "cwd"}},
      {"task_runs",
       {"id", "task_id", "started_at", "finished_at", "status", "conversation_id", "output"}},
      {"usage_state",
       {"conversation_id", "prompt_tokens", "completion_tokens", "total_tokens", "cached_tokens",
        "baseline_prompt_tokens", "updated_at"}},
      {"tool_traces", {"id", "conversation_id", "args", "output", "failed", "created_at"}},
      {"round_traces",
       {"id", "conversation_id", "turn_id", "round", "kind", "content", "created_at"}},
      {"chat_view", {"id", "conversation_id", "kind", "role", "text", "model", "created_at"}},
  };
  // A missing table shows up as an empty column list, and the label names the table that differs.
  for (const auto& [table, want] : cases) {
    EXPECT_EQ(columns_of(*conn, table), want) << table;
  }
}

// Old files are made by running the first steps on a fresh file, then changed by hand the way
// a file of that age could look, then opened as the application would.
struct OldFileCase {
  // Also becomes the test's name, so it must be unique and hold only letters and digits.
  std::string name;
  int version;
  std::string prepare;  // SQL run on the file at that version
  std::string check;    // SQL read by the sqlite3 shell after the open
  // The shell's output as text: columns are joined by '|' and rows by a newline, so one row of 3
  // and 10 reads '3|10'.
  std::string want;
};

// GoogleTest finds this by argument lookup and prints the case's name in its messages; without it,
// it would dump the bytes of the struct.
void PrintTo(const OldFileCase& c, std::ostream* os) { *os << c.name; }

class SchemaOldFile : public ::testing::TestWithParam<OldFileCase> {};

TEST_P(SchemaOldFile, OpensAtVersion26) {
  const OldFileCase& c = GetParam();
  TempDir dir;
  const auto db = dir.path() / "zor.db";
  {
    // The inner block closes this connection before the store opens the same file, so the upgrade
    // starts from a file nobody else holds.
    Connection conn = zor_test::open_at_version(db, c.version);
    // Guards the setup: if the file were not at the stated version, the case would exercise other
    // steps than its name says.
    ASSERT_EQ(user_version(conn), c.version);
    ASSERT_TRUE(conn.execute_batch(c.prepare));
  }
  { Store store = zor_test::open_test_store(dir.path()); }
  EXPECT_EQ(sqlite3_shell(db, "PRAGMA user_version;"), "26");
  EXPECT_EQ(sqlite3_shell(db, c.check), c.want);
}

// The cases cover files that differ from what their version number promises. At 16, a missing
// turn_stats must not stop the upgrade, and neither table exists afterwards; if it is there, its
// row 3, 10 must turn up in round_stats. At 19, one of the two task columns already exists, and
// only the other may be added. The added one comes last, so 'project_id,cwd' shows that cwd was
// new and 'cwd,project_id' the reverse. Rows of tool_usage_stats from version 4 are dropped, and
// an empty file at 0 goes through the whole upgrade.
INSTANTIATE_TEST_SUITE_P(
    Cases, SchemaOldFile,
    ::testing::Values(
        OldFileCase{"V16WithoutTurnStats", 16, "DROP TABLE turn_stats;",
                    "SELECT count(*) FROM sqlite_schema WHERE name IN ('turn_stats', "
                    "'round_stats');",
                    "0"},
        OldFileCase{
            "V16WithTurnStatsRowsKeepsThem", 16,
            "INSERT INTO turn_stats(turns_used, max_turns, created_at) VALUES (3, 10, 't');",
            "SELECT rounds_used, max_rounds FROM round_stats;", "3|10"},
        OldFileCase{"V19WithTaskProjectColumnGetsOnlyCwd", 19,
                    "ALTER TABLE tasks ADD COLUMN project_id TEXT;",
                    "SELECT group_concat(name) FROM pragma_table_info('tasks') WHERE name IN "
                    "('project_id', 'cwd');",
                    "project_id,cwd"},
        OldFileCase{"V19WithTaskCwdColumnGetsProjectAndIndex", 19,
                    "ALTER TABLE tasks ADD COLUMN cwd TEXT;",
                    "SELECT group_concat(name) FROM pragma_table_info('tasks') WHERE name IN "
                    "('project_id', 'cwd') UNION ALL SELECT count(*) FROM sqlite_schema WHERE "
                    "name = 'idx_tasks_project';",
                    "cwd,project_id\n1"},
        OldFileCase{"V4ToolUsageRowsAreDiscarded", 4,
                    "INSERT INTO tool_usage_stats(tool_name, arg_signature, first_used_at, "
                    "last_used_at) VALUES ('exec', 'sig', 't', 't');",
                    "SELECT count(*) FROM tool_usage_stats;", "0"},
        OldFileCase{"V0EmptyFile", 0, "", "SELECT count(*) FROM embedding_meta;", "1"}),
    [](const auto& info) { return info.param.name; });

TEST(Schema, NewerVersionIsRefusedAndLeftAlone) {
  TempDir dir;
  const auto db = dir.path() / "zor.db";
  // One above the version this code knows. The shell creates the file with that number and no
  // tables at all.
  sqlite3_shell(db, "PRAGMA user_version = 27;");
  // Opened with open_store itself, because the test needs the error and not a ready store.
  auto store = open_store(db);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind, StoreError::Kind::kSqlite);
  EXPECT_EQ(store.error().detail, "user_version (27) != SCHEMA_VERSION (26)");
  EXPECT_EQ(sqlite3_shell(db, "PRAGMA user_version;"), "27");
  // Still no tables: the version is checked before anything is created.
  EXPECT_EQ(sqlite3_shell(db, "SELECT count(*) FROM sqlite_schema;"), "0");
}

TEST(Schema, FailureInsideStep13LeavesVersion12) {
  TempDir dir;
  const auto db = dir.path() / "zor.db";
  {
    Connection conn = zor_test::open_at_version(db, 12);
    // A stray table of the same name makes step 13's CREATE fail.
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE embedding_meta(x);"));
  }
  auto store = open_store(db);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().display(), "sqlite: table embedding_meta already exists");
  // The next open would start again at step 13, so nothing of the failed attempt may stay behind.
  // The version is still 12, and no searchable_vec table was left that could get in the way of a
  // retry.
  EXPECT_EQ(sqlite3_shell(db, "PRAGMA user_version;"), "12");
  EXPECT_EQ(sqlite3_shell(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'searchable_vec';"),
            "0");
}

TEST(Schema, FileAtVersion26IsNotChanged) {
  TempDir dir;
  const auto db = dir.path() / "zor.db";
  { Store store = zor_test::open_test_store(dir.path()); }
  // The first open creates the file and the second is the one under test. Joining the SQL of the
  // schema rows into one string makes an added, dropped or altered object show up as a difference.
  const std::string before = sqlite3_shell(db, "SELECT group_concat(sql, ';') FROM sqlite_schema;");
  { Store store = zor_test::open_test_store(dir.path()); }
  EXPECT_EQ(sqlite3_shell(db, "SELECT group_concat(sql, ';') FROM sqlite_schema;"), before);
}

// A file made before the chat's time indexes existed gains them at its next open, its version
// unchanged; the indexes hold the columns a page reads by.
TEST(Schema, FileAtVersion26GainsTheChatTimeIndexes) {
  TempDir dir;
  const auto db = dir.path() / "zor.db";
  { Store store = zor_test::open_test_store(dir.path()); }
  // Only the indexes go; the version stays at 26, so no upgrade step is due at the next open and
  // the indexes have to come back without one.
  sqlite3_shell(
      db,
      "DROP INDEX idx_messages_conversation_time; DROP INDEX "
      "idx_tool_events_conversation_time; DROP INDEX idx_error_events_conversation_time;");
  { Store store = zor_test::open_test_store(dir.path()); }
  EXPECT_EQ(sqlite3_shell(db, "PRAGMA user_version;"), "26");
  for (const std::string table : {"messages", "tool_events", "error_events"}) {
    // For 'messages' the name becomes idx_messages_conversation_time. The column order counts:
    // conversation_id first narrows the index to one conversation, then created_at gives time
    // order, and id settles equal times. A missing index gives empty output and fails the
    // comparison.
    EXPECT_EQ(sqlite3_shell(db, "SELECT group_concat(name, ',') FROM pragma_index_info('idx_" +
                                    table + "_conversation_time');"),
              "conversation_id,created_at,id")
        << table;
  }
}

// One conversation with a message, a tool event, a second tool event nested under the first, and
// an error, at times '1' to '4'.
class SchemaRows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lock()->execute_batch(
        "INSERT INTO conversations(id, created_at, updated_at) VALUES ('c', '1', '1');"
        "INSERT INTO messages(id, conversation_id, author, text, created_at, model) VALUES "
        "('m', 'c', 'assistant', 'hello', '1', 'gpt');"
        "INSERT INTO tool_events(id, conversation_id, name, created_at) VALUES "
        "('t1', 'c', 'exec', '2');"
        "INSERT INTO tool_events(id, conversation_id, name, created_at, parent_id) VALUES "
        "('t2', 'c', 'read_file', '3', 't1');"
        "INSERT INTO error_events(id, conversation_id, message, created_at) VALUES "
        "('e', 'c', 'boom', '4');"));
  }
  // Used as a temporary, the lock ends with the statement that took it. The tests here keep none
  // across a call to count, which takes the lock itself.
  LockedConnection lock() { return store_.lock_connection(); }
  int64_t count(const std::string& sql) {
    return lock()->query_one(sql, [](Row& r) { return r.int64(0); }).value();
  }
  TempDir dir_;
  // Declared after dir_, since it needs the path when it is built.
  Store store_ = zor_test::open_test_store(dir_.path());
};

TEST_F(SchemaRows, ChatViewListsTopLevelToolEventsWithoutModel) {
  // The event t2 has a parent, so the view leaves it out and the times run 1, 2, 4. A tool event
  // shows its name as text and an error its message. The coalesce turns a NULL model into '-',
  // which tells it apart from an empty string.
  auto rows = lock()->query_rows(
      "SELECT id, kind, role, text, coalesce(model, '-') FROM chat_view ORDER BY created_at",
      [](Row& r) {
        return r.text(0) + "|" + r.text(1) + "|" + r.text(2) + "|" + r.text(3) + "|" + r.text(4);
      });
  ASSERT_TRUE(rows) << rows.error().display();
  EXPECT_EQ(*rows, (std::vector<std::string>{"m|message|assistant|hello|gpt", "t1|tool||exec|-",
                                             "e|error||boom|-"}));
}

TEST_F(SchemaRows, SearchRowChangesFollowInBothIndexesAndTheVectorTable) {
  ASSERT_TRUE(lock()->execute_batch(
      "INSERT INTO searchable(id, kind, text, text_lindera, source_id) VALUES "
      "('s', 'message', 'alpha beta', 'alpha beta', 'm');"));
  // The rowid ties the tables together: the vector row is stored under the rowid of its searchable
  // row, and that is how the triggers can find it.
  const int64_t rowid = count("SELECT rowid FROM searchable WHERE id = 's'");
  // 1024 floats of 4 bytes make a blob of 4096 bytes. Their values do not matter, as the test only
  // counts vector rows.
  const std::vector<float> zeros(1024, 0.0f);
  const Blob blob{{reinterpret_cast<const uint8_t*>(zeros.data()), zeros.size() * 4}};
  ASSERT_TRUE(
      lock()->execute("INSERT INTO searchable_vec(rowid, embedding) VALUES (?1, ?2)", rowid, blob));

  // The stored vector belonged to the old text, so a change of text must remove it; nothing
  // computes a new one here.
  ASSERT_TRUE(lock()->execute_batch(
      "UPDATE searchable SET text = 'gamma delta', text_lindera = 'gamma delta' WHERE id = 's';"));
  EXPECT_EQ(count("SELECT count(*) FROM searchable_vec"), 0);
  for (std::string table : {"searchable_fts_trigram", "searchable_fts_lindera"}) {
    SCOPED_TRACE(table);
    // The old word must be gone and the new one found. Both have five letters, which the trigram
    // index needs, as it cannot match a word shorter than three characters.
    EXPECT_EQ(count("SELECT count(*) FROM " + table + " WHERE " + table + " MATCH 'alpha'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM " + table + " WHERE " + table + " MATCH 'gamma'"), 1);
  }

  // The update removed the vector, so it is put back under the same rowid. Without this the count
  // after the delete would be 0 whether or not the delete trigger worked.
  ASSERT_TRUE(
      lock()->execute("INSERT INTO searchable_vec(rowid, embedding) VALUES (?1, ?2)", rowid, blob));
  ASSERT_TRUE(lock()->execute_batch("DELETE FROM searchable WHERE id = 's';"));
  EXPECT_EQ(count("SELECT count(*) FROM searchable_vec"), 0);
  for (std::string table : {"searchable_fts_trigram", "searchable_fts_lindera"}) {
    SCOPED_TRACE(table);
    // The indexes keep their own entries apart from the searchable table, so deleting the row
    // there is not enough: a trigger has to take its words out of each index too.
    EXPECT_EQ(count("SELECT count(*) FROM " + table + " WHERE " + table + " MATCH 'gamma'"), 0);
    // The index itself holds nothing any more (integrity of the external-content index).
    EXPECT_TRUE(
        lock()->execute("INSERT INTO " + table + "(" + table + ") VALUES ('integrity-check')"));
  }
}

}  // namespace schema_test
}  // namespace zor_core::store
