// The executor and the blocking dispatcher over a real store: exact-name dispatch, reveal_path
// in and out of sub-agents and through the read guard, the "error:" rule and where it does not
// apply, the unknown-tool text, the custom tool helpers, and update_issue renaming a stored issue.
#include "agent/tool_calls/executor.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/blocking.h"
#include "agent/core.h"
#include "agent/tool_round.h"
#include "agent/tool_round/round_fakes.h"
#include "store/issues.h"

namespace zor_core::agent {
namespace executor_test {

using testing::IsEmpty;
using testing::StartsWith;

// Calls the executor directly, without the gates that run_tool_call puts in front of it. Hooks,
// approval and the JSON syntax check play no part, so even unreadable arguments reach the tool's
// own code.
class ExecutorTest : public zor_test::ToolRoundTest {
 protected:
  // Each call gets a new turn state, so nothing kept there carries over from one call to the next.
  // What is in the store does.
  static ToolCallResult execute(const AgentCore& agent, std::string name, std::string arguments) {
    TurnState state = turn_state_new(agent);
    return execute_tool_call(agent, state, {"call-1", std::move(name), std::move(arguments)}, {},
                             false, {});
  }
};

TEST(ToolFailureText, OnlyALeadingLowerCaseErrorPrefixFails) {
  struct Case {
    const char* output;
    std::optional<std::string> failure;
  };
  // The prefix is six characters and the rest is trimmed: "error:  disk full \n" gives the failure
  // "disk full". A bare "error:" still fails, with an empty text, which is not the same as no
  // failure. A capital letter or a leading space means no failure. The output keeps its full text
  // in each case.
  const std::vector<Case> cases = {
      {"error:", ""},
      {"error:  disk full \n", "disk full"},
      {"error:x", "x"},
      {"Error: x", std::nullopt},
      {" error: x", std::nullopt},
      {"done", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tool_failure_text(c.output), (ToolCallResult{c.output, c.failure})) << c.output;
  }
}

TEST_F(ExecutorTest, NamesAreMatchedExactlySoNearMissesReachTheDispatchersUnknownTool) {
  const AgentCore agent = base_agent();
  TurnState state = turn_state_new(agent);
  // The near misses differ by case, by a trailing space or by a missing last letter; no trimming
  // or case folding rescues them. The short text comes from the dispatcher. The long one that
  // lists the session's tools belongs to the check before it, which this path does not pass.
  for (const char* name : {"Read_file", "read_file ", "SET_PLAN", "set_issue ", "reveal_pat"}) {
    EXPECT_EQ(execute(agent, name, "{}"),
              (ToolCallResult{fmt::format("error: unknown tool: {}", name),
                              fmt::format("unknown tool: {}", name)}))
        << name;
  }
}

TEST_F(ExecutorTest, RevealPathIsRefusedInASubAgentAndAnsweredAtTopLevel) {
  AgentConfig sub;
  sub.is_subagent = true;
  // The same agent as elsewhere except for the sub-agent flag, so the refusal can come only from
  // that.
  const AgentCore child = base_agent().with_config(sub);
  // The refusal comes before the arguments are read.
  EXPECT_EQ(execute(child, "reveal_path", "not json"),
            (ToolCallResult{"error: reveal_path はサブエージェントから呼べません。パスを親"
                            "エージェントに伝え、親ターンで reveal_path を呼んでもらってください。",
                            "reveal_path is not available in subagent context"}));

  // At top level only what the read guard lets through is shown.
  const AgentCore top = base_agent();
  // The space in the file name shows that the path is taken whole and returned as given.
  const std::string inside = root_.write("at all.txt", "x").string();
  EXPECT_EQ(execute(top, "reveal_path", fmt::format(R"({{"path":"{}"}})", inside)),
            (ToolCallResult{fmt::format("「{}」の場所リンクをユーザーに提示しました", inside),
                            std::nullopt}));
  // The first three are not absolute paths, and URLs fall under the same rule. The last two both
  // lie outside the root but get different answers: a path that does not exist is reported as not
  // found, so that is settled before the root is checked.
  const struct {
    const char* path;
    const char* refusal;
  } refused[] = {
      {"https://example.com/", "パスは絶対パスで指定してください"},
      {"javascript:alert(1)", "パスは絶対パスで指定してください"},
      {"notes/at all.txt", "パスは絶対パスで指定してください"},
      {"/etc/shadow", "作業ルートの外へのアクセスは拒否されました"},
      {"/nowhere/at all.txt", "指定のパスが見つかりません"},
  };
  for (const auto& c : refused) {
    const ToolCallResult result =
        execute(top, "reveal_path", fmt::format(R"({{"path":"{}"}})", c.path));
    EXPECT_EQ(result.output, fmt::format("error: {}", c.refusal)) << c.path;
  }
  const ToolCallResult no_path = execute(top, "reveal_path", "{}");
  EXPECT_THAT(no_path.output, StartsWith("error: tool args: "));
  // Seven is the length of "error: ", so the failure must be the output without that prefix.
  EXPECT_EQ(no_path.failure, no_path.output.substr(7));
}

// The rule of tool_failure_text is for tools that report through their text. A file may well begin
// with "error:", so what read_file returns must not be judged by its content.
TEST_F(ExecutorTest, BlockingTextBeginningWithErrorIsNoFailure) {
  const std::string path = root_.write("log.txt", "error: boom\n").string();
  const std::string arguments = fmt::format(R"({{"path":"{}"}})", path);
  const ToolCallResult direct = execute(base_agent(), "read_file", arguments);
  EXPECT_THAT(direct.output, StartsWith("error: boom"));
  EXPECT_EQ(direct.failure, std::nullopt);

  // Nor through the round: the call is counted, its failure is not.
  const AgentCore agent = base_agent();
  TurnState state = turn_state_new(agent);
  // The round must return the same result as the direct call, and its row shows one call and zero
  // failures.
  EXPECT_EQ(run_tool_call(agent, state, {"c1", "read_file", arguments}, {}, {}), direct);
  EXPECT_THAT(zor_test::stat_rows(fx_.store),
              testing::ElementsAre(
                  zor_test::StatRow{"read_file", "path=" + slash_path(path), 1, 0, std::nullopt}));
}

TEST_F(ExecutorTest, UnknownToolTextInASessionWithoutTools) {
  const AgentCore agent = fx_.agent().with_all_builtins_cleared();
  TurnState state = turn_state_new(agent);
  // Makes sure the list is really empty, so that the message below shows the placeholder sentence
  // in place of tool names.
  ASSERT_THAT(available_tools(agent), IsEmpty());
  EXPECT_EQ(unknown_tool_message(agent, "x"),
            (ToolCallResult{"error: ツール `x` は存在しません（またはこのセッションでは無効です）。"
                            "利用できるのは: （このセッションで使えるツールはありません）",
                            "unknown tool: x"}));
}

TEST_F(ExecutorTest, CustomToolHelpersGiveReadyErrorResults) {
  tools::CustomKind tool;
  tool.args = {"-v"};
  tool.pass_args = true;
  // The list is there but holds a number where a string is needed. The error side is a finished
  // ToolCallResult that a caller can return as it is.
  auto bad = custom_tool_args(tool, R"({"args": [1]})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().failure.value_or(""), StartsWith("tool args: "));
  EXPECT_EQ(bad.error().output, "error: " + bad.error().failure.value_or(""));
  auto given = custom_tool_args(tool, "{}");  // args left out: the fixed arguments alone
  ASSERT_TRUE(given.has_value()) << given.error().output;
  EXPECT_EQ(*given, std::vector<std::string>{"-v"});

  const std::string none = "カスタムツールの cwd が未設定で、カレント作業ディレクトリもありません";
  // An empty turn state and a tool without a folder leave nothing to choose from, so the result is
  // an error and not some default folder.
  auto neither = custom_tool_cwd(TurnState{}, tool);
  ASSERT_FALSE(neither.has_value());
  EXPECT_EQ(neither.error(), (ToolCallResult{"error: " + none, none}));
  // The tool's folder wins over the turn's and is neither joined to it nor tidied. Paths compare
  // element by element, so a shortened "odd" would not be equal.
  tool.cwd = "rel/../odd";
  EXPECT_EQ(custom_tool_cwd(turn_state_new(base_agent().with_cwd(root_.path())), tool).value(),
            std::filesystem::path("rel/../odd"));
}

TEST_F(ExecutorTest, UpdateIssueRenamesTheStoredIssue) {
  auto issue = store::insert_issue(fx_.store, "古い題", std::nullopt);
  ASSERT_TRUE(issue.has_value()) << issue.error().display();
  const AgentCore agent = base_agent();
  TurnState state = turn_state_new(agent);

  EXPECT_EQ(
      execute(agent, "update_issue", fmt::format(R"({{"id":"{}","title":"新しい題"}})", issue->id)),
      (ToolCallResult{fmt::format("updated issue {}: 新しい題", issue->id), std::nullopt}));
  // Reads the issue back from the store, since the success text alone would not prove that the new
  // title was saved.
  EXPECT_EQ(store::issue_by_id(fx_.store, issue->id)->title, "新しい題");

  // Bad arguments never reach the store.
  const auto before = store::issue_by_id(fx_.store, issue->id);
  const ToolCallResult no_title =
      execute(agent, "update_issue", fmt::format(R"({{"id":"{}"}})", issue->id));
  EXPECT_THAT(no_title.output, StartsWith("error: tool args: "));
  EXPECT_EQ(no_title.failure, no_title.output.substr(7));
  EXPECT_EQ(store::issue_by_id(fx_.store, issue->id).value(), before.value());

  // The arguments are well formed but the id is unknown, so the error comes from the store and
  // carries the "store: " prefix instead of "tool args: ".
  const ToolCallResult missing = execute(agent, "update_issue", R"({"id":"no-such","title":"t"})");
  EXPECT_THAT(missing.failure.value_or(""), StartsWith("store: "));
  EXPECT_EQ(missing.output, "error: " + missing.failure.value_or(""));
}

}  // namespace executor_test
}  // namespace zor_core::agent
