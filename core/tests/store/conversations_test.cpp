/*
 * Checks the conversation functions of the store on a fresh database per test: creating, listing,
 * retitling, archiving, assigning and deleting. A clock set before each test supplies the
 * timestamps, and several tests need a later write to get a strictly later time. Changes are made
 * through the store functions and verified by reading the conversation back or by counting rows
 * with plain SQL. The deletion fixtures add rows that refer to the conversation, and check that
 * its own rows go, that outside references are cleared, and that a shared issue stays until its
 * last conversation is deleted.
 */
#include "store/conversations.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "store/issues.h"
#include "store/messages.h"
#include "store/projects.h"
#include "support/store_files.h"
#include "support/temp_dir.h"

namespace zor_core::store {
namespace conversations_test {

using zor_test::query_int;

// Base fixture; the deletion tests below derive from it and reuse its helpers.
class ConversationsTest : public ::testing::Test {
 protected:
  // Runs before the test body, so every conversation a test creates is stamped by this clock.
  void SetUp() override { store_.set_clock(clock_); }

  // For setup that has to succeed: it takes the value out of the result directly. Tests that
  // expect a failure call insert_conversation themselves.
  Conversation make(std::optional<std::string_view> title = std::nullopt,
                    std::optional<std::string_view> project = std::nullopt) {
    return insert_conversation(store_, title, project).value();
  }
  int64_t count(const std::string& sql) { return query_int(store_, sql); }
  // Reports the database's error text here and also returns the outcome, so that a caller can wrap
  // the call in ASSERT_TRUE and stop its test.
  bool exec(const std::string& sql) {
    auto conn = store_.lock_connection();
    auto done = conn->execute_batch(sql);
    EXPECT_TRUE(done) << done.error().display();
    return done.has_value();
  }
  // The connection is a temporary, given back at the end of the statement.
  bool in_transaction() { return store_.lock_connection()->in_transaction(); }
  // Rows are told apart by kind as well as source id; the arguments go into the SQL text
  // unescaped, so they must not contain a quote.
  int64_t search_rows(std::string_view kind, std::string_view source) {
    return count(fmt::format(
        "SELECT count(*) FROM searchable WHERE kind = '{}' AND source_id = '{}'", kind, source));
  }
  // Keeps the order of the list, because the tests compare order as well as content. A failed
  // query is reported and gives an empty vector.
  std::vector<std::string> ids(const StoreResult<std::vector<Conversation>>& list) {
    EXPECT_TRUE(list) << list.error().display();
    std::vector<std::string> out;
    if (list) {
      for (const auto& c : *list) out.push_back(c.id);
    }
    return out;
  }

  // clock_ and dir_ come before store_ so that they exist when it is set up and are destroyed
  // after it.
  zor_test::StoreTestClock clock_;
  zor_test::TempDir dir_;
  Store store_ = zor_test::open_test_store(dir_.path());
};

// Comparing the whole struct with the one read back catches a field that is returned on creation
// but not stored, or stored differently.
TEST_F(ConversationsTest, NewConversationReadsBackAsStored) {
  const Conversation created = make();
  EXPECT_EQ(created.id.size(), 26u);
  EXPECT_FALSE(created.title.has_value());
  EXPECT_FALSE(created.forked_from.has_value());
  EXPECT_FALSE(created.archived_at.has_value());
  EXPECT_EQ(created.created_at, created.updated_at);
  EXPECT_EQ(conversation_by_id(store_, created.id).value(), created);
  EXPECT_EQ(search_rows("conversation", created.id), 0);

  // A title given at creation gets no search row until the title is set again.
  const Conversation titled = make("初めの題");
  EXPECT_EQ(titled.title, "初めの題");
  EXPECT_EQ(search_rows("conversation", titled.id), 0);
}

// Five conversations cover the combinations: a is in p1, b has no project, c is in p2 and
// archived, d is in p1 with a task, e has a task and is archived. The expected lists have the
// newest first.
TEST_F(ConversationsTest, ListsFilterByProjectTasksAndArchive) {
  const Project p1 = insert_project(store_, "p1", "/p1").value();
  const Project p2 = insert_project(store_, "p2", "/p2").value();
  // The task row must exist first, because a conversation can be tagged only with a known task.
  ASSERT_TRUE(
      exec("INSERT INTO tasks(id, title, kind, payload, schedule, created_at, "
           "updated_at) VALUES ('t', 't', 'prompt', 'x', 'once', '1', '1')"));
  const std::string a = make(std::nullopt, p1.id).id;
  const std::string b = make().id;
  const std::string c = make(std::nullopt, p2.id).id;
  // set_conversation_task creates a conversation as well as tagging it, so d and e do not come
  // from make.
  const std::string d = set_conversation_task(store_, std::nullopt, p1.id, "t").value().id;
  const std::string e = set_conversation_task(store_, std::nullopt, std::nullopt, "t").value().id;
  ASSERT_TRUE(set_archived_at(store_, c, true));
  ASSERT_TRUE(set_archived_at(store_, e, true));

  struct Case {
    const char* name;
    std::optional<std::string_view> project;
    bool tasks;
    bool archived;
    std::vector<std::string> want;
  };
  // The two flags work differently. The tasks flag adds task conversations to the others: with it
  // the open list grows from {b, a} to {d, b, a}. The archived flag switches between open and
  // archived, never both. No project means no filter, so b appears too, while p1 narrows the open
  // list to {d, a}.
  const Case cases[] = {
      {"everything open, no tasks", std::nullopt, false, false, {b, a}},
      {"everything open with tasks", std::nullopt, true, false, {d, b, a}},
      {"archived, no tasks", std::nullopt, false, true, {c}},
      {"archived with tasks", std::nullopt, true, true, {e, c}},
      {"one project", p1.id, true, false, {d, a}},
      {"one project, no tasks", p1.id, false, false, {a}},
      {"other project archived", p2.id, false, true, {c}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(ids(query_conversations(store_, k.project, k.tasks, k.archived)), k.want);
  }
  // c and e are archived, which gives 2; e has a task, which leaves 1 without tasks; p1 holds only
  // the open a and d, which gives 0.
  EXPECT_EQ(archived_conversation_count(store_, std::nullopt, true).value(), 2);
  EXPECT_EQ(archived_conversation_count(store_, std::nullopt, false).value(), 1);
  EXPECT_EQ(archived_conversation_count(store_, p1.id, true).value(), 0);
  // Unlike the filtered query, this list includes archived and task conversations together.
  EXPECT_EQ(ids(all_conversations(store_)), (std::vector<std::string>{e, d, c, b, a}));
}

// updated_at must stay equal, not merely close: archiving does not count as a change to the
// conversation, although archived_at itself gets a later time.
TEST_F(ConversationsTest, ArchivingKeepsUpdatedAtAndUnarchivingClearsIt) {
  const Conversation c = make();
  ASSERT_TRUE(set_archived_at(store_, c.id, true));
  const Conversation archived = conversation_by_id(store_, c.id).value();
  ASSERT_TRUE(archived.archived_at.has_value());
  EXPECT_GT(*archived.archived_at, c.created_at);
  EXPECT_EQ(archived.updated_at, c.updated_at);
  ASSERT_TRUE(set_archived_at(store_, c.id, false));
  EXPECT_FALSE(conversation_by_id(store_, c.id).value().archived_at.has_value());
}

TEST_F(ConversationsTest, BlankTitleHasNoSearchRowAndEachRealTitleExactlyOne) {
  const Conversation c = make();
  ASSERT_TRUE(set_conversation_title(store_, c.id, " \u3000 "));
  const Conversation blank = conversation_by_id(store_, c.id).value();
  EXPECT_EQ(blank.title, " \u3000 ");
  EXPECT_GT(blank.updated_at, c.updated_at);
  EXPECT_EQ(search_rows("conversation", c.id), 0);
  ASSERT_TRUE(set_conversation_title(store_, c.id, "週次レポート"));
  ASSERT_TRUE(set_conversation_title(store_, c.id, " 月次レポート "));
  // Two real titles were set and one row remains, so the second replaced the first. The indexed
  // text keeps its surrounding spaces.
  EXPECT_EQ(search_rows("conversation", c.id), 1);
  EXPECT_EQ(count("SELECT count(*) FROM searchable WHERE text = ' 月次レポート '"), 1);
}

// Both directions are covered: assigning a project, and passing no value to take the conversation
// out of it again.
TEST_F(ConversationsTest, MovingToAProjectMovesUpdatedAt) {
  const Project p = insert_project(store_, "p", "/p").value();
  const Conversation c = make();
  ASSERT_TRUE(set_conversation_project(store_, c.id, p.id));
  const Conversation moved = conversation_by_id(store_, c.id).value();
  EXPECT_EQ(moved.project_id, p.id);
  EXPECT_GT(moved.updated_at, c.updated_at);
  ASSERT_TRUE(set_conversation_project(store_, c.id, std::nullopt));
  EXPECT_FALSE(conversation_by_id(store_, c.id).value().project_id.has_value());
}

TEST_F(ConversationsTest, UnknownIdIsNotFoundAndChangesNothing) {
  // A conversation that does exist, used as a valid fork source and to show at the end that
  // nothing was deleted.
  const Conversation other = make();
  const std::string missing = "01JNOTACONVERSATION0000000";
  // Other arguments are valid or empty, so the unknown id is the only possible reason for an
  // error. The read drops its value with transform to fit the common result type. The lambdas
  // capture by reference and run while the test's locals are alive.
  const std::pair<const char*, std::function<StoreResult<void>()>> ops[] = {
      {"title", [&] { return set_conversation_title(store_, missing, "題"); }},
      {"archive", [&] { return set_archived_at(store_, missing, true); }},
      {"project", [&] { return set_conversation_project(store_, missing, std::nullopt); }},
      {"fork", [&] { return set_forked_from(store_, missing, other.id); }},
      {"current issue", [&] { return set_current_issue(store_, missing, std::nullopt); }},
      {"delete", [&] { return delete_conversation_cascade(store_, missing); }},
      {"read", [&] { return conversation_by_id(store_, missing).transform([](auto) {}); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    auto result = op();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, StoreError::Kind::kNotFound);
    EXPECT_EQ(result.error().display(), "not found: conversation " + missing);
  }
  // The title call must not leave a search row for a conversation that was never found.
  EXPECT_EQ(count("SELECT count(*) FROM searchable"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM conversations"), 1);
}

// Here the conversation is fine and the thing it refers to is missing. The error is the database's
// own foreign key failure, not the "not found" that an unknown conversation gives.
TEST_F(ConversationsTest, UnknownReferencesFailWithTheForeignKeyError) {
  const Conversation c = make();
  auto project = insert_conversation(store_, std::nullopt, "no-such-project");
  ASSERT_FALSE(project);
  EXPECT_EQ(project.error().display(), "sqlite: FOREIGN KEY constraint failed");
  auto issue = set_current_issue(store_, c.id, "no-such-issue");
  ASSERT_FALSE(issue);
  EXPECT_EQ(issue.error().display(), "sqlite: FOREIGN KEY constraint failed");
  auto task = set_conversation_task(store_, "t", std::nullopt, "no-such-task");
  ASSERT_FALSE(task);
  // The two rows are c and the one made by set_conversation_task, which stays without a task when
  // the tagging fails. The insert with the unknown project left no row.
  EXPECT_EQ(count("SELECT count(*) FROM conversations WHERE task_id IS NULL"), 2);  // untagged
}

// Reading is more lenient than writing: for an unknown conversation both getters succeed with no
// value, just as they do for one without an issue, while setting an issue on it is an error.
TEST_F(ConversationsTest, CurrentIssueIsSetClearedAndAbsentForUnknownIds) {
  const Conversation c = make();
  const Issue issue = insert_issue(store_, "話題", std::nullopt).value();
  EXPECT_EQ(current_issue_of(store_, c.id).value(), std::nullopt);
  ASSERT_TRUE(set_current_issue(store_, c.id, issue.id));
  EXPECT_EQ(current_issue_id_of(store_, c.id).value(), issue.id);
  EXPECT_EQ(current_issue_of(store_, c.id).value(), issue);
  ASSERT_TRUE(set_current_issue(store_, c.id, std::nullopt));
  EXPECT_EQ(current_issue_of(store_, c.id).value(), std::nullopt);
  EXPECT_EQ(current_issue_of(store_, "unknown").value(), std::nullopt);
  EXPECT_EQ(current_issue_id_of(store_, "unknown").value(), std::nullopt);
}

// The helpers below build rows of other modules by hand, to see them go with the conversation.
class ConversationDeleteTest : public ConversationsTest {
 protected:
  // A conversation with two messages linked to an issue with history, a title row, a tool call
  // with a nested call and their traces, a round trace, an error, a plan and usage; a conversation
  // forked from it and a task run that points at it.
  void SetUp() override {
    // The base setup installs the clock, so it has to run before the first row is made.
    ConversationsTest::SetUp();
    conv_ = make().id;
    // The title is set in a separate call because one given at creation gets no search row, and
    // the deletion should have one to remove.
    ASSERT_TRUE(set_conversation_title(store_, conv_, "消す会話"));
    issue_ = insert_issue(store_, "話題", std::nullopt).value().id;
    // Setting the summary also writes the history row that the deletion has to take along.
    ASSERT_TRUE(set_issue_summary(store_, issue_, "要約", std::nullopt));
    // Must come before the messages are added: they are linked to the issue that is current at
    // that moment.
    ASSERT_TRUE(set_current_issue(store_, conv_, issue_));
    m1_ = add_plain_message(store_, conv_, Author::kUser, "質問").value().id;
    add_plain_message(store_, conv_, Author::kAssistant, "回答").value();
    // The fork has no messages and no issue of its own, so it does not keep the issue alive when
    // the original is deleted.
    fork_ = make().id;
    ASSERT_TRUE(set_forked_from(store_, fork_, conv_));
    // Order matters within the batch: e1 comes before e2, which names it as parent, and the task
    // before its run. The nested call means the deletion meets tool events that refer to each
    // other. '{{}}' is written as '{}' after formatting.
    ASSERT_TRUE(exec(fmt::format(
        "INSERT INTO tool_events(id, conversation_id, name, created_at, turn_id) VALUES "
        "('e1', '{0}', 'exec', '1', '{1}');"
        "INSERT INTO tool_events(id, conversation_id, name, created_at, parent_id) VALUES "
        "('e2', '{0}', 'read_file', '2', 'e1');"
        "INSERT INTO tool_traces(id, conversation_id, args, output, created_at) VALUES "
        "('e1', '{0}', '{{}}', 'ok', '1'), ('e2', '{0}', '{{}}', 'ok', '2');"
        "INSERT INTO round_traces(id, conversation_id, turn_id, round, kind, content, created_at) "
        "VALUES ('r1', '{0}', '{1}', 1, 'reasoning', 'x', '1');"
        "INSERT INTO error_events(id, conversation_id, message, created_at) VALUES "
        "('x1', '{0}', 'boom', '1');"
        "INSERT INTO plan_state(conversation_id, goal, steps, done, updated_at) VALUES "
        "('{0}', 'g', '[]', '[]', '1');"
        "INSERT INTO usage_state(conversation_id, updated_at) VALUES ('{0}', '1');"
        "INSERT INTO tasks(id, title, kind, payload, schedule, created_at, updated_at) VALUES "
        "('t', 't', 'prompt', 'x', 'once', '1', '1');"
        "INSERT INTO task_runs(id, task_id, started_at, status, conversation_id) VALUES "
        "('run', 't', '1', 'ok', '{0}');",
        conv_, m1_)));
  }

  // Rows of every table that can refer to the conversation, its messages or its issue.
  std::map<std::string, int64_t> footprint(const std::string& conv, const std::string& issue) {
    // A map from a label to a row count, so that two snapshots can be compared as a whole and a
    // difference shows which table it is in.
    std::map<std::string, int64_t> rows;
    // These seven tables share the conversation_id column and one query form; the others are
    // reached by their own key or through the issue.
    for (std::string table : {"messages", "tool_events", "tool_traces", "round_traces",
                              "error_events", "plan_state", "usage_state"}) {
      rows[table] =
          count("SELECT count(*) FROM " + table + " WHERE conversation_id = '" + conv + "'");
    }
    rows["conversations"] = count("SELECT count(*) FROM conversations WHERE id = '" + conv + "'");
    // Search rows carry no conversation id, so they are found by the conversation's own id and by
    // the ids of its current messages.
    rows["searchable"] = count("SELECT count(*) FROM searchable WHERE source_id = '" + conv +
                               "' OR source_id IN (SELECT id FROM messages WHERE "
                               "conversation_id = '" +
                               conv + "')");
    rows["issues"] = count("SELECT count(*) FROM issues WHERE id = '" + issue + "'");
    // Counted apart from the conversation's search rows, since this one belongs to the issue and
    // goes only when the issue does.
    rows["issue search row"] =
        count("SELECT count(*) FROM searchable WHERE source_id = '" + issue + "'");
    rows["summary_history"] =
        count("SELECT count(*) FROM summary_history WHERE issue_id = '" + issue + "'");
    rows["message_issues"] =
        count("SELECT count(*) FROM message_issues WHERE issue_id = '" + issue + "'");
    return rows;
  }

  std::string conv_, issue_, m1_, fork_;
};

TEST_F(ConversationDeleteTest, RemovesEveryRowOfTheConversationAndItsIssue) {
  ASSERT_TRUE(delete_conversation_cascade(store_, conv_)) << "delete";
  // The issue's rows are expected to be zero too, because no other conversation links to it.
  for (const auto& [table, rows] : footprint(conv_, issue_)) EXPECT_EQ(rows, 0) << table;
  // The fork and the task run outlive the conversation. Only their reference to it is set to NULL.
  const Conversation fork = conversation_by_id(store_, fork_).value();
  EXPECT_FALSE(fork.forked_from.has_value());
  EXPECT_EQ(count("SELECT count(*) FROM task_runs WHERE id = 'run' AND conversation_id IS NULL"),
            1);
}

TEST_F(ConversationDeleteTest, UnknownIdLeavesEverythingAsItWas) {
  // Taken first so that the comparison covers the real counts from the setup and not assumed ones.
  const auto before = footprint(conv_, issue_);
  auto result = delete_conversation_cascade(store_, "unknown");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "not found: conversation unknown");
  EXPECT_EQ(footprint(conv_, issue_), before);
  // An open transaction left by the early failure would stay on the shared connection and take in
  // later statements.
  EXPECT_FALSE(in_transaction());
}

// After a handover the follow-up conversation's messages link to the same issue. Either
// conversation can be deleted; the issue stays while the other one still links to it.
class HandoverDeleteTest : public ConversationsTest, public ::testing::WithParamInterface<bool> {};

// Both orders matter because the new conversation is a fork of the old one: deleting the old one
// first also has to release that reference, deleting the new one first does not.
TEST_P(HandoverDeleteTest, SharedIssueStaysUntilItsLastConversationGoes) {
  const bool old_first = GetParam();
  const std::string old_conv = make().id;
  const std::string issue = insert_issue(store_, "引き継ぐ話題", std::nullopt).value().id;
  ASSERT_TRUE(set_issue_summary(store_, issue, "ここまでの要約", std::nullopt));
  // Set before the message is added, so that the message gets its link to the issue; the same goes
  // for the new conversation below.
  ASSERT_TRUE(set_current_issue(store_, old_conv, issue));
  ASSERT_TRUE(add_plain_message(store_, old_conv, Author::kUser, "前半の話"));
  const std::string new_conv = make().id;
  ASSERT_TRUE(set_forked_from(store_, new_conv, old_conv));
  ASSERT_TRUE(set_current_issue(store_, new_conv, issue));
  ASSERT_TRUE(
      add_plain_message(store_, new_conv, Author::kAssistant, "前のセッションからの引き継ぎ"));

  // Both conversations hold one linked message each, so the checks that follow are the same
  // whichever goes first.
  const std::string first = old_first ? old_conv : new_conv;
  const std::string second = old_first ? new_conv : old_conv;
  auto deleted = delete_conversation_cascade(store_, first);
  ASSERT_TRUE(deleted) << deleted.error().display();
  EXPECT_EQ(count("SELECT count(*) FROM conversations WHERE id = '" + first + "'"), 0);
  // The issue is not just present but complete: summary, one history row and one search row.
  EXPECT_EQ(issue_by_id(store_, issue).value().summary, "ここまでの要約");
  EXPECT_EQ(summary_history_of(store_, issue).value().size(), 1u);
  EXPECT_EQ(search_rows("issue", issue), 1);
  // Two links existed, one per conversation; the deleted one took its own with it.
  EXPECT_EQ(count("SELECT count(*) FROM message_issues WHERE issue_id = '" + issue + "'"), 1);
  // The surviving conversation still has the issue as its current one, so the first deletion did
  // not clear it too widely.
  EXPECT_EQ(current_issue_id_of(store_, second).value(), issue);

  ASSERT_TRUE(delete_conversation_cascade(store_, second));
  EXPECT_TRUE(issue_by_id(store_, issue).error().is_not_found());
  // Whole tables can be counted here, as this database holds nothing but the two conversations and
  // their issue.
  EXPECT_EQ(count("SELECT count(*) FROM summary_history"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM searchable"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM conversations"), 0);
}

// Bool() runs the test with false and true; the name function turns these into "NewFirst" and
// "OldFirst" in the test names instead of bare numbers.
INSTANTIATE_TEST_SUITE_P(Orders, HandoverDeleteTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OldFirst" : "NewFirst"; });

}  // namespace conversations_test
}  // namespace zor_core::store
