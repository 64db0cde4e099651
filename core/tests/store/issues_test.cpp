/*
 * Runs the issue functions against a real store in a temporary folder and checks the rows they
 * leave behind, not just what they return. An issue's title and summary are mirrored in one row of
 * the searchable table, and each summary also goes into a history table, so the tests follow
 * inserts, summaries, renames, links and deletion through those tables.
 */
#include "store/issues.h"

#include <gtest/gtest.h>

#include "store/conversations.h"
#include "store/messages.h"
#include "support/store_files.h"
#include "support/temp_dir.h"

namespace zor_core::store {
namespace issues_test {

using zor_test::query_int;

class IssuesTest : public ::testing::Test {
 protected:
  void SetUp() override { store_.set_clock(clock_); }
  int64_t count(const std::string& sql) { return query_int(store_, sql); }
  std::string search_text(const std::string& issue_id) {
    auto conn = store_.lock_connection();
    auto rows = conn->query_rows(
        "SELECT text FROM searchable WHERE kind = 'issue' AND source_id = ?1",
        [](Row& r) { return r.text(0); }, issue_id);
    EXPECT_TRUE(rows);
    if (!rows || rows->empty()) return "<none>";
    EXPECT_EQ(rows->size(), 1u);
    return rows->front();
  }

  zor_test::StoreTestClock clock_;
  zor_test::TempDir dir_;
  // Declared after dir_ because its initializer uses that path; being last, it is also destroyed
  // before dir_ and clock_.
  Store store_ = zor_test::open_test_store(dir_.path());
};

TEST_F(IssuesTest, NewIssueHasAnEmptySummaryAndItsSearchRow) {
  const Issue issue = insert_issue(store_, "検索の改善", std::nullopt).value();
  EXPECT_EQ(issue.summary, "");
  EXPECT_FALSE(issue.created_from.has_value());
  EXPECT_EQ(issue.created_at, issue.updated_at);
  EXPECT_EQ(issue_by_id(store_, issue.id).value(), issue);
  // The indexed text is the title, a newline and the summary, so an empty summary still leaves the
  // newline at the end.
  EXPECT_EQ(search_text(issue.id), "検索の改善\n");
}

TEST_F(IssuesTest, BlankIssueHasNoSearchRowUntilItGetsASummary) {
  // A title of one space counts as blank, so there is nothing to index yet. Once a summary
  // arrives, the row is made with the title's space kept as it was.
  const Issue issue = insert_issue(store_, " ", std::nullopt).value();
  EXPECT_EQ(search_text(issue.id), "<none>");
  ASSERT_TRUE(set_issue_summary(store_, issue.id, "要約", std::nullopt));
  EXPECT_EQ(search_text(issue.id), " \n要約");
}

TEST_F(IssuesTest, EverySummaryAddsAHistoryRow) {
  const Issue issue = insert_issue(store_, "話題", std::nullopt).value();
  ASSERT_TRUE(set_issue_summary(store_, issue.id, "同じ要約", std::nullopt));
  const Issue once = issue_by_id(store_, issue.id).value();
  // Storing the same text again isn't skipped: it adds a second history row with its own corrector
  // and moves updated_at forward. Each history row carries the updated_at that the issue got from
  // the same write, which is why the issue is read after each call.
  ASSERT_TRUE(set_issue_summary(store_, issue.id, "同じ要約", "reviewer"));
  const Issue twice = issue_by_id(store_, issue.id).value();
  EXPECT_EQ(twice.summary, "同じ要約");
  EXPECT_GT(once.updated_at, issue.updated_at);
  EXPECT_GT(twice.updated_at, once.updated_at);
  EXPECT_EQ(summary_history_of(store_, issue.id).value(),
            (std::vector<SummaryEntry>{{"同じ要約", std::nullopt, once.updated_at},
                                       {"同じ要約", "reviewer", twice.updated_at}}));
  EXPECT_EQ(search_text(issue.id), "話題\n同じ要約");
}

TEST_F(IssuesTest, RenameChangesTitleAndSearchRowButNotHistory) {
  const Issue issue = insert_issue(store_, "旧題", std::nullopt).value();
  ASSERT_TRUE(set_issue_summary(store_, issue.id, "要約", std::nullopt));
  const Issue renamed = rename_issue(store_, issue.id, "新題").value();
  EXPECT_EQ(renamed.title, "新題");
  EXPECT_EQ(renamed.summary, "要約");
  EXPECT_EQ(renamed, issue_by_id(store_, issue.id).value());
  EXPECT_EQ(summary_history_of(store_, issue.id).value().size(), 1u);
  EXPECT_EQ(search_text(issue.id), "新題\n要約");
}

TEST_F(IssuesTest, UnknownIdIsNotFoundAndChangesNothing) {
  const std::string missing = "01JNOISSUE0000000000000000";
  // The list needs a single type, so the two results that carry an issue are mapped to void ones.
  for (auto result : {set_issue_summary(store_, missing, "s", std::nullopt),
                      rename_issue(store_, missing, "t").transform([](auto) {}),
                      delete_issue_cascade(store_, missing),
                      issue_by_id(store_, missing).transform([](auto) {})}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "not found: issue " + missing);
  }
  EXPECT_EQ(count("SELECT count(*) FROM summary_history"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM searchable"), 0);
  // Reading the history of an unknown issue gives an empty list, not the not-found error of the
  // calls above.
  EXPECT_TRUE(summary_history_of(store_, missing).value().empty());
}

TEST_F(IssuesTest, LinkingTwiceKeepsTheFirstLink) {
  const Conversation c = insert_conversation(store_, std::nullopt, std::nullopt).value();
  const Message m = add_plain_message(store_, c.id, Author::kUser, "本文").value();
  const Issue issue = insert_issue(store_, "話題", std::nullopt).value();
  ASSERT_TRUE(link_message_issue(store_, m.id, issue.id, LinkedBy::kHuman));
  // The second call succeeds but changes nothing: there is still one row and it still says human,
  // not hook.
  ASSERT_TRUE(link_message_issue(store_, m.id, issue.id, LinkedBy::kHook));
  EXPECT_EQ(count("SELECT count(*) FROM message_issues WHERE linked_by = 'human'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM message_issues"), 1);
  // An unknown message is caught by the database's foreign key, so the caller sees SQLite's error
  // instead of a not-found one.
  auto missing = link_message_issue(store_, "no-such-message", issue.id, LinkedBy::kMain);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "sqlite: FOREIGN KEY constraint failed");
}

TEST_F(IssuesTest, DeletingRemovesItsRowsAndClearsTheCurrentIssue) {
  const Conversation c = insert_conversation(store_, std::nullopt, std::nullopt).value();
  const Issue issue = insert_issue(store_, "話題", std::nullopt).value();
  const Issue other = insert_issue(store_, "別の話題", std::nullopt).value();
  ASSERT_TRUE(set_issue_summary(store_, issue.id, "要約", std::nullopt));
  ASSERT_TRUE(set_current_issue(store_, c.id, issue.id));
  ASSERT_TRUE(add_plain_message(store_, c.id, Author::kUser, "本文"));

  // The issue's history, message links and search row go with it, and the conversation that had it
  // as current ends up with none. The message and the other issue's search row must remain.
  ASSERT_TRUE(delete_issue_cascade(store_, issue.id));
  EXPECT_TRUE(issue_by_id(store_, issue.id).error().is_not_found());
  EXPECT_EQ(current_issue_id_of(store_, c.id).value(), std::nullopt);
  EXPECT_EQ(count("SELECT count(*) FROM summary_history"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM message_issues"), 0);
  EXPECT_EQ(search_text(issue.id), "<none>");
  EXPECT_EQ(search_text(other.id), "別の話題\n");
  EXPECT_EQ(messages_of(store_, c.id).value().size(), 1u);
}

TEST(LinkedByText, ReadsBackByTheStoredText) {
  // Matching is exact, so "Hook" with a capital and the empty text both fall back to kMain.
  const std::pair<std::string, LinkedBy> cases[] = {
      {"human", LinkedBy::kHuman}, {"hook", LinkedBy::kHook}, {"main", LinkedBy::kMain},
      {"Hook", LinkedBy::kMain},   {"", LinkedBy::kMain},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(linked_by_from_text(text), want) << text;
  // The fallback would hide a value whose text can't be read back, so each value is also sent
  // through both functions.
  for (LinkedBy by : {LinkedBy::kMain, LinkedBy::kHook, LinkedBy::kHuman}) {
    EXPECT_EQ(linked_by_from_text(linked_by_text(by)), by);
  }
}

}  // namespace issues_test
}  // namespace zor_core::store
