#include "store/messages.h"

#include <gtest/gtest.h>

#include "store/conversations.h"
#include "store/issues.h"
#include "support/store_files.h"
#include "support/temp_dir.h"

namespace zor_core::store {
namespace messages_test {

using zor_test::query_int;

class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  const Message empty = add_plain_message(store_, conv_.id, Author::kUser, "").value();
  EXPECT_EQ(user.author, Author::kUser);
  EXPECT_EQ(user.device, "local");
  EXPECT_FALSE(user.model.has_value());
  EXPECT_EQ(answer.model, "gpt-test");
  EXPECT_EQ(messages_of(store_, conv_.id).value(), (std::vector<Message>{user, answer, empty}));
  // Every message has its search row, an empty one included.
  EXPECT_EQ(count("SELECT count(*) FROM searchable WHERE kind = 'message'"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM searchable WHERE source_id = '" + empty.id +
                  "' AND text_lindera = ''"),
            1);
}

TEST_F(MessagesTest, StoringMovesTheConversationToTheTop) {
  const Conversation later = insert_conversation(store_, std::nullopt, std::nullopt).value();
  const Message m = add_plain_message(store_, conv_.id, Author::kUser, "上へ").value();
  EXPECT_EQ(conversation_by_id(store_, conv_.id).value().updated_at, m.created_at);
  auto all = all_conversations(store_).value();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, conv_.id);
  EXPECT_EQ(all[1].id, later.id);
}

TEST_F(MessagesTest, MessageIsLinkedToTheCurrentIssueByTheHook) {
  const Message before = add_plain_message(store_, conv_.id, Author::kUser, "前").value();
  const Issue issue = insert_issue(store_, "話題", std::nullopt).value();
  ASSERT_TRUE(set_current_issue(store_, conv_.id, issue.id));
  const Message during = add_plain_message(store_, conv_.id, Author::kUser, "中").value();
  ASSERT_TRUE(set_current_issue(store_, conv_.id, std::nullopt));
  add_plain_message(store_, conv_.id, Author::kUser, "後").value();
  auto conn = store_.lock_connection();
  auto links =
      conn->query_rows("SELECT message_id, issue_id, linked_by FROM message_issues",
                       [](Row& r) { return r.text(0) + "|" + r.text(1) + "|" + r.text(2); });
  ASSERT_TRUE(links);
  EXPECT_EQ(*links, (std::vector<std::string>{during.id + "|" + issue.id + "|hook"}));
  (void)before;
}

TEST_F(MessagesTest, UnknownConversationWritesNothing) {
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
    auto conn = store_.lock_connection();
    ASSERT_TRUE(conn->execute(
        "INSERT INTO tool_events(id, conversation_id, name, created_at, turn_id) VALUES "
        "('t1', ?1, 'spawn_subagent', ?2, ?3)",
        conv_.id, t1, question.id));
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
  EXPECT_EQ(chat_rows_of(store_, conv_.id).value(),
            (std::vector<ChatRow>{{question.id, "message", "user", "調べて", std::nullopt},
                                  {"t1", "tool", "", "spawn_subagent", std::nullopt},
                                  {"x1", "error", "", "一時的な失敗", std::nullopt},
                                  {answer.id, "message", "assistant", "結果です", "gpt-test"}}));
}

TEST_F(MessagesTest, RowsOfTheSameInstantComeOrderedById) {
  zor_test::StoreTestClock frozen(std::chrono::nanoseconds(0));
  store_.set_clock(frozen);
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) {
    ids.push_back(add_plain_message(store_, conv_.id, Author::kUser, "同時").value().id);
  }
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> got;
  const auto rows = chat_rows_of(store_, conv_.id).value();
  for (const auto& row : rows) got.push_back(row.id);
  EXPECT_EQ(got, ids);
}

}  // namespace messages_test
}  // namespace zor_core::store
