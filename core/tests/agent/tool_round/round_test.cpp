// The tool round over a real store: calls of one reply run together and are answered in call
// order, the loop guard's verdicts and warnings, approvals open side by side, a stopped turn, and
// the blocking lock staying free while calls wait.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/core.h"
#include "agent/loop_guard.h"
#include "agent/tool_round.h"
#include "agent/tool_round/round_fakes.h"
#include "llm/types.h"

namespace zor_core::agent {
namespace round_test {

using llm::ChatMessage;
using llm::Role;
using llm::ToolCall;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::UnorderedElementsAre;
using zor_test::stat_rows;
using zor_test::StatRow;

class RoundTest : public zor_test::ToolRoundTest {
 protected:
  // Tests compare it whole with a message of the round, so the fields not set here are expected at
  // their defaults.
  static ChatMessage tool_message(std::string content, std::string id) {
    ChatMessage message;
    message.role = Role::kTool;
    message.content = std::move(content);
    message.tool_call_id = std::move(id);
    return message;
  }
  std::string json_path(const std::string& name) const { return (root_.path() / name).string(); }
  // The doubled braces are literal ones to fmt. The path is absolute and lies in the work root,
  // the one folder the agent's path policy is built with.
  ToolCall write_call(std::string id, const std::string& file) const {
    return {std::move(id), "write_file",
            fmt::format(R"({{"path":"{}","content":"x"}})", json_path(file))};
  }
};

// Leaves out the count that stands before it, so a negative check catches a warning with any
// number in it.
constexpr std::string_view kFailureWarningPart = "回続けて失敗しています";

TEST_F(RoundTest, CallsRunTogetherAndAreAnsweredInCallOrderWhateverOrderTheyFinish) {
  const AgentCore agent =
      base_agent()
          .with_tool_defs({custom_tool("a"), custom_tool("b"), custom_tool("c")})
          .with_cwd(root_.path());
  // Held before the round starts: a program that is not held answers at once and is not counted as
  // running, so the wait for three would fail.
  for (const char* program : {"/opt/tools/a", "/opt/tools/b", "/opt/tools/c"}) exec_->hold(program);
  const std::vector<ToolCall> calls = {{"c1", "a", "{}"}, {"c2", "b", "{}"}, {"c3", "c", "{}"}};
  // Declared after the agent, because the round's thread uses it by reference until the destructor
  // of run joins that thread.
  zor_test::RoundRun run(agent, calls, events_.callback(), guard_);

  // All three wait at once: none waits for another to finish.
  ASSERT_TRUE(exec_->wait_until_running(3));
  // Waiting for each End before the next release forces the finish order c3, c1, c2, so answers
  // appended as calls finish would fail the check below.
  exec_->release("/opt/tools/c", {"out c", std::nullopt});
  ASSERT_TRUE(events_.wait_for_end("c3"));
  exec_->release("/opt/tools/a", {"error: a broke", "a broke"});
  ASSERT_TRUE(events_.wait_for_end("c1"));
  exec_->release("/opt/tools/b", {"out b", std::nullopt});
  // The round's thread fills the messages without a lock, so they are read only after the round
  // has ended.
  ASSERT_TRUE(run.wait());

  EXPECT_EQ(run.notice(), std::nullopt);
  ChatMessage assistant;
  assistant.role = Role::kAssistant;
  assistant.content = "reply";
  assistant.tool_calls = calls;
  EXPECT_THAT(run.messages(),
              ElementsAre(assistant, tool_message("error: a broke", "c1"),
                          tool_message("out b", "c2"), tool_message("out c", "c3")));
  const std::vector<std::string> lines = events_.lines();
  ASSERT_EQ(lines.size(), 6u);
  // Nothing orders the starts among themselves, but they precede the ends, since no program was
  // released until all three were running.
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              UnorderedElementsAre("start c1", "start c2", "start c3"));
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 3, lines.end()),
              ElementsAre("end c3", "end c1", "end c2"));
  // These stand in finish order: ends[0] belongs to c3 and ends[1] to c1, the call that failed.
  const std::vector<tool_events::End> ends = events_.ends();
  EXPECT_FALSE(ends[0].failed);
  EXPECT_TRUE(ends[1].failed);
  EXPECT_EQ(ends[1].output, "error: a broke");
  // The failed call counts as 1 call and 1 failure, and its row keeps the short error, not the
  // output text with its "error: " prefix.
  EXPECT_THAT(stat_rows(fx_.store),
              ElementsAre(StatRow{"a", "", 1, 1, "a broke"}, StatRow{"b", "", 1, 0, std::nullopt},
                          StatRow{"c", "", 1, 0, std::nullopt}));
  EXPECT_EQ(guard_.consecutive_failures, 0u);  // the last call in call order succeeded
}

TEST_F(RoundTest, StopVerdictAnswersEveryCallWithTheNoticeAndRunsNothing) {
  const AgentCore agent =
      base_agent().with_tool_defs({custom_tool("a"), custom_tool("b")}).with_cwd(root_.path());
  TurnState state = turn_state_new(agent);
  const std::string notice =
      "⚠ ツール `a` が同じ引数で 5 回呼ばれたため、ツールの往復を打ち切りました。";
  struct Case {
    const char* name;
    int earlier_calls;  // identical calls of a earlier in the turn
    std::vector<ToolCall> reply;
  };
  // In the first case four earlier checks make a5 the fifth call of a with these arguments; b1 was
  // allowed before it, yet gets the notice too. In the second case the reply alone reaches five.
  // The JSON differs in spaces, as {"x": 1} against {"x":1}, and still counts as the same
  // arguments.
  const std::vector<Case> cases = {
      {"fifth of the turn, after an allowed call",
       4,
       {{"b1", "b", "{}"}, {"a5", "a", R"({"x": 1})"}, {"a6", "a", R"({"x":1})"}}},
      {"five identical calls in one reply",
       0,
       {{"a1", "a", R"({"x":1})"},
        {"a2", "a", R"({"x":1})"},
        {"a3", "a", R"({ "x":1 })"},
        {"a4", "a", R"({"x":1})"},
        {"a5", "a", R"({"x":1})"}}},
  };
  for (const Case& c : cases) {
    LoopGuard guard;
    for (int i = 0; i < c.earlier_calls; ++i) guard.check("a", R"({"x":1})");
    zor_test::EventLog events;
    std::vector<ChatMessage> messages;
    EXPECT_EQ(run_tool_round(agent, state, "", c.reply, messages, events.callback(), guard, {}),
              notice)
        << c.name;
    ASSERT_EQ(messages.size(), c.reply.size() + 1) << c.name;
    EXPECT_EQ(messages[0].tool_calls, c.reply);
    for (size_t i = 0; i < c.reply.size(); ++i)
      EXPECT_EQ(messages[i + 1], tool_message(notice, c.reply[i].id)) << c.name;
    // Not even b1 sent a Start: the verdicts on the whole reply are in before its first call
    // begins.
    EXPECT_THAT(events.lines(), IsEmpty()) << c.name;
  }
  EXPECT_THAT(exec_->runs(), IsEmpty());
  EXPECT_THAT(approval_->asked(), IsEmpty());
  EXPECT_THAT(stat_rows(fx_.store), IsEmpty());
}

TEST_F(RoundTest, FailureWarningNeedsFiveFailuresInARow) {
  const AgentCore agent = base_agent().with_tool_defs({custom_tool("ok")}).with_cwd(root_.path());
  TurnState state = turn_state_new(agent);
  // Failures are calls of tools that do not exist, each under its own name so that no call
  // repeats; a success is a call of "ok".
  int n = 0;
  // Plays a round of one call and returns its answer, the last message. The rounds share guard_,
  // which carries the failure count from one to the next.
  auto one_call_round = [&](bool fails) {
    ++n;
    const ToolCall call = fails ? ToolCall{fmt::format("f{}", n), fmt::format("gone{}", n), "{}"}
                                : ToolCall{fmt::format("s{}", n), "ok", fmt::format("[{}]", n)};
    std::vector<ChatMessage> messages;
    run_tool_round(agent, state, "", {call}, messages, {}, guard_, {});
    return messages.back().content;
  };
  // Four failures, a success and four failures make eight in total, but the success sets the count
  // back to 0, so the warning first comes with the ninth failure, the fifth in a row.
  for (int i = 0; i < 4; ++i)
    EXPECT_THAT(one_call_round(true), Not(HasSubstr(kFailureWarningPart)));
  EXPECT_EQ(one_call_round(false), "ran /opt/tools/ok");
  for (int i = 0; i < 4; ++i)
    EXPECT_THAT(one_call_round(true), Not(HasSubstr(kFailureWarningPart)));
  EXPECT_THAT(one_call_round(true), HasSubstr("⚠ ツールの実行が 5 回続けて失敗しています。"));
  EXPECT_EQ(guard_.consecutive_failures, 5u);

  // Within one reply the count rises call by call, in call order.
  LoopGuard guard;
  std::vector<ToolCall> calls;
  for (int i = 1; i <= 5; ++i) calls.push_back({fmt::format("r{}", i), fmt::format("no{}", i), ""});
  std::vector<ChatMessage> messages;
  run_tool_round(agent, state, "", calls, messages, {}, guard, {});
  ASSERT_EQ(messages.size(), 6u);
  // messages[0] is the assistant's reply, so messages[i] answers the i-th call. The count is 1 to
  // 4 here and reaches 5 with the last call.
  for (size_t i = 1; i <= 4; ++i)
    EXPECT_THAT(messages[i].content, Not(HasSubstr(kFailureWarningPart))) << i;
  EXPECT_THAT(messages[5].content, HasSubstr("⚠ ツールの実行が 5 回続けて失敗しています。"));
}

TEST_F(RoundTest, ApprovalsOfOneReplyWaitTogetherWhileAnApprovedWriteCompletes) {
  const AgentCore agent = base_agent();
  const std::vector<ToolCall> calls = {write_call("w1", "one.txt"), write_call("w2", "two.txt"),
                                       write_call("w3", "three.txt")};
  zor_test::RoundRun run(agent, calls, events_.callback(), guard_);

  ASSERT_TRUE(approval_->wait_until_waiting(3));
  approval_->answer("w2", true);
  // The second write runs to its end while the other two still wait for the user, so no
  // blocking body's lock is held across an approval wait.
  ASSERT_TRUE(events_.wait_for_end("w2"));
  EXPECT_TRUE(std::filesystem::exists(root_.path() / "two.txt"));
  // With w2 done and w1 and w3 still waiting, the lock must be free. It is given back at once,
  // because the write of w3 has yet to run.
  zor_core::Mutex& blocking = run.state().blocking_lock();
  if (blocking.try_lock()) {
    blocking.unlock();
  } else {
    // FAIL returns with approvals still open; the destructor of run then requests a stop before it
    // joins, which ends those waits.
    FAIL() << "a blocking body's lock is held across an approval wait";
  }
  approval_->answer("w1", false);
  approval_->answer("w3", true);
  ASSERT_TRUE(run.wait());

  const std::vector<ChatMessage>& messages = run.messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1], tool_message("ユーザーが実行を承認しませんでした", "w1"));
  EXPECT_EQ(messages[2].tool_call_id, "w2");
  EXPECT_EQ(messages[3].tool_call_id, "w3");
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "one.txt"));
  EXPECT_TRUE(std::filesystem::exists(root_.path() / "three.txt"));
  // The refused w1 leaves no row. The signature carries the path, so two writes by one tool make
  // two rows of 1 call each, "three.txt" sorted before "two.txt".
  EXPECT_THAT(
      stat_rows(fx_.store),
      ElementsAre(
          StatRow{"write_file", "path=" + slash_path(json_path("three.txt")), 1, 0, std::nullopt},
          StatRow{"write_file", "path=" + slash_path(json_path("two.txt")), 1, 0, std::nullopt}));
}

TEST_F(RoundTest, StoppingTheTurnEndsCallsWaitingForApproval) {
  const AgentCore agent = base_agent();
  zor_test::RoundRun run(agent, {write_call("w1", "one.txt"), write_call("w2", "two.txt")},
                         events_.callback(), guard_);
  ASSERT_TRUE(approval_->wait_until_waiting(2));
  // The stop token of the round's thread ends the approval waits without an answer, which the
  // handler returns as a refusal.
  run.request_stop();
  const bool ended = run.wait();
  if (!ended) {  // the stop never reached the waits: answer them so the round can be joined
    approval_->answer("w1", false);
    approval_->answer("w2", false);
  }
  ASSERT_TRUE(ended);

  const std::vector<ChatMessage>& messages = run.messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1], tool_message("ユーザーが実行を承認しませんでした", "w1"));
  EXPECT_EQ(messages[2], tool_message("ユーザーが実行を承認しませんでした", "w2"));
  // Each call still gets its End although nothing was written. The order is left open, since one
  // stop ends both waits.
  EXPECT_THAT(events_.lines(), UnorderedElementsAre("start w1", "start w2", "end w1", "end w2"));
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "one.txt"));
  EXPECT_THAT(stat_rows(fx_.store), IsEmpty());
}

}  // namespace round_test
}  // namespace zor_core::agent
