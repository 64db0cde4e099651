/*
 * Checks how recorded tool calls are turned into text for one conversation, first as a list
 * grouped by turn and then as the full trace of a single call. Rows are inserted by SQL into a
 * store opened in a temporary folder, and the tools then read them back with a character budget
 * and JSON arguments. Two line-formatting helpers are also tested without a store.
 */
#include "tools/history.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "support/store_files.h"
#include "support/store_rows.h"
#include "support/temp_dir.h"

namespace zor_core::tools {
namespace history_test {

class ToolHistoryTest : public testing::Test {
 protected:
  // M2 has 100 characters so that its heading has to be shortened; M1 is short enough to appear
  // whole.
  void SetUp() override {
    zor_test::add_conversation_row(store_, "C1");
    zor_test::add_conversation_row(store_, "C2");
    zor_test::add_message_row(store_, "M1", "C1", "ファイルを読んで");
    zor_test::add_message_row(store_, "M2", "C1", std::string(100, 'q'));
  }
  // ASSERT_TRUE returns only from this helper, so after a failed statement the test itself carries
  // on with the row missing.
  void sql(const std::string& statement) {
    auto conn = store_.lock_connection();
    auto done = conn->execute_batch(statement);
    ASSERT_TRUE(done.has_value()) << statement << ": " << done.error().display();
  }
  // A call with its trace; turn and parent are SQL literals ("NULL" or "'M1'").
  void call(const std::string& id, const std::string& at, const std::string& name,
            const std::string& args, const std::string& output, bool failed = false,
            const std::string& turn = "'M1'", const std::string& parent = "NULL",
            const std::string& conversation = "C1") {
    // Both rows share one id, which ties the trace to its event. Values are pasted between quotes
    // unescaped, so arguments and outputs given here must not contain a single quote; turn and
    // parent are pasted bare so that NULL stays NULL.
    sql(fmt::format(
        "INSERT INTO tool_events(id, conversation_id, name, created_at, turn_id, parent_id) "
        "VALUES ('{0}', '{5}', '{1}', '{2}', {3}, {4});"
        "INSERT INTO tool_traces(id, conversation_id, args, output, failed, created_at) "
        "VALUES ('{0}', '{5}', '{6}', '{7}', {8}, '{2}');",
        id, name, at, turn, parent, conversation, args, output, failed ? 1 : 0));
  }
  ToolResult<std::string> history(const std::string& args, uint64_t budget = 10000) {
    return read_tool_history_run(store_, "C1", budget, args);
  }

  // Declared before store_ so that the folder exists when the store opens in it and is destroyed
  // only after the store.
  zor_test::TempDir dir_;
  store::Store store_ = zor_test::open_test_store(dir_.path());
};

TEST_F(ToolHistoryTest, GroupsCallsUnderTheirTurnOldestFirst) {
  call("E1", "2025-01-01T00:00:01Z", "read_file", R"({"path":"a.txt"})", "line1\nline2");
  call("E2", "2025-01-01T00:00:02Z", "spawn_subagent", R"({"task":"x"})", "done");
  // The parent E2 makes this line indented with an arrow, and the empty output is shown as "no
  // record".
  call("E3", "2025-01-01T00:00:03Z", "list_dir", R"({"path":"."})", "", false, "'M1'", "'E2'");
  call("E4", "2025-01-01T00:00:04Z", "exec", "ls\nrm", "error: denied", true, "'M2'");
  // A call without a turn gets no heading of its own and follows under the previous one.
  call("E5", "2025-01-01T00:00:05Z", "help", "{}", "ok", false, "NULL");
  // Belongs to C2, so it must not appear in the history of C1.
  call("X1", "2025-01-01T00:00:06Z", "exec", "{}", "other", false, "NULL", "NULL", "C2");
  auto text = history("{}");
  ASSERT_TRUE(text.has_value()) << text.error().display();
  EXPECT_EQ(*text,
            "── 「ファイルを読んで」のターン ──\n"
            "･ read_file {\"path\":\"a.txt\"} → line1 line2  [E1]\n"
            "･ spawn_subagent {\"task\":\"x\"} → done  [E2]\n"
            "  ↳ ･ list_dir {\"path\":\".\"} → （記録なし）  [E3]\n"
            "── 「" +
                std::string(60, 'q') +
                "…」のターン ──\n"
                "✗ exec ls rm → error: denied  [E4]\n"
                "･ help {} → ok  [E5]\n");
}

TEST_F(ToolHistoryTest, LimitAndBudgetDecideHowManyCallsShow) {
  for (int i = 1; i <= 3; ++i) {
    call(fmt::format("E{}", i), fmt::format("2025-01-01T00:00:0{}Z", i), "exec", "{}", "ok");
  }
  // Limit 0 is raised to 1. No note is added although two older calls exist; the note appears when
  // the budget does the cutting.
  auto one = history(R"({"limit":0})");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, "── 「ファイルを読んで」のターン ──\n･ exec {} → ok  [E3]\n");
  // A budget below one line still gives the newest call, with the note for one of three.
  auto tight = history("{}", 5);
  ASSERT_TRUE(tight.has_value());
  EXPECT_EQ(*tight,
            "（直近 1 件のみ。さらに古い分は limit を指定してください）\n"
            "── 「ファイルを読んで」のターン ──\n･ exec {} → ok  [E3]\n");
}

TEST_F(ToolHistoryTest, EmptyHistoryAndBadArguments) {
  // value_or turns an error into an empty string, so a failure shows up as a mismatch.
  EXPECT_EQ(history("{}").value_or(""), "このセッションではまだツールを実行していません");
  auto bad = history(R"({"limit":"x"})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, ToolError::Kind::kToolArgs);
}

TEST(ToolHistoryLine, ExcerptsAreOneLineAndCutAt120) {
  store::ToolHistoryEntry entry;
  entry.id = "E9";
  entry.name = "write_file";
  entry.args = std::string(130, 'a');
  entry.output = "x\r\ny";
  // 130 letters are cut to 120 plus an ellipsis. Only the line feed becomes a space; the carriage
  // return stays.
  EXPECT_EQ(tool_history_line(entry), "･ write_file " + std::string(120, 'a') + "… → x\r y  [E9]");
  // Counting is by character, not byte, and the flag tells whether anything was dropped: a limit
  // equal to the length drops nothing.
  EXPECT_EQ(cut_chars("あいう", 2), (std::pair<std::string, bool>{"あい", true}));
  EXPECT_EQ(cut_chars("あいう", 3), (std::pair<std::string, bool>{"あいう", false}));
  EXPECT_EQ(one_line_excerpt("ab\ncd", 10), "ab cd");
}

TEST_F(ToolHistoryTest, TraceShowsOneCallAndCutsItsOutputToTheRoom) {
  call("E1", "2025-01-01T00:00:01Z", "read_file", R"({"path":"a"})", "0123456789", true);
  call("X1", "2025-01-01T00:00:02Z", "exec", "{}", "other", false, "NULL", "NULL", "C2");
  const std::string header = "read_file / 2025-01-01T00:00:01Z / 失敗\n引数: {\"path\":\"a\"}";
  auto whole = read_tool_trace_run(store_, "C1", 10000, R"({"id":"E1"})");
  ASSERT_TRUE(whole.has_value()) << whole.error().display();
  EXPECT_EQ(*whole, header + "\n出力:\n0123456789");

  // The header takes 54 characters; a budget of 58 leaves room for 4.
  ASSERT_EQ(header.size() - 4 * 2, 54u);  // four characters of 3 bytes in "失敗" and "引数"
  // The budget counts characters: the header alone is 62 bytes, which would already exceed 58. The
  // output label and the closing note are not charged to it.
  auto cut = read_tool_trace_run(store_, "C1", 58, R"({"id":"E1"})");
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(*cut, header +
                      "\n出力:\n0123\n…（出力が長いため 4 文字で切りました。"
                      "全体はこの記録にしかありません）");

  // A call from another conversation gets the same answer as an id that does not exist.
  for (const char* id : {"X1", "nope"}) {
    auto missing = read_tool_trace_run(store_, "C1", 100, fmt::format(R"({{"id":"{}"}})", id));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ToolError::Kind::kToolFailed);
    EXPECT_EQ(missing.error().text,
              fmt::format(
                  "id `{}` の記録がありません。read_tool_history で id を確認してください。", id));
  }
}

}  // namespace history_test
}  // namespace zor_core::tools
