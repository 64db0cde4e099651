// One call through the gate chain over a real store: pre-use hooks, the session's tool list,
// the argument syntax check, approval, the three kinds of body, and what each outcome leaves in
// the tool statistics.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/core.h"
#include "agent/tool_calls/executor.h"
#include "agent/tool_round.h"
#include "agent/tool_round/round_fakes.h"
#include "llm/types.h"
#include "util/json/text_reader.h"

namespace zor_core::agent {
namespace call_test {

using llm::ToolCall;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;
using tools::McpToolEntry;
using tools::ToolDef;
using zor_test::stat_rows;
using zor_test::StatRow;

// The output is the same whether the user says no or there is nobody to ask.
constexpr std::string_view kRefused = "ユーザーが実行を承認しませんでした";

// The store behind fx_ and the recorders for events, approvals and program runs live as long as
// one test. Statistics and recorded calls therefore add up over the calls of a test, and the
// expected rows at its end cover them all.
class CallTest : public zor_test::ToolRoundTest {
 protected:
  // The call id is "call-" plus the tool name, which is what the event lines and the list of asked
  // approvals are compared with. Two calls of one tool in a test thus share an id.
  ToolCallResult call(const AgentCore& agent, TurnState& state, std::string name,
                      std::string arguments) {
    return run_tool_call(agent, state, {"call-" + name, name, std::move(arguments)},
                         events_.callback(), {});
  }
  // A call in a turn of its own.
  ToolCallResult call(const AgentCore& agent, std::string name, std::string arguments) {
    // The state lasts for this one call, so a test that needs several calls in the same turn uses
    // the overload above.
    TurnState state = turn_state_new(agent);
    return call(agent, state, std::move(name), std::move(arguments));
  }
  // Builds the path without creating the file, so tests can use it for a file that must be missing
  // or that a tool is to write.
  std::string path_in_root(const std::string& name) const { return (root_.path() / name).string(); }
  // The first field is the route: server name, a NUL character, tool name. The NUL is appended as
  // a char because a C string literal would be cut off there. Braced initialisers are evaluated
  // left to right, so name is copied into the route before the second field moves it away.
  static McpToolEntry mcp_tool(std::string name, bool skip_approval) {
    return {std::string("server") + '\0' + name,
            std::move(name),
            "remote tool",
            {{"type", "object"}},
            skip_approval};
  }
};

// The pattern needs "exec" directly followed by an opening parenthesis at the start of the text.
// It therefore matches the exec call and not exec_sql, where an underscore comes next.
TEST_F(CallTest, HookBlocksExecButNotExecSqlAndCountsTheBlockedCallUnderItsRawArguments) {
  const std::filesystem::path db = root_.write("db.sqlite", "");
  const AgentCore agent = base_agent().with_pre_use_hooks({{"^exec\\(", "deny"}});
  TurnState state = turn_state_new(agent);
  // Approves exec_sql in advance so that the second call gets through to the database. No answer
  // is prepared for exec, since the hook must stop it before approval.
  approval_->answer_at_once("exec_sql", true);
  const std::vector<ToolCall> calls = {
      {"e1", "exec", R"({"program": "rm",  "args": ["-rf", "/"]})"},
      {"e2", "exec_sql",
       fmt::format(R"j({{"path":"{}","sql":"CREATE TABLE t(x)"}})j", db.string())}};
  std::vector<llm::ChatMessage> messages;
  run_tool_round(agent, state, "", calls, messages, events_.callback(), guard_, {});

  // The two results follow one other message, so the result of the first call is at index 1. The
  // block of the first call does not stop the second.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].content, "hook `^exec\\(` にマッチしたためブロックしました");
  EXPECT_EQ(messages[2].content, "完了（0 行）");
  EXPECT_THAT(exec_->runs(), IsEmpty());
  EXPECT_THAT(approval_->asked(), ElementsAre("e2"));  // a blocked call is never offered
  for (const tool_events::End& end : events_.ends())
    EXPECT_EQ(end.failed, end.call_id == "e1") << end.call_id;
  // A row holds the tool, its argument key, the number of calls, the number of failures and the
  // last failure text. The blocked call counts as one call with zero failures, although its end
  // event says failed. Its key is the argument text untouched, double space included, whereas the
  // exec_sql call that ran has an empty key.
  EXPECT_THAT(stat_rows(fx_.store),
              ElementsAre(StatRow{"exec", R"({"program": "rm",  "args": ["-rf", "/"]})", 1, 0,
                                  std::nullopt},
                          StatRow{"exec_sql", "", 1, 0, std::nullopt}));
}

TEST_F(CallTest, UnknownToolListsTheSessionsToolsInTableOrderAndAsksNothing) {
  // The definitions are given as reveal_path, set_plan, but the message below lists set_plan
  // first. The order therefore comes from the tool table and not from the session's own list.
  const AgentCore agent =
      base_agent().with_tool_defs({builtin("reveal_path", false), builtin("set_plan", false)});
  TurnState state = turn_state_new(agent);
  // Names are case-sensitive: the capital R is enough to make the tool unknown. The output is the
  // long text for the model, while the failure is a short English text.
  EXPECT_EQ(call(agent, state, "Reveal_path", R"({"path":"a"})"),
            (ToolCallResult{"error: ツール `Reveal_path` は存在しません（またはこのセッションでは"
                            "無効です）。利用できるのは: set_plan, reveal_path",
                            "unknown tool: Reveal_path"}));
  // An unknown tool still gets its start and end events, so whoever listens sees a complete call
  // marked as failed. It leaves no row in the statistics.
  EXPECT_THAT(events_.lines(), ElementsAre("start call-Reveal_path", "end call-Reveal_path"));
  EXPECT_EQ(events_.starts()[0].tool_name, "Reveal_path");
  EXPECT_EQ(events_.starts()[0].arguments, R"({"path":"a"})");
  EXPECT_TRUE(events_.ends()[0].failed);
  EXPECT_THAT(approval_->asked(), IsEmpty());
  EXPECT_THAT(stat_rows(fx_.store), IsEmpty());
}

TEST_F(CallTest, RefusedOrUnaskableApprovalRunsNothingAndCountsNothing) {
  approval_->answer_at_once("write_file", false);
  const AgentCore refusing = base_agent();
  // Built from the plain fixture agent and not from base_agent, so it has no approval handler. The
  // path policy is set by hand to keep the same root as the other agent, leaving approval as the
  // reason for the refusal.
  const AgentCore no_handler = fx_.agent().with_path_policy(tools::path_policy_new({root_.path()}));
  const std::string args = fmt::format(R"({{"path":"{}","content":"x"}})", path_in_root("new.txt"));
  for (const AgentCore* agent : {&refusing, &no_handler}) {
    EXPECT_EQ(call(*agent, "write_file", args),
              (ToolCallResult{std::string(kRefused), "user denied approval"}));
  }
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "new.txt"));
  // Two calls were made but one was asked: the second agent has no handler to ask, and that counts
  // as a refusal instead of letting the write go ahead.
  EXPECT_THAT(approval_->asked(), ElementsAre("call-write_file"));
  EXPECT_EQ(events_.ends().size(), 2u);
  EXPECT_TRUE(events_.ends()[1].failed);
  EXPECT_THAT(stat_rows(fx_.store), IsEmpty());
}

TEST_F(CallTest, SkipApprovalNeverReachesTheHandler) {
  // The prepared answer is no for each tool, so a call that wrongly reached the handler would be
  // refused and its result check would fail as well as the last one.
  for (const char* name : {"quick", "write_file", "remote"}) approval_->answer_at_once(name, false);
  auto router = std::make_shared<zor_test::FakeMcpRouter>(ToolCallResult{"remote done", {}});
  // One tool of each kind: custom, built-in and remote. The working folder is needed by the custom
  // tool, which has none of its own and would otherwise end in an error.
  const AgentCore agent = base_agent()
                              .with_tool_defs({custom_tool("quick"), builtin("write_file", true)})
                              .with_cwd(root_.path())
                              .with_mcp_router({mcp_tool("remote", true)}, router);
  TurnState state = turn_state_new(agent);
  EXPECT_EQ(call(agent, state, "quick", "{}").failure, std::nullopt);
  EXPECT_EQ(call(agent, state, "remote", "{}"), (ToolCallResult{"remote done", std::nullopt}));
  const ToolCallResult written =
      call(agent, state, "write_file",
           fmt::format(R"({{"path":"{}","content":"x"}})", path_in_root("w.txt")));
  EXPECT_EQ(written.failure, std::nullopt) << written.output;
  EXPECT_TRUE(std::filesystem::exists(root_.path() / "w.txt"));
  EXPECT_THAT(approval_->asked(), IsEmpty());
}

// The check is about syntax, not shape: blank text, arrays, strings and null pass, as does white
// space around a value. A cut-off object, a second value or other text after the first, and single
// quotes do not. The probe tool has no pass_args, so it ignores the content and runs whenever the
// check lets it through.
TEST_F(CallTest, ArgumentSyntaxCheckPassesBlankAndAnyJsonValueOnly) {
  const AgentCore agent =
      base_agent().with_tool_defs({custom_tool("probe")}).with_cwd(root_.path());
  TurnState state = turn_state_new(agent);
  const std::string schema = R"({"properties":{},"required":[],"type":"object"})";
  struct Case {
    const char* arguments;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"", true},       {" \n\t", true},        {"[1, 2]", true},    {"\"text\"", true},
      {"null", true},   {" {\"a\":1}\n", true}, {"{\"a\":1", false}, {"{\"a\":1} x", false},
      {"{} {}", false}, {"not json", false},    {"{'a':1}", false},
  };
  int passed = 0;
  for (const Case& c : cases) {
    const ToolCallResult result = call(agent, state, "probe", c.arguments);
    if (c.passes) {
      ++passed;
      EXPECT_EQ(result, (ToolCallResult{"ran /opt/tools/probe", std::nullopt})) << c.arguments;
      continue;
    }
    // The model is told the reader's message (the same one the failure carries) and the schema.
    const json::JsonStatus syntax = json::check_syntax(c.arguments);
    // Fatal, because the next line reads the error, which exists only if the reader rejects the
    // same text.
    ASSERT_FALSE(syntax) << c.arguments;
    const std::string message = syntax.error().display();
    EXPECT_EQ(result, (ToolCallResult{
                          fmt::format("error: ツール `probe` の引数が JSON として読めません（{}）。"
                                      "引数は JSON オブジェクトで渡してください。次のスキーマに"
                                      "沿って呼び直してください: {}",
                                      message, schema),
                          "malformed tool arguments: " + message}))
        << c.arguments;
  }
  // Six of the eleven texts pass, so there are six runs and one row with six calls. The five
  // malformed calls neither start the program nor count, not even as failures.
  EXPECT_EQ(static_cast<int>(exec_->runs().size()), passed);
  EXPECT_THAT(stat_rows(fx_.store), ElementsAre(StatRow{"probe", "", passed, 0, std::nullopt}));

  // A built-in tool's schema is the one of its request spec: description moved out of it.
  const ToolCallResult builtin = call(base_agent(), "reveal_path", "{");
  // The schema is the last part of the message, so everything after this marker must parse as one
  // JSON value. Text added behind the schema would break the parse.
  const std::string marker = "次のスキーマに沿って呼び直してください: ";
  // The position must be checked before it is used: npos plus the marker length would wrap round
  // to a small offset and cut at a wrong place.
  const size_t at = builtin.output.find(marker);
  ASSERT_NE(at, std::string::npos) << builtin.output;
  auto given = json::parse_value(builtin.output.substr(at + marker.size()));
  ASSERT_TRUE(given.has_value()) << builtin.output;
  EXPECT_FALSE(given->contains("description"));
  EXPECT_TRUE(given->at("properties").contains("path"));
}

TEST_F(CallTest, EachOutcomeLeavesItsStatisticsInTheStore) {
  // The tool has its own folder, so a missing one cannot be the reason it fails. With pass_args
  // set, the argument list is read, and that is the step meant to fail.
  const ToolDef runner = [] {
    ToolDef def = custom_tool("runner");
    def.pass_args = true;
    def.cwd = "/srv";
    return def;
  }();
  // The agent has no working folder and its router is null on purpose: the first makes nocwd fail,
  // the second lookup. Both are in the session's list, so they pass the unknown-tool check and
  // fail only in the body.
  const AgentCore agent =
      base_agent()
          .with_pre_use_hooks({{"^delete_path\\(", "deny"}})
          .with_tool_defs({builtin("delete_path", false), builtin("reveal_path", true),
                           builtin("write_file", false), builtin("read_file", true), runner,
                           custom_tool("nocwd")})
          .with_mcp_router({mcp_tool("lookup", true)}, nullptr);
  TurnState state = turn_state_new(agent);
  approval_->answer_at_once("write_file", false);

  const std::string missing = path_in_root("missing.txt");
  const ToolCallResult read_failed =
      call(agent, state, "read_file", fmt::format(R"({{"path":"{}"}})", missing));
  ASSERT_TRUE(read_failed.failure.has_value());
  // This is valid JSON and passes the syntax check. It fails later, when the tool's args must be a
  // list, and so it counts as a failure of the tool.
  const ToolCallResult bad_args = call(agent, state, "runner", R"({"args": "not a list"})");
  ASSERT_TRUE(bad_args.failure.has_value());
  EXPECT_THAT(bad_args.failure.value_or(""), StartsWith("tool args: "));
  EXPECT_EQ(bad_args.output, "error: " + *bad_args.failure);
  EXPECT_TRUE(call(agent, state, "delete_path", R"({"path": "x"})")
                  .failure.has_value());                                    // blocked by the hook
  EXPECT_TRUE(call(agent, state, "nope", "{}").failure.has_value());        // unknown
  EXPECT_TRUE(call(agent, state, "reveal_path", "{").failure.has_value());  // malformed
  EXPECT_TRUE(call(agent, state, "write_file", R"({"path":"a","content":""})").failure.has_value());
  const std::string shown = root_.write("shown.txt", "x").string();
  EXPECT_EQ(call(agent, state, "reveal_path", fmt::format(R"({{"path":"{}"}})", shown)).failure,
            std::nullopt);
  // Output and failure carry the same text here, the output with "error: " in front.
  EXPECT_EQ(call(agent, state, "lookup", "{}"),
            (ToolCallResult{"error: external tool executor is not configured",
                            "external tool executor is not configured"}));
  EXPECT_EQ(
      call(agent, state, "nocwd", "{}"),
      (ToolCallResult{"error: カスタムツールの cwd が未設定で、カレント作業ディレクトリも"
                      "ありません",
                      "カスタムツールの cwd が未設定で、カレント作業ディレクトリもありません"}));
  // Both custom tools stopped before their program was started, one over its arguments and one
  // over its folder.
  EXPECT_THAT(exec_->runs(), IsEmpty());

  // Nine calls leave six rows, in name order. The unknown, malformed and refused calls leave none,
  // so write_file is absent and reveal_path counts one call, not two. The hook's block counts
  // without a failure. Calls that failed in the body count once as call and once as failure, with
  // their text. The file tools that ran are keyed by path, written with forward slashes; the
  // blocked one keeps its raw arguments.
  EXPECT_THAT(
      stat_rows(fx_.store),
      ElementsAre(StatRow{"delete_path", R"({"path": "x"})", 1, 0, std::nullopt},
                  StatRow{"lookup", "", 1, 1, "external tool executor is not configured"},
                  StatRow{"nocwd", "", 1, 1,
                          "カスタムツールの cwd が未設定で、カレント作業ディレクトリも"
                          "ありません"},
                  StatRow{"read_file", "path=" + slash_path(missing), 1, 1, read_failed.failure},
                  StatRow{"reveal_path", "path=" + slash_path(shown), 1, 0, std::nullopt},
                  StatRow{"runner", "", 1, 1, bad_args.failure}));
}

TEST_F(CallTest, CustomToolGetsItsArgumentsFolderAndEnvironment) {
  ToolDef passing = custom_tool("passing");
  passing.args = {"--fixed"};
  passing.pass_args = true;
  passing.env = {{"MODE", "test"}};
  passing.cwd = "/no/such/folder";  // handed on unchanged: the host's start fails, not ours
  ToolDef fixed = custom_tool("fixed");
  fixed.args = {"--only"};
  const AgentCore agent = base_agent().with_tool_defs({passing, fixed}).with_cwd(root_.path());
  TurnState state = turn_state_new(agent);

  EXPECT_EQ(call(agent, state, "passing", R"({"args":["one","two"]})").failure, std::nullopt);
  // Without pass_args the call's arguments are not read, so a wrong shape passes.
  EXPECT_EQ(call(agent, state, "fixed", R"({"args": 5})").failure, std::nullopt);
  // The runs are in call order, so index 0 is passing and index 1 is fixed.
  const std::vector<zor_test::GatedExec::Run> runs = exec_->runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].program, "/opt/tools/passing");
  // The fixed arguments come first and the call's own are appended: "--fixed", then "one" and
  // "two".
  EXPECT_THAT(runs[0].args, ElementsAre("--fixed", "one", "two"));
  EXPECT_EQ(runs[0].cwd, std::filesystem::path("/no/such/folder"));
  EXPECT_THAT(runs[0].env, ElementsAre(std::pair<const std::string, std::string>("MODE", "test")));
  EXPECT_THAT(runs[1].args, ElementsAre("--only"));
  // This tool names no folder and gets the agent's. The one above names its own, which wins
  // although the agent has one too.
  EXPECT_EQ(runs[1].cwd, root_.path());
}

TEST_F(CallTest, McpToolGetsItsRouteAndTheRawArgumentsAndItsResultUnchanged) {
  // The fake answers with a failure so that the test shows both fields coming back as they were,
  // with no second "error: " put in front.
  auto router = std::make_shared<zor_test::FakeMcpRouter>(
      ToolCallResult{"error: remote broke", "remote broke"});
  const AgentCore agent = base_agent().with_mcp_router({mcp_tool("remote", false)}, router);
  TurnState state = turn_state_new(agent);
  // Needed because the tool was registered without skip_approval; a refusal would keep the call
  // from the router.
  approval_->answer_at_once("remote", true);
  EXPECT_EQ(call(agent, state, "remote", R"({ "q" : 1 })"),
            (ToolCallResult{"error: remote broke", "remote broke"}));
  // The odd spacing in the arguments shows that the text is handed on as received, not parsed and
  // written again. The expected route is joined in the same way as in mcp_tool to keep its NUL.
  EXPECT_THAT(router->calls(), ElementsAre(std::pair<std::string, std::string>(
                                   std::string("server") + '\0' + "remote", R"({ "q" : 1 })")));
  // The failure text reported by the router is what the statistics keep for the remote tool.
  EXPECT_THAT(stat_rows(fx_.store), ElementsAre(StatRow{"remote", "", 1, 1, "remote broke"}));
}

}  // namespace call_test
}  // namespace zor_core::agent
