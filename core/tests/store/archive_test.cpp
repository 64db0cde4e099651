/*
 * Runs the archive functions against real database files in a temporary folder: naming, moving,
 * listing and searching. The fixture builds an archived conversation with a known number of rows
 * per table, moves it, and then compares the counts left in the main file with those in the
 * archive. The tests for a failing copy first plant a conflict in the archive through a second
 * store, which is closed before the move starts, and then check that the main file still has every
 * counted row. Issues shared between conversations, and rows that point at a moved one, are
 * followed across successive moves.
 */
#include "store/archive.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "store/search.h"
#include "support/log_capture.h"
#include "support/store_files.h"
#include "support/store_rows.h"
#include "support/temp_dir.h"

namespace zor_core::store {
namespace archive_test {

namespace fs = std::filesystem;

// The two tables are opposite directions of one naming rule. Only four leading ASCII digits count
// as a year, so "1999" alone is enough, while the full-width digits fall back to "unknown"
// although they read as 2024. In the other direction an empty key means "not an archive": the side
// file ending in "-wal", the name with nothing between dash and dot, and the one with a byte that
// is not valid UTF-8 all give it.
TEST(ArchiveNames, PathForCreationTimeAndKeyOfFile) {
  const fs::path dir = "/data";
  const struct {
    const char* created_at;
    const char* file;
  } paths[] = {
      {"2024-05-01T00:00:00Z", "archive-2024.db"},
      {"1999", "archive-1999.db"},
      {"abc", "archive-unknown.db"},
      {"20x4-01-01", "archive-unknown.db"},
      {"", "archive-unknown.db"},
      {"２０２４-01-01", "archive-unknown.db"},
  };
  for (const auto& c : paths) {
    EXPECT_EQ(archive_path_for(dir, c.created_at), dir / c.file) << c.created_at;
  }
  const struct {
    const char* name;
    const char* key;
  } keys[] = {
      {"/d/archive-2024.db", "2024"},
      {"archive-unknown.db", "unknown"},
      {"archive-.db", ""},
      {"archive.db", ""},
      {"x-2024.db", ""},
      {"archive-2024.db-wal", ""},
      {"archive-\xff.db", ""},
  };
  for (const auto& c : keys) EXPECT_EQ(archive_key_of(c.name), c.key) << c.name;
}

// ASSERT macros in the void helpers return from the helper only, so the test body goes on after a
// failed setup step, with the failure recorded.
class ArchiveTest : public testing::Test {
 protected:
  // The connection lock lasts until this helper returns, so callers run it before they take a
  // connection of their own.
  void sql(const std::string& statement) {
    auto conn = store_.lock_connection();
    auto done = conn->execute_batch(statement);
    ASSERT_TRUE(done.has_value()) << statement << ": " << done.error().display();
  }
  int64_t count(const std::string& statement) { return zor_test::count_rows(store_, statement); }
  // Reads a database by its path rather than through store_, so the same query can be put to the
  // main file and to an archive.
  std::string shell(const fs::path& file, const std::string& statement) {
    return zor_test::sqlite3_shell(file, statement);
  }

  // An archived conversation with one row in every table the move takes, and its messages
  // (M<id>a, M<id>b) and title in the search index.
  void archived_conversation(const std::string& id, const std::string& created_at) {
    // The conversation row goes in first because the rows that follow carry its id.
    zor_test::add_conversation_row(store_, id, created_at);
    // The archive mark is written directly, with a fixed time, since a conversation without it is
    // refused by the move. The title set here gets no search row by itself; the loop at the end
    // adds one.
    sql(
        fmt::format("UPDATE conversations SET title='title {0}', archived_at='2025-06-01T00:00:00Z'"
                    " WHERE id='{0}'",
                    id));
    zor_test::add_message_row(store_, "M" + id + "a", id, "archived words " + id);
    zor_test::add_message_row(store_, "M" + id + "b", id, "second message");
    // The doubled braces are format escapes: '{{}}' reaches the database as '{}'. Each table gets
    // exactly one row, which is where the run of ones in the expected "121111113" comes from.
    sql(fmt::format(
        "INSERT INTO tool_events(id, conversation_id, name, created_at, turn_id) VALUES "
        "('E{0}', '{0}', 'exec', 't', 'M{0}a');"
        "INSERT INTO tool_traces(id, conversation_id, args, output, created_at) VALUES "
        "('E{0}', '{0}', '{{}}', 'ok', 't');"
        "INSERT INTO round_traces(id, conversation_id, turn_id, round, kind, content, created_at) "
        "VALUES ('R{0}', '{0}', 'M{0}a', 0, 'reasoning', 'why', 't');"
        "INSERT INTO error_events(id, conversation_id, message, created_at) VALUES "
        "('X{0}', '{0}', 'boom', 't');"
        "INSERT INTO plan_state(conversation_id, goal, steps, done, updated_at) VALUES "
        "('{0}', 'g', '[\"a\"]', '[false]', 't');"
        "INSERT INTO usage_state(conversation_id, prompt_tokens, updated_at) VALUES ('{0}', 5, "
        "'t');",
        id));
    // Taken only now, after the last sql call, because that helper locks the connection itself.
    auto conn = store_.lock_connection();
    for (const auto& [kind, text, source] :
         {std::tuple{kKindMessage, "archived words " + id, "M" + id + "a"},
          std::tuple{kKindMessage, std::string("second message"), "M" + id + "b"},
          std::tuple{kKindConversation, "title " + id, id}}) {
      // Three search rows per conversation, two for messages and one for the title, make the final
      // 3 in "121111113".
      ASSERT_TRUE(index_searchable(*conn, kind, text, source).has_value());
    }
  }
  // An issue linked from the given message, with a summary history row and a search row.
  void issue_linked_from(const std::string& issue, const std::string& message) {
    // A second call for the same issue adds just another link. Its created_from therefore stays
    // the message of the first call, and the history and search row are not doubled.
    if (count("SELECT count(*) FROM issues WHERE id='" + issue + "'") == 0) {
      sql(
          fmt::format("INSERT INTO issues(id, title, created_from, created_at, updated_at) VALUES "
                      "('{0}', 'topic {0}', '{1}', 't', 't');"
                      "INSERT INTO summary_history(issue_id, summary, created_at) VALUES "
                      "('{0}', 'summary', 't');",
                      issue, message));
      // This connection lives only to the end of the block, so it is given back before sql takes
      // the lock again for the link.
      auto conn = store_.lock_connection();
      ASSERT_TRUE(index_searchable(*conn, kKindIssue, "topic " + issue, issue).has_value());
    }
    sql(
        fmt::format("INSERT INTO message_issues(message_id, issue_id, linked_by) VALUES "
                    "('{}', '{}', 'hook')",
                    message, issue));
  }
  // Uses EXPECT because an ASSERT cannot be used in a function that returns a value. After a
  // failure the empty path comes back, so a comparison with the expected archive path fails as
  // well.
  fs::path move(const std::string& id) {
    auto path = move_to_archive_db(store_, id);
    EXPECT_TRUE(path.has_value()) << path.error().display();
    return path.value_or(fs::path{});
  }
  // Rows of the conversation's tables in a file, as "table=count" pairs.
  std::string rows_of(const fs::path& file, const std::string& id) {
    // The nine counts are joined without a separator, so each position stands for one table as
    // long as every count is below ten. A whole conversation gives "121111113": one conversation,
    // two messages, one row in each of six tables, three search rows. One that has left gives nine
    // zeros. The issue tables are not part of it.
    return shell(file,
                 fmt::format("SELECT (SELECT count(*) FROM conversations WHERE id='{0}') || "
                             "(SELECT count(*) FROM messages WHERE conversation_id='{0}') || "
                             "(SELECT count(*) FROM tool_events WHERE conversation_id='{0}') || "
                             "(SELECT count(*) FROM tool_traces WHERE conversation_id='{0}') || "
                             "(SELECT count(*) FROM round_traces WHERE conversation_id='{0}') || "
                             "(SELECT count(*) FROM error_events WHERE conversation_id='{0}') || "
                             "(SELECT count(*) FROM plan_state WHERE conversation_id='{0}') || "
                             "(SELECT count(*) FROM usage_state WHERE conversation_id='{0}') || "
                             "(SELECT count(*) FROM searchable WHERE source_id IN ('{0}', 'M{0}a', "
                             "'M{0}b'))",
                             id));
  }
  // foreign_key_check prints a line per dangling reference, so an empty answer means there are
  // none; integrity_check answers "ok" when it finds nothing.
  void expect_consistent_main() {
    EXPECT_EQ(shell(db_, "PRAGMA foreign_key_check"), "");
    EXPECT_EQ(shell(db_, "PRAGMA integrity_check"), "ok");
  }

  // Declaration order matters: db_ and store_ are both built from dir_, and store_, being last, is
  // destroyed before the folder object.
  zor_test::TempDir dir_;
  fs::path db_ = dir_.path() / "zor.db";
  Store store_ = zor_test::open_test_store(dir_.path());
};

// Two conversations from different months of 2024 share one archive, so the second move has to add
// to a file that already exists.
TEST_F(ArchiveTest, ConversationMovesWholeIntoItsYearFile) {
  archived_conversation("A", "2024-03-01T10:00:00Z");
  archived_conversation("B", "2024-11-30T10:00:00Z");
  // Taken before the moves as the upper bound for the main file's size afterwards.
  const uint64_t size_before = database_size(store_).value();

  EXPECT_EQ(move("A"), dir_.path() / "archive-2024.db");
  EXPECT_EQ(move("B"), dir_.path() / "archive-2024.db");

  const fs::path archive = dir_.path() / "archive-2024.db";
  EXPECT_EQ(rows_of(archive, "A"), "121111113");
  EXPECT_EQ(rows_of(archive, "B"), "121111113");
  EXPECT_EQ(rows_of(db_, "A"), "000000000");
  EXPECT_EQ(rows_of(db_, "B"), "000000000");
  // The archive's own indexes hold the copied search rows.
  EXPECT_EQ(shell(archive,
                  "SELECT count(*) FROM searchable_fts_trigram WHERE "
                  "searchable_fts_trigram MATCH '\"archived words\"'"),
            "2");
  // A plain delete in SQLite can leave empty pages inside the file. A freelist count of zero shows
  // that none remain after the move.
  EXPECT_LE(database_size(store_).value(), size_before);
  EXPECT_EQ(shell(db_, "PRAGMA freelist_count"), "0");
  expect_consistent_main();
}

// Each refusal must come before anything changes: an unknown id, a conversation that is not
// archived, and a store without a data folder.
TEST_F(ArchiveTest, MoveRefusesWhatItCannotMove) {
  zor_test::add_conversation_row(store_, "LIVE", "2024-01-01T00:00:00Z");
  const struct {
    const char* id;
    const char* text;
  } cases[] = {
      {"NOPE", "not found: conversation NOPE"},
      {"LIVE", "not found: conversation LIVE はアーカイブされていません"},
  };
  for (const auto& c : cases) {
    auto moved = move_to_archive_db(store_, c.id);
    ASSERT_FALSE(moved.has_value()) << c.id;
    EXPECT_EQ(moved.error().display(), c.text);
  }
  archived_conversation("A", "2024-01-01T00:00:00Z");
  // From here on the store has no place for archives. Moving is then an error, while listing and
  // searching answer with an empty result.
  store_.set_data_dir(std::nullopt);
  auto moved = move_to_archive_db(store_, "A");
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().display(), "not found: アーカイブの置き場がありません（インメモリ DB）");
  EXPECT_TRUE(list_archive_files(store_).value().empty());
  EXPECT_TRUE(
      search_archives(store_, SearchMode::kSemantic, "archived", std::nullopt).value().empty());
  // Read by path, so the check still works although the store's data folder has been taken away.
  EXPECT_EQ(rows_of(db_, "A"), "121111113");
}

// "someday" does not begin with four digits. The conversation is still moved whole, only under the
// "unknown" key.
TEST_F(ArchiveTest, BadCreationDateGoesToTheUnknownFile) {
  archived_conversation("A", "someday");
  EXPECT_EQ(move("A"), dir_.path() / "archive-unknown.db");
  EXPECT_EQ(rows_of(dir_.path() / "archive-unknown.db", "A"), "121111113");
}

// I1 is linked from one message of A and one of B. The first move may only copy it, and the second
// has to remove it from the main file and refresh the copy that is already archived.
TEST_F(ArchiveTest, SharedIssueStaysWholeUntilItsLastConversationMoves) {
  archived_conversation("A", "2024-01-01T00:00:00Z");
  archived_conversation("B", "2024-02-01T00:00:00Z");
  issue_linked_from("I1", "MAa");
  issue_linked_from("I1", "MBa");
  const fs::path archive = dir_.path() / "archive-2024.db";

  move("A");
  // Copied into the archive, kept whole in the main file for B; its created_from message left.
  EXPECT_EQ(shell(archive, "SELECT id, created_from FROM issues"), "I1|MAa");
  // The issue's created_from pointed at MAa, which has gone, so it is NULL here while the archive
  // keeps the original value.
  EXPECT_EQ(shell(db_, "SELECT id, created_from IS NULL FROM issues"), "I1|1");
  EXPECT_EQ(count("SELECT count(*) FROM summary_history WHERE issue_id='I1'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM searchable WHERE source_id='I1'"), 1);
  expect_consistent_main();

  // The new title tells the two copies apart: if the archive kept its first copy, the query after
  // the next move would still show the old one.
  sql("UPDATE issues SET title='renamed' WHERE id='I1'");
  move("B");  // the archive already holds I1: its copy is replaced, not refused
  EXPECT_EQ(shell(archive, "SELECT title FROM issues"), "renamed");
  // One history row and one search row, not two, show that the replaced copy's dependent rows were
  // replaced with it. The links do add up, one from each conversation.
  EXPECT_EQ(shell(archive, "SELECT count(*) FROM summary_history"), "1");
  EXPECT_EQ(shell(archive, "SELECT count(*) FROM searchable WHERE source_id='I1'"), "1");
  EXPECT_EQ(shell(archive, "SELECT count(*) FROM message_issues"), "2");
  EXPECT_EQ(count("SELECT count(*) FROM issues"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM summary_history"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM searchable"), 0);
  expect_consistent_main();
}

// B has no message linked to I1, just a current_issue_id that points at it. That reference alone
// must keep the issue in the main file after A's link has gone.
TEST_F(ArchiveTest, IssueThatIsAnotherConversationsCurrentIssueStays) {
  archived_conversation("A", "2024-01-01T00:00:00Z");
  zor_test::add_conversation_row(store_, "B", "2024-01-01T00:00:00Z");
  issue_linked_from("I1", "MAa");
  sql("UPDATE conversations SET current_issue_id='I1' WHERE id='B'");
  move("A");
  EXPECT_EQ(count("SELECT count(*) FROM issues WHERE id='I1'"), 1);
  expect_consistent_main();
}

// F and the task run stay in the main file, but the row they refer to does not. Their references
// become NULL; the rows themselves are kept.
TEST_F(ArchiveTest, ReferencesToTheMovedConversationAreCleared) {
  archived_conversation("A", "2024-01-01T00:00:00Z");
  zor_test::add_conversation_row(store_, "F", "2024-02-01T00:00:00Z");
  sql("UPDATE conversations SET forked_from='A' WHERE id='F';"
      "INSERT INTO tasks(id, title, kind, payload, schedule, created_at, updated_at) VALUES "
      "('T', 't', 'prompt', 'p', 'once', 't', 't');"
      "INSERT INTO task_runs(id, task_id, started_at, status, conversation_id) VALUES "
      "('R', 'T', 't', 'ok', 'A');");
  move("A");
  EXPECT_EQ(shell(db_, "SELECT forked_from IS NULL FROM conversations WHERE id='F'"), "1");
  EXPECT_EQ(shell(db_, "SELECT conversation_id IS NULL FROM task_runs"), "1");
  expect_consistent_main();
}

TEST_F(ArchiveTest, FailedCopyChangesNeitherFile) {
  archived_conversation("A", "2024-01-01T00:00:00Z");
  const fs::path archive = dir_.path() / "archive-2024.db";
  {
    // An archive that already holds a message with the same id makes the copy fail.
    auto other = zor_test::open_test_store(dir_.path(), "archive-2024.db");
    // The parent conversation Z makes the planted message valid; the clash is on the message id
    // MAb alone.
    zor_test::add_conversation_row(other, "Z");
    zor_test::add_message_row(other, "MAb", "Z", "clash");
  }
  auto moved = move_to_archive_db(store_, "A");
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().display(), "sqlite: UNIQUE constraint failed: messages.id");
  EXPECT_EQ(rows_of(db_, "A"), "121111113");
  // The one conversation is Z, so A's row did not stay behind when a later insert failed.
  EXPECT_EQ(shell(archive, "SELECT count(*) FROM conversations"), "1");
  // Both are states of the store's connection: enforcement of foreign keys must be on, and the
  // archive no longer attached, for later work on the same connection.
  EXPECT_EQ(count("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM pragma_database_list WHERE name = 'archive'"), 0);
}

TEST_F(ArchiveTest, ACopyThatIsNotWholeAndCannotBeUndoneIsLogged) {
  archived_conversation("A", "2024-01-01T00:00:00Z");
  const fs::path archive = dir_.path() / "archive-2024.db";
  {
    // The archive loses the copied usage row (the copy is not whole) and keeps its
    // conversations (the undo fails).
    auto other = zor_test::open_test_store(dir_.path(), "archive-2024.db");
    auto conn = other.lock_connection();
    // The first trigger makes the copy come up one usage row short without any statement failing,
    // so only a check of the copy can notice it. The second makes removing the copied conversation
    // abort with the text 'kept'.
    ASSERT_TRUE(conn->execute_batch(
        "CREATE TRIGGER lose AFTER INSERT ON usage_state BEGIN "
        "DELETE FROM usage_state WHERE conversation_id = NEW.conversation_id; END;"
        "CREATE TRIGGER keep BEFORE DELETE ON conversations BEGIN "
        "SELECT RAISE(ABORT, 'kept'); END;"));
  }
  // Started before the move so that the warning is caught.
  zor_test::LogCapture logs;
  auto moved = move_to_archive_db(store_, "A");
  ASSERT_FALSE(moved.has_value());
  // The caller gets the first failure, the incomplete copy. The failed undo shows up only in the
  // log.
  EXPECT_EQ(moved.error().display(), "sqlite: the archive copy of conversation A is not whole");
  EXPECT_EQ(rows_of(db_, "A"), "121111113");
  EXPECT_EQ(shell(archive, "SELECT count(*) FROM conversations WHERE id='A'"), "1");
  // Has to be an ASSERT: exactly one match guarantees that the search below finds an event, so the
  // iterator can be dereferenced.
  ASSERT_EQ(logs.count(log::Level::kWarn, "partial archive copy not removed"), 1u);
  const std::vector<log::Event> events = logs.events();
  const auto event = std::find_if(events.begin(), events.end(), [](const log::Event& e) {
    return e.level == log::Level::kWarn && e.message == "partial archive copy not removed";
  });
  // Checked before the fields are indexed. They come in the order conversation id, archive path,
  // error of the undo.
  ASSERT_EQ(event->fields.size(), 3u);
  EXPECT_EQ(event->fields[0].value, "A");
  EXPECT_EQ(event->fields[1].value, archive.string());
  EXPECT_EQ(event->fields[2].value, "sqlite: kept");
}

TEST_F(ArchiveTest, ListingOrdersYearsNewestFirstThenOtherKeys) {
  for (const char* name :
       {"archive-2023.db", "archive-abc.db", "archive-2025.db", "archive-unknown.db",
        "archive-2025.db-wal", "archive-2025.db-shm", "other.db", "archive-notes.txt"}) {
    // Empty files are enough, since listing goes by the name and does not need a valid database.
    dir_.write(name, "");
  }
  std::vector<std::string> names;
  const auto files = list_archive_files(store_);
  ASSERT_TRUE(files.has_value());
  for (const fs::path& p : *files) {
    names.push_back(p.filename().string());
  }
  // Plain descending order would put "unknown" and "abc" before the years, because letters sort
  // after digits. Years form the first group, newest first, and the other keys follow.
  EXPECT_EQ(names, (std::vector<std::string>{"archive-2025.db", "archive-2023.db",
                                             "archive-unknown.db", "archive-abc.db"}));

  // A folder that does not exist counts as having no archives, but a path that exists and is a
  // regular file is an error.
  EXPECT_TRUE(scan_archive_files(dir_.path() / "missing").value().empty());
  auto not_a_folder = scan_archive_files(db_);
  ASSERT_FALSE(not_a_folder.has_value());
  EXPECT_EQ(not_a_folder.error().display(), "vault: io: Not a directory");
}

TEST_F(ArchiveTest, ArchiveHitsCarryTheirFileKey) {
  archived_conversation("A", "2024-01-01T00:00:00Z");
  archived_conversation("B", "2023-01-01T00:00:00Z");
  move("A");
  move("B");
  // With both conversations moved, the main index has nothing left for these words, so the hits
  // below can come only from the archives.
  EXPECT_TRUE(search_hybrid(store_, SearchMode::kSemantic, "archived words", std::nullopt, true)
                  .value()
                  .empty());
  auto hits = search_archives(store_, SearchMode::kSemantic, "archived words", std::nullopt);
  ASSERT_TRUE(hits.has_value()) << hits.error().display();
  std::vector<std::pair<std::string, std::string>> got;
  for (const ArchiveSearchHit& h : *hits) got.emplace_back(h.archive_key, h.hit.source_id);
  // One hit per archive, the newer year first; "second message" does not match the words.
  EXPECT_EQ(got,
            (std::vector<std::pair<std::string, std::string>>{{"2024", "MAa"}, {"2023", "MBa"}}));
}

}  // namespace archive_test
}  // namespace zor_core::store
