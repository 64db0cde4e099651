/*
 * Checks messages against an SQLite store in a temporary folder: first what a stored message
 * writes besides its own row, then how the chat view merges messages, top-level tool calls and
 * errors, and how that view is read in pages. The fixture gives each test one conversation and
 * sets a test clock on the store before anything is written. Paging tests go through read_page,
 * which collects what visit_chat_rows hands out, and one of them traces the SQL of those reads to
 * look at its query plans. Raw SQL is used where a test needs rows or checks the store functions
 * don't offer.
 */
#include "store/messages.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "store/conversations.h"
#include "store/issues.h"
#include "store/tool_events.h"
#include "support/store_files.h"
#include "support/temp_dir.h"

namespace zor_core::store {
namespace messages_test {

using zor_test::query_int;

// The order of the members matters: store_ is opened from dir_.path(), so dir_ has to be built
// first, and it is destroyed after the store, so the folder outlasts the open database.
class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock goes in before the first write, so the conversation's own times come from it too.
    store_.set_clock(clock_);
    conv_ = insert_conversation(store_, std::nullopt, std::nullopt).value();
  }
  int64_t count(const std::string& sql) { return query_int(store_, sql); }

  zor_test::StoreTestClock clock_;
  zor_test::TempDir dir_;
  Store store_ = zor_test::open_test_store(dir_.path());
  Conversation conv_;
};

TEST_F(MessagesTest, MessagesReadBackAsStored) {
  const Message user = add_plain_message(store_, conv_.id, Author::kUser, "こんにちは").value();
  const Message answer =
      add_message(store_, conv_.id, Author::kAssistant, "はい", "gpt-test").value();
  // An empty text is a valid message. It takes part in the read-back below in its place, after the
  // two others.
  const Message empty = add_plain_message(store_, conv_.id, Author::kUser, "").value();
  EXPECT_EQ(user.author, Author::kUser);
  EXPECT_EQ(user.device, "local");
  EXPECT_FALSE(user.model.has_value());
  EXPECT_EQ(answer.model, "gpt-test");
  EXPECT_EQ(messages_of(store_, conv_.id).value(), (std::vector<Message>{user, answer, empty}));
  // Every message has its search row, an empty one included.
  EXPECT_EQ(count("SELECT count(*) FROM searchable WHERE kind = 'message'"), 3);
  // The comparison with '' does not match NULL, so this row must hold an empty text, not a missing
  // one.
  EXPECT_EQ(count("SELECT count(*) FROM searchable WHERE source_id = '" + empty.id +
                  "' AND text_lindera = ''"),
            1);
}

TEST_F(MessagesTest, StoringMovesTheConversationToTheTop) {
  // Made after conv_, so it would lead the list if only creation counted. The message then stored
  // in conv_ has to move that one ahead.
  const Conversation later = insert_conversation(store_, std::nullopt, std::nullopt).value();
  const Message m = add_plain_message(store_, conv_.id, Author::kUser, "上へ").value();
  // The conversation takes the message's own time, so both values must be equal and not merely
  // close.
  EXPECT_EQ(conversation_by_id(store_, conv_.id).value().updated_at, m.created_at);
  auto all = all_conversations(store_).value();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, conv_.id);
  EXPECT_EQ(all[1].id, later.id);
}

TEST_F(MessagesTest, MessageIsLinkedToTheCurrentIssueByTheHook) {
  const Message before = add_plain_message(store_, conv_.id, Author::kUser, "前").value();
  const Issue issue = insert_issue(store_, "話題", std::nullopt).value();
  // Inserting the issue alone links nothing; from here on, conv_ has it as its current issue.
  ASSERT_TRUE(set_current_issue(store_, conv_.id, issue.id));
  const Message during = add_plain_message(store_, conv_.id, Author::kUser, "中").value();
  // nullopt clears the current issue, so the next message is stored without one.
  ASSERT_TRUE(set_current_issue(store_, conv_.id, std::nullopt));
  add_plain_message(store_, conv_.id, Author::kUser, "後").value();
  auto conn = store_.lock_connection();
  auto links =
      conn->query_rows("SELECT message_id, issue_id, linked_by FROM message_issues",
                       [](Row& r) { return r.text(0) + "|" + r.text(1) + "|" + r.text(2); });
  ASSERT_TRUE(links);
  // One link in the whole table: the messages stored before the issue was set and after it was
  // cleared have none, and the link names the hook as its maker.
  EXPECT_EQ(*links, (std::vector<std::string>{during.id + "|" + issue.id + "|hook"}));
  (void)before;
}

TEST_F(MessagesTest, UnknownConversationWritesNothing) {
  // The id has no row in the conversations table, so the foreign key refuses the insert. Both
  // counts below must stay at 0, which shows that no search row is left behind without its
  // message. Reading the same unknown id is no error: it gives empty lists.
  auto m = add_plain_message(store_, "no-such-conversation", Author::kUser, "迷子");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().display(), "sqlite: FOREIGN KEY constraint failed");
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM searchable"), 0);
  EXPECT_TRUE(messages_of(store_, "no-such-conversation").value().empty());
  EXPECT_TRUE(chat_rows_of(store_, "no-such-conversation").value().empty());
}

TEST_F(MessagesTest, AnyAuthorTextButAssistantReadsAsUser) {
  auto conn = store_.lock_connection();
  // Written as raw SQL because Author has no value for such texts. The match is exact, case
  // included: 'Assistant' with a capital reads as kUser, just as 'system' does. The times '1' to
  // '3' serve only to order the rows.
  ASSERT_TRUE(conn->execute_batch(
      "INSERT INTO messages(id, conversation_id, author, text, created_at) VALUES "
      "('a', '" +
      conv_.id + "', 'system', 'x', '1'), ('b', '" + conv_.id +
      "', 'assistant', 'y', '2'), ('c', '" + conv_.id + "', 'Assistant', 'z', '3');"));
  auto authors = conn->query_rows("SELECT * FROM messages ORDER BY created_at",
                                  [](Row& r) { return message_from_row(r).author; });
  ASSERT_TRUE(authors);
  EXPECT_EQ(*authors, (std::vector<Author>{Author::kUser, Author::kAssistant, Author::kUser}));
}

TEST_F(MessagesTest, ChatViewInterleavesMessagesTopLevelToolsAndErrors) {
  const Message question = add_plain_message(store_, conv_.id, Author::kUser, "調べて").value();
  // The events take their times from the store's clock, so they fall between the messages.
  const std::string t1 = now_rfc3339(store_), t2 = now_rfc3339(store_), x1 = now_rfc3339(store_);
  {
    // The lock lives in this block only, so the connection is free again before add_message uses
    // the store.
    auto conn = store_.lock_connection();
    ASSERT_TRUE(conn->execute(
        "INSERT INTO tool_events(id, conversation_id, name, created_at, turn_id) VALUES "
        "('t1', ?1, 'spawn_subagent', ?2, ?3)",
        conv_.id, t1, question.id));
    // t2 names t1 as its parent, which makes it a child call. It must not appear in the rows
    // expected below, though its time lies between those of t1 and x1.
    ASSERT_TRUE(conn->execute(
        "INSERT INTO tool_events(id, conversation_id, name, created_at, parent_id) VALUES "
        "('t2', ?1, 'read_file', ?2, 't1')",
        conv_.id, t2));
    ASSERT_TRUE(
        conn->execute("INSERT INTO error_events(id, conversation_id, message, created_at) VALUES "
                      "('x1', ?1, '一時的な失敗', ?2)",
                      conv_.id, x1));
  }
  const Message answer =
      add_message(store_, conv_.id, Author::kAssistant, "結果です", "gpt-test").value();
  // Tool and error rows have an empty author and no model; the tool's name or the error's message
  // stands in the text field. Only the answer carries a model, as the question was added without
  // one.
  EXPECT_EQ(chat_rows_of(store_, conv_.id).value(),
            (std::vector<ChatRow>{{question.id, "message", "user", "調べて", std::nullopt},
                                  {"t1", "tool", "", "spawn_subagent", std::nullopt},
                                  {"x1", "error", "", "一時的な失敗", std::nullopt},
                                  {answer.id, "message", "assistant", "結果です", "gpt-test"}}));
}

TEST_F(MessagesTest, RowsOfTheSameInstantComeOrderedById) {
  // A step of zero keeps the clock still, so all six messages get the same created_at and only
  // their ids can order them.
  zor_test::StoreTestClock frozen(std::chrono::nanoseconds(0));
  store_.set_clock(frozen);
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) {
    ids.push_back(add_plain_message(store_, conv_.id, Author::kUser, "同時").value().id);
  }
  // The ids are sorted here because the order of insertion need not be the order of the ids.
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> got;
  const auto rows = chat_rows_of(store_, conv_.id).value();
  for (const auto& row : rows) got.push_back(row.id);
  EXPECT_EQ(got, ids);
}

// A page of the chat view read through visit_chat_rows: the ids in order, and the tool rows'
// ends by id.
struct PageRead {
  std::vector<std::string> ids;
  // Keyed by row id, so the ends gathered from several pages can be merged and compared with those
  // of one whole read.
  std::map<std::string, ToolCallEnd> ends;
};
PageRead read_page(Store& store, const std::string& conv, ChatPage page) {
  PageRead out;
  // "refused" is the same text the paging test stores as the result of some tool calls; those
  // calls are then expected to come back as kRefused. The ids are copied into strings, so the
  // result does not depend on the row views.
  auto visited = visit_chat_rows(
      store, conv,
      [&](const ChatRowView& row) {
        out.ids.emplace_back(row.id);
        if (row.kind == "tool") out.ends[std::string(row.id)] = row.tool_end;
      },
      "refused", page);
  // EXPECT and not ASSERT, because a fatal gtest assertion can only stand in a function returning
  // void.
  EXPECT_TRUE(visited) << visited.error().display();
  return out;
}

// The history of a long conversation is read newest page first, then page by page back from the
// oldest row read. Messages, top-level tool calls (one of them with a child, which the chat does
// not list) and errors interleave, and a run of rows share one instant, so the pages cut across
// kinds and across rows ordered by id alone.
TEST_F(MessagesTest, PagesBackFromTheNewestReachEveryRowOnce) {
  // Each round adds three listed rows (question, call, answer) and one unlisted child call; round
  // 2 adds an error as well.
  for (int i = 0; i < 5; ++i) {
    const Message asked =
        add_plain_message(store_, conv_.id, Author::kUser, "質問 " + std::to_string(i)).value();
    const std::string call =
        insert_tool_event(store_, conv_.id, "read_file", asked.id, std::nullopt).value();
    // Odd rounds, 1 and 3, store a refused result, which gives the two refused calls counted near
    // the end.
    ASSERT_TRUE(insert_tool_trace(store_, conv_.id, call, "{}", i % 2 ? "refused" : "ok", i % 2));
    ASSERT_TRUE(insert_tool_event(store_, conv_.id, "list_dir", asked.id, call));
    if (i == 2) {
      ASSERT_TRUE(insert_error_event(store_, conv_.id, "llm: timeout"));
    }
    ASSERT_TRUE(add_message(store_, conv_.id, Author::kAssistant, "答え", "m"));
  }
  zor_test::StoreTestClock frozen(std::chrono::nanoseconds(0));
  // From here the clock stands still, so the next eight rows, messages and tool calls mixed, share
  // one time across two tables.
  store_.set_clock(frozen);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(add_plain_message(store_, conv_.id, Author::kUser, "同時"));
    ASSERT_TRUE(insert_tool_event(store_, conv_.id, "exec", std::nullopt, std::nullopt));
  }
  const PageRead whole = read_page(store_, conv_.id, {});
  std::vector<std::string> want;
  const std::vector<ChatRow> rows = chat_rows_of(store_, conv_.id).value();
  for (const ChatRow& row : rows) want.push_back(row.id);
  ASSERT_EQ(whole.ids, want);
  // 5 rounds of 3 rows, 1 error and 8 rows of the same instant make 24. The child calls would
  // raise this to 29 if they were listed.
  ASSERT_EQ(want.size(), 5u * 3 + 1 + 8);

  // The limits cover one row a page, sizes that divide 24 and sizes that don't (5 and 7), exactly
  // all rows, and more than there are.
  for (std::uint32_t limit : {1u, 2u, 5u, 7u, 24u, 100u}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    const PageRead newest = read_page(store_, conv_.id, {std::nullopt, limit});
    // A limit of 100 is cut to 24 here, so the iterator below never goes before the start of want.
    const std::size_t first = std::min<std::size_t>(limit, want.size());
    EXPECT_EQ(newest.ids, std::vector<std::string>(want.end() - first, want.end()));
    std::vector<std::string> gathered = newest.ids;
    std::map<std::string, ToolCallEnd> ends = newest.ends;
    // The bound stops the loop if paging never reached an empty page. The longest proper run is at
    // limit 1: 23 older pages and then the empty one, well below 30.
    for (int pages = 0; !gathered.empty() && pages <= 30; ++pages) {
      // The oldest row read so far is the cursor. It is not part of the page it asks for;
      // otherwise gathered would hold it twice and differ from want.
      const PageRead older = read_page(store_, conv_.id, {gathered.front(), limit});
      EXPECT_LE(older.ids.size(), limit);
      if (older.ids.empty()) break;
      gathered.insert(gathered.begin(), older.ids.begin(), older.ids.end());
      ends.insert(older.ends.begin(), older.ends.end());
    }
    EXPECT_EQ(gathered, want);
    EXPECT_EQ(ends, whole.ends);
  }
  // Without a limit, every row before the one named.
  const PageRead before = read_page(store_, conv_.id, {want[10], std::nullopt});
  // The named row itself is left out: want[10] as cursor gives want[0] to want[9].
  EXPECT_EQ(before.ids, std::vector<std::string>(want.begin(), want.begin() + 10));
  // Each tool call keeps how it ended in a page of its own (the newest row is none).
  ASSERT_EQ(whole.ends.size(), 5u + 4);
  EXPECT_EQ(std::count_if(whole.ends.begin(), whole.ends.end(),
                          [](const auto& e) { return e.second == ToolCallEnd::kRefused; }),
            2);
  // A page of one row before want[i + 1] is exactly want[i]. The last row has no successor to
  // name, so the loop stops one short.
  for (std::size_t i = 0; i + 1 < want.size(); ++i) {
    const auto end = whole.ends.find(want[i]);
    if (end == whole.ends.end()) continue;
    EXPECT_EQ(read_page(store_, conv_.id, {want[i + 1], 1}).ends,
              (std::map<std::string, ToolCallEnd>{*end}));
  }
}

// The statements a read runs, as SQLite traces them.
int record_statement(unsigned, void* context, void* stmt, void*) {
  // For SQLITE_TRACE_STMT the third argument is the prepared statement. sqlite3_sql gives its text
  // with the parameters unfilled, so runs that differ only in their bound values become one entry
  // in the set.
  static_cast<std::set<std::string>*>(context)->insert(
      sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
  return 0;
}

// A page costs its own rows: every statement of a page read walks indexes (the time index of
// each table behind the view), with no table scan and no sort of its own.
TEST_F(MessagesTest, APageReadsOnlyItsRowsThroughTheTimeIndexes) {
  for (int i = 0; i < 3; ++i) {
    const Message asked = add_plain_message(store_, conv_.id, Author::kUser, "質問").value();
    ASSERT_TRUE(insert_tool_event(store_, conv_.id, "read_file", asked.id, std::nullopt));
    ASSERT_TRUE(insert_error_event(store_, conv_.id, "llm: timeout"));
  }
  // Read before the trace is switched on, so this full read does not count among the statements.
  const std::string newest = chat_rows_of(store_, conv_.id).value().back().id;
  std::set<std::string> statements;
  // The lock is a temporary that ends with this statement, which leaves the connection free for
  // the reads. They cover the four combinations of cursor and limit, as each may run other SQL.
  sqlite3_trace_v2(store_.lock_connection()->raw(), SQLITE_TRACE_STMT, record_statement,
                   &statements);
  read_page(store_, conv_.id, {std::nullopt, 4});
  read_page(store_, conv_.id, {newest, 4});
  read_page(store_, conv_.id, {newest, std::nullopt});
  read_page(store_, conv_.id, {});
  // Switched off before the plans are asked for; the EXPLAIN statements would otherwise be added
  // to the set while the loop walks it.
  sqlite3_trace_v2(store_.lock_connection()->raw(), 0, nullptr, nullptr);
  // With nothing traced, the loop below would pass without checking anything.
  ASSERT_FALSE(statements.empty());
  std::set<std::string> indexes;
  auto conn = store_.lock_connection();
  for (const std::string& sql : statements) {
    SCOPED_TRACE(sql);
    // Column 3 of EXPLAIN QUERY PLAN is the readable detail, where SQLite writes SCAN for a full
    // pass and TEMP B-TREE for a sort.
    const auto plan =
        conn->query_rows("EXPLAIN QUERY PLAN " + sql, [](Row& r) { return r.text(3); }).value();
    for (const std::string& step : plan) {
      EXPECT_EQ(step.find("SCAN"), std::string::npos) << step;
      EXPECT_EQ(step.find("TEMP B-TREE"), std::string::npos) << step;
      const auto at = step.find("_conversation_time");
      // Cuts the index name from the last space up to the suffix: "USING INDEX
      // idx_messages_conversation_time" gives "idx_messages".
      if (at != std::string::npos)
        indexes.insert(step.substr(step.rfind(' ', at) + 1, at - step.rfind(' ', at) - 1));
    }
  }
  EXPECT_EQ(indexes,
            (std::set<std::string>{"idx_messages", "idx_tool_events", "idx_error_events"}));
}

TEST_F(MessagesTest, APageBeforeARowOfNoOtherConversationIsEmpty) {
  const Message mine = add_plain_message(store_, conv_.id, Author::kUser, "a").value();
  ASSERT_TRUE(add_plain_message(store_, conv_.id, Author::kUser, "b"));
  const Conversation other = insert_conversation(store_, std::nullopt, std::nullopt).value();
  const Message theirs = add_plain_message(store_, other.id, Author::kUser, "c").value();
  // The foreign row is newer than both rows of conv_, so a cursor going by its time alone would
  // return them. An empty page shows that the cursor must belong to the conversation being read.
  EXPECT_TRUE(read_page(store_, conv_.id, {theirs.id, 10}).ids.empty());
  EXPECT_TRUE(read_page(store_, conv_.id, {"no-such-row", std::nullopt}).ids.empty());
  EXPECT_TRUE(read_page(store_, conv_.id, {mine.id, 10}).ids.empty());  // the oldest row
  EXPECT_TRUE(read_page(store_, conv_.id, {std::nullopt, 0}).ids.empty());
}

}  // namespace messages_test
}  // namespace zor_core::store
