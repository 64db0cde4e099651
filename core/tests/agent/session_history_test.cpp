/*
 * Runs the session search and the session tree over rows written into a temporary store and
 * compares the returned text exactly. Two of the tests first shape the store by archiving, moving
 * or relinking conversations, while the other leaves it empty. The functions under test take their
 * arguments as raw JSON text.
 */
#include "agent/session_history.h"

#include <gtest/gtest.h>

#include <string>

#include "store/archive.h"
#include "store/conversations.h"
#include "support/store_files.h"
#include "support/store_rows.h"
#include "support/temp_dir.h"

namespace zor_core::agent {
namespace session_history_test {

class SessionHistoryTest : public testing::Test {
 protected:
  zor_test::TempDir dir_;
  // Built from dir_, so it must stay declared after it: the store opens in a directory that exists
  // and is destroyed before it.
  store::Store store_ = zor_test::open_test_store(dir_.path());
};

TEST_F(SessionHistoryTest, NoHitNoteCountsArchivedSessionsAndArchiveFiles) {
  const char* ids[][2] = {{"A1", "2025-01-01T00:00:00Z"},
                          {"A2", "2025-01-01T00:00:00Z"},
                          {"A3", "2025-01-01T00:00:00Z"},
                          {"F1", "2023-01-01T00:00:00Z"},
                          {"F2", "2024-01-01T00:00:00Z"}};
  for (const auto& [id, created_at] : ids) {
    zor_test::add_conversation_row(store_, id, created_at);
    ASSERT_TRUE(store::set_archived_at(store_, id, true).has_value());
  }
  // All five are archived by now, so moving two out leaves 5 - 2 = 3 for the first count. F1 and
  // F2 differ in year, and the note counts two files.
  for (const char* id : {"F1", "F2"}) {
    auto moved = store::move_to_archive_db(store_, id);
    ASSERT_TRUE(moved.has_value()) << moved.error().display();
  }
  auto text = search_sessions(store_, R"({"query":"見つからない言葉","mode":"semantic"})");
  ASSERT_TRUE(text.has_value()) << text.error().display();
  EXPECT_EQ(*text,
            "ヒットしませんでした（アーカイブ 3 件と別ファイル 2 個は対象外。含めるなら "
            "include_archived=true）");
}

TEST_F(SessionHistoryTest, EmptyStoreAndBadArguments) {
  // value_or turns an error into empty text, so a failed call shows up here as a mismatch.
  EXPECT_EQ(search_sessions(store_, R"({"query":"x","mode":"semantic"})").value_or(""),
            "ヒットしませんでした");
  EXPECT_EQ(read_session_tree(store_, "{}").value_or(""), "該当するセッションがありません");
  for (auto result :
       {search_sessions(store_, "{"), read_session_tree(store_, R"({"node_id":5})")}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, tools::ToolError::Kind::kToolArgs);
  }
}

// Forks that point at each other have no root, so the tree never reaches them; the rest still
// renders, with the fork under its origin and a label's line feeds flattened.
TEST_F(SessionHistoryTest, TreeLeavesOutForkCyclesAndFlattensLabels) {
  for (const char* id : {"C0", "C1", "C2", "C3"}) zor_test::add_conversation_row(store_, id);
  zor_test::add_message_row(store_, "M1", "C0", "一行目\n二行目");
  {
    auto conn = store_.lock_connection();
    // C1 and C2 form the cycle and C3 hangs under C0. C0 is outside the WHERE list, so it stays a
    // root.
    auto done = conn->execute(
        "UPDATE conversations SET forked_from = CASE id WHEN 'C1' THEN 'C2' WHEN 'C2' THEN 'C1' "
        "WHEN 'C3' THEN 'C0' END WHERE id IN ('C1', 'C2', 'C3')");
    ASSERT_TRUE(done.has_value()) << done.error().display();
  }
  auto tree = read_session_tree(store_, "{}");
  ASSERT_TRUE(tree.has_value()) << tree.error().display();
  EXPECT_EQ(*tree,
            "- [conversation] C0 (C0)\n"
            "  - [conversation] C3 (C3)\n"
            "  - [message] 一行目 二行目 (M1)\n");
}

}  // namespace session_history_test
}  // namespace zor_core::agent
