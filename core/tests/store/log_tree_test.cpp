/*
 * Checks how session_tree_nodes turns stored rows into a flat, sorted list of nodes that name
 * their parents. The fixture writes rows with plain SQL, which gives the tests fixed ids and times
 * to expect. Without an id the call returns the whole forest; with one it finds the conversation
 * the id belongs to, goes up to the root of its forks and returns that family.
 */
#include "store/log_tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/store_files.h"
#include "support/temp_dir.h"

namespace zor_core::store {
namespace log_tree_test {

using Nodes = std::vector<LogTreeNode>;

// Leaving out the parent arguments describes a node at the top level.
LogTreeNode node(std::string kind, std::string id, std::string label,
                 std::optional<std::string> parent_kind = std::nullopt,
                 std::optional<std::string> parent_id = std::nullopt) {
  return {std::move(kind), std::move(id), std::move(label), std::move(parent_kind),
          std::move(parent_id)};
}

class LogTreeTest : public testing::Test {
 protected:
  // A failed ASSERT leaves only this helper, not the test that called it, so the message carries
  // the statement to show which row is missing.
  void sql(const std::string& statement) {
    auto conn = store_.lock_connection();
    auto done = conn->execute_batch(statement);
    ASSERT_TRUE(done.has_value()) << statement << ": " << done.error().display();
  }
  void conversation(const std::string& id, const char* title, const char* project = nullptr,
                    const char* forked_from = nullptr) {
    // A null pointer becomes SQL NULL, which is how a test leaves out a title, project or fork
    // source. Values are put into the statement unescaped, so test strings must not contain a
    // single quote.
    const auto quoted = [](const char* v) { return v ? fmt::format("'{}'", v) : "NULL"; };
    sql(
        fmt::format("INSERT INTO conversations(id, title, created_at, updated_at, project_id, "
                    "forked_from) VALUES ('{}', {}, 't', 't', {}, {})",
                    id, quoted(title), quoted(project), quoted(forked_from)));
  }
  void message(const std::string& id, const std::string& conv, const std::string& text,
               const std::string& created_at = "2025-01-01T00:00:00Z") {
    sql(
        fmt::format("INSERT INTO messages(id, conversation_id, author, text, created_at) VALUES "
                    "('{}', '{}', 'user', '{}', '{}')",
                    id, conv, text, created_at));
  }
  void issue(const std::string& id, const std::string& title) {
    sql(
        fmt::format("INSERT INTO issues(id, title, created_at, updated_at) VALUES ('{}', '{}', "
                    "'t', 't')",
                    id, title));
  }
  void link(const std::string& message_id, const std::string& issue_id) {
    sql(
        fmt::format("INSERT INTO message_issues(message_id, issue_id, linked_by) VALUES ('{}', "
                    "'{}', 'hook')",
                    message_id, issue_id));
  }
  void plan(const std::string& conv, const std::string& steps_json) {
    sql(
        fmt::format("INSERT INTO plan_state(conversation_id, goal, steps, done, updated_at) "
                    "VALUES ('{}', 'g', '{}', '[]', 't')",
                    conv, steps_json));
  }
  // On an error the test is marked as failed and goes on with an empty list, so the callers'
  // comparisons still run.
  Nodes tree(std::optional<std::string_view> id = std::nullopt) {
    auto nodes = session_tree_nodes(store_, id);
    EXPECT_TRUE(nodes.has_value()) << nodes.error().display();
    return nodes.value_or(Nodes{});
  }

  zor_test::TempDir dir_;
  Store store_ = zor_test::open_test_store(dir_.path());
};

TEST_F(LogTreeTest, EmptyDatabaseGivesNothing) {
  EXPECT_TRUE(tree().empty());
  EXPECT_TRUE(tree("anything").empty());
}

TEST_F(LogTreeTest, ForestHoldsEveryKindUnderItsParentOrderedByKindThenId) {
  sql("INSERT INTO projects(id, name, root_path, created_at, updated_at) VALUES "
      "('P1', 'proj', '/p', 't', 't')");
  // With no title, the node's label falls back to the id.
  conversation("C1", nullptr, "P1");
  conversation("C2", "fork", "P1", "C1");  // the fork source wins over the project
  const std::string long_text(100, 'x');
  message("M1", "C1", long_text);
  // 70 characters but 76 bytes, as each Japanese character takes three bytes in UTF-8. The label
  // must be cut to 60 characters, which is 3 + 57 here and 66 bytes; a cut at 60 bytes would come
  // out shorter.
  message("M2", "C1", std::string(70, 'a').replace(0, 3, "日本語"));
  message("M3", "C2", "linked twice");
  issue("I1", "topic");
  issue("I2", "other");
  link("M1", "I1");
  link("M3", "I1");
  link("M3", "I2");
  plan("C1", "[\"a\", \"b\"]");

  const std::string japanese_label = "日本語" + std::string(57, 'a');  // 60 characters
  // A node is repeated for each parent: I1 appears under both conversations with a message linked
  // to it, and M3 under both of its issues. A linked message hangs from its issues and no longer
  // from its conversation, as M1 shows, while the unlinked M2 stays under C1. Repeated nodes
  // follow the order of their parent ids.
  EXPECT_EQ(tree(), (Nodes{
                        node("conversation", "C1", "C1", "project", "P1"),
                        node("conversation", "C2", "fork", "conversation", "C1"),
                        node("issue", "I1", "topic", "conversation", "C1"),
                        node("issue", "I1", "topic", "conversation", "C2"),
                        node("issue", "I2", "other", "conversation", "C2"),
                        node("message", "M1", std::string(60, 'x'), "issue", "I1"),
                        node("message", "M2", japanese_label, "conversation", "C1"),
                        node("message", "M3", "linked twice", "issue", "I1"),
                        node("message", "M3", "linked twice", "issue", "I2"),
                        node("project", "P1", "proj"),
                        node("step", "C1#0", "a", "conversation", "C1"),
                        node("step", "C1#1", "b", "conversation", "C1"),
                    }));
}

TEST_F(LogTreeTest, BadPlanStepsAreSkippedAndTheRestKept) {
  conversation("C1", "one");
  conversation("C2", "two");
  conversation("C3", "three");
  // Steps keep their position in the stored array, so with three entries skipped "b" is still C1#4
  // and not C1#1.
  plan("C1", "[\"a\", 5, null, {\"x\": 1}, \"b\"]");
  // Text that isn't JSON, or JSON that isn't an array, gives no steps, but the conversation's own
  // node must stay.
  plan("C2", "not json");
  plan("C3", "{\"k\": \"v\"}");
  EXPECT_EQ(tree(), (Nodes{
                        node("conversation", "C1", "one"),
                        node("conversation", "C2", "two"),
                        node("conversation", "C3", "three"),
                        node("step", "C1#0", "a", "conversation", "C1"),
                        node("step", "C1#4", "b", "conversation", "C1"),
                    }));
}

TEST_F(LogTreeTest, FamilyOfAForkMessageRunsFromItsRootWithProjectsButNotOtherRoots) {
  sql("INSERT INTO projects(id, name, root_path, created_at, updated_at) VALUES "
      "('P1', 'proj', '/p', 't', 't'), ('P2', 'unrelated', '/q', 't', 't')");
  conversation("R", "root", "P1");
  conversation("F1", "fork1", nullptr, "R");
  conversation("F2", "fork2", nullptr, "F1");
  conversation("S", "sibling", nullptr, "R");
  conversation("X", "other root", "P2");
  conversation("XF", "other fork", nullptr, "X");
  message("MF2", "F2", "in the fork");
  message("MX", "X", "elsewhere");
  issue("I1", "shared");
  link("MF2", "I1");
  link("MX", "I1");  // a message of another family under an issue of this one

  // From MF2 the path goes up F2, F1 and R, and then down to all forks of R, so S is included. MX
  // comes in through the shared issue, but its conversation X does not, nor do XF and P2, and I1
  // gets no node under X.
  const Nodes want = {
      node("conversation", "F1", "fork1", "conversation", "R"),
      node("conversation", "F2", "fork2", "conversation", "F1"),
      node("conversation", "R", "root", "project", "P1"),
      node("conversation", "S", "sibling", "conversation", "R"),
      node("issue", "I1", "shared", "conversation", "F2"),
      node("message", "MF2", "in the fork", "issue", "I1"),
      node("message", "MX", "elsewhere", "issue", "I1"),
      node("project", "P1", "proj"),
  };
  EXPECT_EQ(tree("MF2"), want);
  // A conversation id works as well as a message id, and a sibling fork leads to the same root and
  // so to the same list.
  EXPECT_EQ(tree("S"), want);
}

TEST_F(LogTreeTest, IssueIdAnchorsOnTheConversationOfItsEarliestMessage) {
  conversation("A", "a");
  conversation("B", "b");
  message("MA", "A", "late", "2025-02-01T00:00:00Z");
  message("MB", "B", "early", "2025-01-01T00:00:00Z");
  issue("I1", "t");
  link("MA", "I1");
  link("MB", "I1");
  // MA is inserted first and has the lower id, so only created_at can make MB, and with it
  // conversation B, the starting point.
  const Nodes nodes = tree("I1");
  ASSERT_FALSE(nodes.empty());
  // Conversations sort ahead of issues and messages, so the first node is the conversation that
  // was chosen. The count below shows that A is left out although its message shares the issue.
  EXPECT_EQ(nodes[0], node("conversation", "B", "b"));
  EXPECT_EQ(std::count_if(nodes.begin(), nodes.end(),
                          [](const LogTreeNode& n) { return n.kind == "conversation"; }),
            1);
}

TEST_F(LogTreeTest, ProjectIdsAndUnlinkedIssuesGiveNothing) {
  sql("INSERT INTO projects(id, name, root_path, created_at, updated_at) VALUES "
      "('P1', 'proj', '/p', 't', 't')");
  conversation("C1", "c", "P1");
  issue("I9", "lonely");
  // A project id isn't accepted as a starting point even though C1 belongs to P1, and an issue
  // with no linked message leads to no conversation.
  EXPECT_TRUE(tree("P1").empty());
  EXPECT_TRUE(tree("I9").empty());
}

TEST_F(LogTreeTest, ForkChainIsFollowedToDepthSixtyFour) {
  conversation("D00", "root");
  for (int depth = 1; depth <= 70; ++depth) {
    // Two-digit ids make the order by id match the order by depth, which the index checks below
    // rely on. The temporary string behind c_str lives until the call returns.
    conversation(fmt::format("D{:02}", depth), nullptr, nullptr,
                 fmt::format("D{:02}", depth - 1).c_str());
  }
  std::vector<std::string> ids;
  // D70 lies deeper than the limit, yet the list still starts at the root: depth is counted down
  // from D00, not up from the id asked for. D00 to D64 make 65 nodes and D65 is the 66th, so D70
  // itself is not in its own answer.
  for (const LogTreeNode& n : tree("D70")) ids.push_back(n.id);
  // The family ends at depth 64; depth 65 still shows as the child of its last member.
  ASSERT_EQ(ids.size(), 66u);
  EXPECT_EQ(ids.front(), "D00");
  EXPECT_EQ(ids[64], "D64");
  EXPECT_EQ(ids.back(), "D65");
}

}  // namespace log_tree_test
}  // namespace zor_core::store
