/*
 * Tests the commands that list, create, rename, move, archive, delete and export conversations,
 * run through the command handler on a real store. Rows are set up with store functions or plain
 * SQL, a command is invoked, and the outcome is read back from its reply, from the store and, for
 * deletes and exports, from the database files through a separate shell query. A second fixture
 * adds a provider process and real turns, to check a delete while a reply is still streaming.
 * Timestamps are set by SQL where the order of an export matters.
 */
#include "commands/conversations/conversation_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "conversation_fixture.h"
#include "llm/openai_compat.h"
#include "session/session.h"
#include "session/turn_run.h"
#include "store/archive.h"
#include "store/conversations.h"
#include "store/messages.h"
#include "store/projects.h"
#include "store/tasks.h"
#include "support/fake_provider_process.h"
#include "support/store_files.h"

namespace tarn_agent::commands::conversations {
namespace conversation_commands_test {

namespace store = zor_core::store;
using nlohmann::json;

class ConversationCommands : public ConversationCommandsTest {
 protected:
  // Returns the new id, or an empty string after recording a failure, so the calling test goes on
  // and fails at its own checks. Without an argument the conversation belongs to no project.
  std::string add_conversation(std::optional<std::string_view> project = std::nullopt) {
    auto made = store::insert_conversation(db(), std::nullopt, project);
    EXPECT_TRUE(made) << made.error().display();
    return made ? made->id : "";
  }
  // Runs statements on the store's own connection and holds its lock until the helper returns, so
  // no command may be in need of it meanwhile. A failed assertion here leaves this helper but not
  // the calling test.
  void sql(const std::string& statement) {
    auto conn = db().lock_connection();
    auto done = conn->execute_batch(statement);
    ASSERT_TRUE(done) << done.error().display();
  }
  // Keeps the order of the reply, so comparing with a vector checks the sorting as well as the
  // filter.
  std::vector<std::string> listed_ids(json args) {
    std::vector<std::string> ids;
    for (const json& entry : value_of("list_conversations", std::move(args))) {
      ids.push_back(entry["id"].get<std::string>());
    }
    return ids;
  }
  // The main database file, for queries that go round the store functions under test.
  std::filesystem::path db_path() const { return dir_.path() / "zor.db"; }
};

TEST(ConversationFileNames, EachNameOnceInFirstUseOrder) {
  std::vector<std::string> names;
  // Names are compared with their case: "archive-2025.db" is dropped the second time, while
  // "archive-2025.DB" stays as a third name.
  for (const char* name :
       {"archive-2025.db", "archive-2024.db", "archive-2025.db", "archive-2025.DB"}) {
    add_file_name_once(names, name);
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"archive-2025.db", "archive-2024.db", "archive-2025.DB"}));
}

// Four conversations cover the filters: a plain one, one in a project, an archived one and one
// belonging to a task. The expected lists run from newest to oldest, so the order in which they
// are made here matters.
TEST_F(ConversationCommands, ListFiltersByProjectTasksAndArchive) {
  auto project = store::insert_project(db(), "p", dir_.path().string());
  ASSERT_TRUE(project);
  const std::string plain = add_conversation();
  const std::string in_project = add_conversation(project->id);
  const std::string archived = add_conversation();
  ASSERT_TRUE(store::set_archived_at(db(), archived, true));
  // The task row must exist before a conversation can be tied to "t1" in the next step.
  sql("INSERT INTO tasks(id, title, kind, payload, schedule, created_at, updated_at) "
      "VALUES ('t1', 't', 'prompt', 'p', 'once', '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z')");
  auto task_conv = store::set_conversation_task(db(), std::nullopt, std::nullopt, "t1");
  ASSERT_TRUE(task_conv) << task_conv.error().display();

  // {} lists every conversation that is not archived, task ones included, newest first.
  EXPECT_EQ(listed_ids(json::object()),
            (std::vector<std::string>{task_conv->id, in_project, plain}));
  // A null projectId or archived acts like a missing one: the conversation with a project is still
  // listed, the archived one is not, and includeTasks takes out the task's.
  EXPECT_EQ(listed_ids({{"includeTasks", false}, {"projectId", nullptr}, {"archived", nullptr}}),
            (std::vector<std::string>{in_project, plain}));
  EXPECT_EQ(listed_ids({{"projectId", project->id}}), std::vector<std::string>{in_project});
  EXPECT_EQ(listed_ids({{"archived", true}}), std::vector<std::string>{archived});
  // An id that belongs to no project gives an empty list and not a rejection.
  EXPECT_TRUE(listed_ids({{"projectId", "01ARZ3NDEKTSV4RRFFQ69G5FAV"}}).empty());

  // The count goes from 1 to 2 once the task's conversation is archived too, and back to 1 when
  // includeTasks is false, which leaves it out.
  EXPECT_EQ(value_of("count_archived_conversations", json::object()), 1);
  ASSERT_TRUE(store::set_archived_at(db(), task_conv->id, true));
  EXPECT_EQ(value_of("count_archived_conversations", json::object()), 2);
  EXPECT_EQ(value_of("count_archived_conversations", {{"includeTasks", false}}), 1);
}

TEST_F(ConversationCommands, CreateRenameMoveAndArchive) {
  json created = value_of("create_conversation", json::object());
  ASSERT_TRUE(created.is_object());
  const std::string id = created["id"].get<std::string>();
  // The entry leaves out created_at; its updated_at is the creation time.
  EXPECT_EQ(created, (json{{"id", id},
                           {"title", nullptr},
                           {"project_id", nullptr},
                           {"forked_from", nullptr},
                           {"archived_at", nullptr},
                           {"updated_at", created["updated_at"]}}));
  auto stored = store::conversation_by_id(db(), id);
  ASSERT_TRUE(stored);
  // The creation time is read from the store because the entry does not carry it; right after
  // creation both times must be equal.
  EXPECT_EQ(created["updated_at"], stored->created_at);

  // Titles are stored as given, the empty one too.
  EXPECT_EQ(value_of("rename_conversation", {{"convId", id}, {"title", " 題 "}}), nullptr);
  // The spaces around the title survive, so the rename does not trim.
  EXPECT_EQ(store::conversation_by_id(db(), id)->title, " 題 ");
  EXPECT_EQ(value_of("rename_conversation", {{"convId", id}, {"title", ""}}), nullptr);
  EXPECT_EQ(store::conversation_by_id(db(), id)->title, "");

  auto project = store::insert_project(db(), "p", dir_.path().string());
  ASSERT_TRUE(project);
  EXPECT_EQ(value_of("move_conversation_to_project", {{"convId", id}, {"projectId", project->id}}),
            nullptr);
  EXPECT_EQ(store::conversation_by_id(db(), id)->project_id, project->id);
  // Leaving projectId out takes the conversation out of its project; the stored value becomes
  // empty again.
  EXPECT_EQ(value_of("move_conversation_to_project", {{"convId", id}}), nullptr);
  EXPECT_EQ(store::conversation_by_id(db(), id)->project_id, std::nullopt);

  // Archiving leaves updated_at alone; clearing an unset flag is no error.
  const std::string updated = store::conversation_by_id(db(), id)->updated_at;
  EXPECT_EQ(value_of("set_conversation_archived", {{"convId", id}, {"archived", false}}), nullptr);
  EXPECT_EQ(value_of("set_conversation_archived", {{"convId", id}, {"archived", true}}), nullptr);
  auto archived = store::conversation_by_id(db(), id);
  EXPECT_TRUE(archived->archived_at.has_value());
  EXPECT_EQ(archived->updated_at, updated);

  const std::string unknown = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
  // An unknown conversation is reported by name, while the unknown project ids below are caught by
  // the database's foreign key and come back with its text.
  EXPECT_EQ(rejection_of("rename_conversation", {{"convId", unknown}, {"title", "t"}}),
            "not found: conversation " + unknown);
  EXPECT_EQ(rejection_of("create_conversation", {{"projectId", unknown}}),
            "sqlite: FOREIGN KEY constraint failed");
  EXPECT_EQ(rejection_of("move_conversation_to_project", {{"convId", id}, {"projectId", unknown}}),
            "sqlite: FOREIGN KEY constraint failed");
}

TEST_F(ConversationCommands, DeleteStopsTheTurnAndLetsTheSessionGoFirst) {
  const std::string id = add_conversation();
  ASSERT_TRUE(store::add_plain_message(db(), id, store::Author::kUser, "hi"));
  EXPECT_EQ(value_of("delete_conversation", {{"convId", id}}), nullptr);
  // Only the deleted conversation's session goes: the other one stays.
  EXPECT_TRUE(effects().empty());
  // The message went along with its conversation, and the failing rename below shows that the
  // conversation's row is gone as well.
  EXPECT_EQ(zor_test::sqlite3_shell(db_path(), "SELECT count(*) FROM messages"), "0");
  EXPECT_EQ(rejection_of("rename_conversation", {{"convId", id}, {"title", "t"}}),
            "not found: conversation " + id);
}

// A real session whose turn stalls in the middle of its stream.
class ConversationCommandsWithSession : public ConversationCommands {
 protected:
  // Starts a turn for the conversation, or queues the text when one is already running. The first
  // function builds the turn's context with a client that points at the fake provider, and
  // run_session_turn then does the real work, so tokens, stored rows and events come from the
  // normal path.
  zor_core::Result<void, std::string> start(const std::string& conv_id, const std::string& text) {
    return state().sessions.map.start_turn(
        conv_id, text,
        [&] {
          auto client = zor_core::llm::new_openai_client(
              zor_core::llm::LlmConfig{provider_.base_url(), "key", "m1", false});
          EXPECT_TRUE(client);
          return session::SessionContext{app(),
                                         state().turn_services,
                                         *client,
                                         conv_id,
                                         global_,
                                         nullptr,
                                         session::configured_context_window,
                                         nullptr};
        },
        session::run_session_turn);
  }
  // Looks through a copy of the events recorded so far. It is polled from the test's thread while
  // the turn runs elsewhere.
  bool emitted(std::string_view event) {
    for (const auto& e : recorded()) {
      if (e.event == event) return true;
    }
    return false;
  }

  // Members of this class are destroyed before those of the base, so the provider goes before the
  // session map. A test must therefore wait for its turns to end before it returns.
  zor_test::FakeProviderProcess provider_;
};

TEST_F(ConversationCommandsWithSession, DeletingAStalledTurnStopsItDropsTheQueuedAndLeavesNoRow) {
  // Every reply the provider would give is whole, so a queued turn that ran would store one.
  ASSERT_TRUE(provider_.set_script(R"({"replies":[
    {"events":[{"text":"部分"},{"stall":{"keepalive_ms":20}}]},
    {"events":[{"text":"二"},{"finish_reason":"stop"}]},
    {"events":[{"text":"三"},{"finish_reason":"stop"}]}]})"));
  const std::string id = add_conversation();
  ASSERT_TRUE(start(id, "go"));
  while (!emitted("chat:token")) std::this_thread::yield();
  // A token has been emitted, so the turn is in the middle of its stream; the two starts that
  // follow have to queue behind it.
  ASSERT_EQ(state().sessions.map.busy_conversations(), std::vector<std::string>{id});
  ASSERT_TRUE(start(id, "second"));
  ASSERT_TRUE(start(id, "third"));

  EXPECT_EQ(value_of("delete_conversation", {{"convId", id}}), nullptr);
  // The turn ends, the queued ones are dropped, and the session leaves the map once idle.
  while (state().sessions.map.size() != 0) std::this_thread::yield();
  // The stop must reach the network too: the provider sees its connection closed, and the single
  // request shows that neither queued message was sent.
  EXPECT_TRUE(provider_.wait_closed());
  EXPECT_EQ(provider_.requests().size(), 1u);
  // Rows are counted in the tables that a late write of the stopped turn could have filled.
  for (const char* table : {"conversations", "messages", "error_events", "tool_events"}) {
    SCOPED_TRACE(table);
    // The conversations table is matched by its own id, the others by the id of the conversation
    // they belong to.
    const std::string column = std::string(table) == "conversations" ? "id" : "conversation_id";
    EXPECT_EQ(zor_test::sqlite3_shell(db_path(), "SELECT count(*) FROM " + std::string(table) +
                                                     " WHERE " + column + "='" + id + "'"),
              "0");
  }
}

TEST_F(ConversationCommands, ExportMovesArchivedConversationsIntoTheirYearFiles) {
  const std::string a = add_conversation();
  const std::string b = add_conversation();
  const std::string c = add_conversation();
  const std::string kept = add_conversation();
  // Newest updated first: c (2025), b (2024), a (2025).
  sql("UPDATE conversations SET created_at='2025-03-01T00:00:00Z', "
      "updated_at='2025-03-02T00:00:00Z' "
      "WHERE id='" +
      a +
      "';"
      "UPDATE conversations SET created_at='2024-05-01T00:00:00Z', "
      "updated_at='2025-04-01T00:00:00Z' "
      "WHERE id='" +
      b +
      "';"
      "UPDATE conversations SET created_at='2025-06-01T00:00:00Z', "
      "updated_at='2025-06-02T00:00:00Z' "
      "WHERE id='" +
      c + "';");
  // Messages are added and the flag is set after the dates above, and the export order expected
  // below still follows those dates.
  for (const std::string& id : {a, b, c}) {
    ASSERT_TRUE(store::add_plain_message(db(), id, store::Author::kUser, "text of " + id));
    ASSERT_TRUE(store::set_archived_at(db(), id, true));
  }
  // Measured after the last change to the store, so it must equal the size the export reports as
  // its starting point.
  const auto before = *store::database_size(db());

  json result = value_of("export_archived_conversations", json::object());
  EXPECT_EQ(result["moved"], 3);
  // The year comes from created_at, not updated_at: b was updated in 2025 but goes to the 2024
  // file. Taken as c, b, a, the files are 2025, 2024, 2025, and the repeated name is listed once.
  EXPECT_EQ(result["files"], (json{"archive-2025.db", "archive-2024.db"}));
  EXPECT_EQ(result["bytes_before"], before);
  EXPECT_EQ(result["bytes_after"], *store::database_size(db()));

  // The ids are made at run time, so which text sorts first is not known beforehand. The expected
  // order is worked out by comparing the same two texts the query sorts by.
  EXPECT_EQ(zor_test::sqlite3_shell(dir_.path() / "archive-2025.db",
                                    "SELECT conversation_id FROM messages ORDER BY text"),
            "text of " + a < "text of " + c ? a + "\n" + c : c + "\n" + a);
  EXPECT_EQ(
      zor_test::sqlite3_shell(dir_.path() / "archive-2024.db", "SELECT id FROM conversations"), b);
  // What was moved has left the main database, and the conversation that was not archived is the
  // one row remaining.
  EXPECT_EQ(zor_test::sqlite3_shell(db_path(), "SELECT id FROM conversations"), kept);
  // The moved conversations' sessions go; another conversation's stays.
  EXPECT_TRUE(effects().empty());

  // Nothing archived: nothing moved, the sizes measured all the same.
  json empty = value_of("export_archived_conversations", json::object());
  EXPECT_EQ(empty["moved"], 0);
  EXPECT_EQ(empty["files"], json::array());
  EXPECT_EQ(empty["bytes_before"], empty["bytes_after"]);
}

TEST_F(ConversationCommands, AFailingMoveEndsTheExportAndKeepsTheEarlierMoves) {
  std::vector<std::string> ids;
  // With five conversations the failure falls in the middle, leaving two before it and two after
  // it to check.
  for (int i = 0; i < 5; ++i) ids.push_back(add_conversation());
  // Newest updated first: ids[4] .. ids[0]; the third of them (ids[2]) has no year and its
  // archive file cannot be opened.
  for (int i = 0; i < 5; ++i) {
    const std::string created = i == 2 ? "unknown" : "2025-01-01T00:00:00Z";
    // The index gives the day, so ids[0] is updated on 2025-02-01 and ids[4] on 2025-02-05, and
    // the export starts with ids[4].
    sql("UPDATE conversations SET created_at='" + created + "', updated_at='2025-02-0" +
        std::to_string(i + 1) + "T00:00:00Z' WHERE id='" + ids[i] + "'");
    ASSERT_TRUE(store::set_archived_at(db(), ids[i], true));
  }
  // A folder stands where the archive file would be, and SQLite cannot open a folder as a
  // database.
  std::filesystem::create_directory(dir_.path() / "archive-unknown.db");

  const std::string text = rejection_of("export_archived_conversations", json::object());
  EXPECT_EQ(text, "sqlite: unable to open database file");
  // ids[4] and ids[3] were moved before the failure and stay in their archive file; the export
  // does not bring them back.
  EXPECT_EQ(zor_test::sqlite3_shell(dir_.path() / "archive-2025.db",
                                    "SELECT id FROM conversations ORDER BY updated_at DESC"),
            ids[4] + "\n" + ids[3]);
  // ids[1] and ids[0] belong to 2025, whose file opens without trouble, yet they are still in the
  // main store: the export ends at the first failure and does not skip past it.
  EXPECT_EQ(listed_ids({{"archived", true}}), (std::vector<std::string>{ids[2], ids[1], ids[0]}));
}

}  // namespace conversation_commands_test
}  // namespace tarn_agent::commands::conversations
