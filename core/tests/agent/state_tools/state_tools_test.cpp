// The issue, plan and handover tools, called through the executor (and once through the whole
// gate chain) on an agent over a real temporary store, with observers that record what they
// are told and what the agent's state was at that moment.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "agent/core.h"
#include "agent/host_traits.h"
#include "agent/tool_calls/executor.h"
#include "agent/tool_round.h"
#include "store/issues.h"
#include "store/plan.h"
#include "support/agent_fixture.h"
#include "support/store_rows.h"

namespace zor_core::agent {
namespace state_tools_test {

using store::PlanState;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

// Records every notification, with the turn state read at that moment: the state must
// already be changed, and reading it takes the state's lock, so a call made under that lock
// would hang here.
class RecordingObservers : public IssueObserver, public PlanObserver {
 public:
  // Keeps only a pointer, so the state must outlive the notifications. This has to be called
  // before the first one, because every callback dereferences state_.
  void watch(const TurnState& state) { state_ = &state; }

  void current_issue_changed(std::string_view id, std::string_view title,
                             std::stop_token) override {
    std::lock_guard lock(mu_);
    issues_.push_back({std::string(id), std::string(title)});
    issue_seen_ = current_issue_snapshot(*state_);
  }
  void plan_changed(std::string_view goal, const std::vector<std::string>& steps,
                    std::stop_token) override {
    std::lock_guard lock(mu_);
    // The notification carries no done flags, so the third member stays empty here. The flags are
    // found in plan_seen_, which is read from the state itself.
    plans_.push_back(PlanState{std::string(goal), steps, {}});
    plan_seen_ = plan_state_snapshot(*state_);
  }
  void step_checked(size_t index, std::stop_token) override {
    std::lock_guard lock(mu_);
    steps_.push_back(index);
    plan_seen_ = plan_state_snapshot(*state_);
  }

  std::vector<CurrentIssue> issues() const { return locked(issues_); }
  std::vector<PlanState> plans() const { return locked(plans_); }
  std::vector<size_t> steps() const { return locked(steps_); }
  std::optional<CurrentIssue> issue_seen() const { return locked(issue_seen_); }
  std::optional<PlanState> plan_seen() const { return locked(plan_seen_); }

 private:
  // The return value is copied while the lock is still held, so the caller gets a copy of its own
  // that later notifications can't change.
  template <typename T>
  T locked(const T& value) const {
    std::lock_guard lock(mu_);
    return value;
  }

  const TurnState* state_ = nullptr;
  // Mutable because the const accessors lock it too.
  mutable std::mutex mu_;
  std::vector<CurrentIssue> issues_;        // Guarded by mu_.
  std::vector<PlanState> plans_;            // Guarded by mu_.
  std::vector<size_t> steps_;               // Guarded by mu_.
  std::optional<CurrentIssue> issue_seen_;  // Guarded by mu_.
  std::optional<PlanState> plan_seen_;      // Guarded by mu_.
};

// Gives the same two prepared answers on every call. Each can be a text or an error, so one host
// can cover a success and a refusal.
class ScriptedHandoverHost : public HandoverHost {
 public:
  ScriptedHandoverHost(TextOrError summary, TextOrError handover)
      : summary_(std::move(summary)), handover_(std::move(handover)) {}
  TextOrError request_summary(std::stop_token) override { return summary_; }
  TextOrError hand_over(std::stop_token) override { return handover_; }

 private:
  TextOrError summary_;
  TextOrError handover_;
};

class StateToolsTest : public testing::Test {
 protected:
  // The constructor body runs after all members are initialised, so state_ already exists when its
  // address is taken.
  StateToolsTest() { observers_->watch(state_); }

  // Uses the shared state_, so successive calls act like calls within one turn: an issue or plan
  // set by one is seen by the next.
  ToolCallResult call(std::string_view name, std::string_view arguments) {
    return call_on(agent_, state_, name, arguments);
  }
  static ToolCallResult call_on(const AgentCore& agent, TurnState& state, std::string_view name,
                                std::string_view arguments) {
    const llm::ToolCall tool_call{"call-1", std::string(name), std::string(arguments)};
    return execute_tool_call(agent, state, tool_call, {}, false, {});
  }
  // A call in a turn of its own.
  static ToolCallResult call_on(const AgentCore& agent, std::string_view name,
                                std::string_view arguments) {
    // The state is dropped on return. The call starts from what the agent was built with and sees
    // nothing of state_.
    TurnState state = turn_state_new(agent);
    return call_on(agent, state, name, arguments);
  }

  // A new issue id, made through set_issue.
  std::string new_issue(std::string_view title) {
    // The doubled braces are literal ones for fmt. The title goes into the JSON unescaped, so it
    // must not contain quotes or backslashes.
    const ToolCallResult result = call("set_issue", fmt::format(R"({{"title":"{}"}})", title));
    EXPECT_EQ(result.failure, std::nullopt) << result.output;
    // After a failed call with no current issue this gives an empty id instead of dereferencing an
    // empty optional.
    return current_issue_snapshot(state_).value_or(CurrentIssue{}).id;
  }

  // The order matters: the agent is built from the fixture and the observers, and the turn state
  // from the agent. Destruction runs the other way round.
  zor_test::AgentFixture fx_;
  std::shared_ptr<RecordingObservers> observers_ = std::make_shared<RecordingObservers>();
  AgentCore agent_ = fx_.agent().with_issue_observer(observers_).with_plan_observer(observers_);
  TurnState state_ = turn_state_new(agent_);
};

TEST_F(StateToolsTest, SetIssueCreatesAnIssueMakesItCurrentAndTellsTheObserver) {
  const ToolCallResult first = call("set_issue", R"({"title":"請求書の整理"})");
  const std::optional<CurrentIssue> current = current_issue_snapshot(state_);
  ASSERT_TRUE(current.has_value());
  // The id is not known in advance, so it is read from the state and put into the expected
  // message.
  EXPECT_EQ(first, (ToolCallResult{
                       fmt::format("カレントissueを設定しました（{}: 請求書の整理）", current->id),
                       std::nullopt}));
  auto stored = store::issue_by_id(fx_.store, current->id);
  ASSERT_TRUE(stored.has_value()) << stored.error().display();
  EXPECT_EQ(stored->title, "請求書の整理");
  EXPECT_EQ(stored->created_from, std::nullopt);
  EXPECT_THAT(observers_->issues(), ElementsAre(*current));
  // Equality shows that the issue was already current when the observer was told of it.
  EXPECT_EQ(observers_->issue_seen(), current);

  // The same title again is a second issue, and the second one is current.
  call("set_issue", R"({"title":"請求書の整理"})");
  EXPECT_EQ(zor_test::count_rows(fx_.store, "SELECT count(*) FROM issues"), 2);
  ASSERT_EQ(observers_->issues().size(), 2u);
  // Titles are not unique: the repeated call adds a row with an id of its own instead of finding
  // the first one.
  EXPECT_NE(observers_->issues()[1].id, current->id);
  EXPECT_EQ(current_issue_snapshot(state_), observers_->issues()[1]);
}

TEST_F(StateToolsTest, SetIssueStoreErrorChangesNothing) {
  // Made before the trigger exists, so that there is a current issue which the failed call could
  // wrongly replace.
  const std::string kept = new_issue("前の話題");
  {
    // The trigger makes each later insert into issues abort with this message, which the tool has
    // to pass on. The block ends the use of the connection before the tool needs the store.
    auto conn = fx_.store.lock_connection();
    ASSERT_TRUE(conn->execute("CREATE TRIGGER refuse BEFORE INSERT ON issues "
                              "BEGIN SELECT RAISE(ABORT, 'issues are read-only'); END")
                    .has_value());
  }
  const ToolCallResult result = call("set_issue", R"({"title":"新しい話題"})");
  EXPECT_EQ(result.output, "error: sqlite: issues are read-only");
  EXPECT_EQ(result.failure, "sqlite: issues are read-only");
  EXPECT_EQ(current_issue_snapshot(state_).value_or(CurrentIssue{}).id, kept);
  // The one notification is from new_issue; the refused call adds none.
  EXPECT_EQ(observers_->issues().size(), 1u);
}

TEST_F(StateToolsTest, ReadIssueByIdOrCurrentIssueWithItsSummary) {
  // Takes no observers and knows nothing of state_, so it can find the issue only by its id in the
  // store.
  const AgentCore fresh = fx_.agent();
  // Explicit id, in an agent with no current issue; a blank summary shows the placeholder.
  const std::string id = new_issue("見積もり");
  ASSERT_TRUE(store::set_issue_summary(fx_.store, id, " \n\t\u3000\n", std::nullopt).has_value());
  EXPECT_EQ(call_on(fresh, "read_issue", fmt::format(R"({{"id":"{}"}})", id)).output,
            fmt::format("# 見積もり\nid: {}\n\n## Summary\n\n"
                        "(まだ要約がありません。summarise で作れます)",
                        id));
  // No id: the current issue set earlier in the turn; the summary exactly as stored.
  ASSERT_TRUE(
      store::set_issue_summary(fx_.store, id, "  金額を確認した。\n", std::nullopt).has_value());
  EXPECT_EQ(
      call("read_issue", "{}"),
      (ToolCallResult{fmt::format("# 見積もり\nid: {}\n\n## Summary\n\n  金額を確認した。\n", id),
                      std::nullopt}));
}

TEST_F(StateToolsTest, ReadIssueFailures) {
  // The failure holds the bare reason, while the output puts "error: " in front of it. The two
  // cases are no id with no current issue, and an id that the store doesn't have.
  EXPECT_EQ(call("read_issue", "{}"),
            (ToolCallResult{"error: カレントissueが未設定です（id を指定してください）",
                            "カレントissueが未設定です（id を指定してください）"}));
  EXPECT_EQ(call("read_issue", R"({"id":"NOPE"})"),
            (ToolCallResult{"error: not found: issue NOPE", "not found: issue NOPE"}));
}

TEST_F(StateToolsTest, SetPlanReplacesThePlanAndCheckStepMarksItsSteps) {
  EXPECT_EQ(call("set_plan", R"({"goal":"旧","steps":["x"]})").failure, std::nullopt);
  // Step 0 of the old plan is marked so that a flag carried over into the new plan would show up
  // in the comparison below.
  call("check_step", R"({"index":0})");

  const ToolCallResult set =
      call("set_plan", R"({"goal":"報告書","steps":["集める","書く","送る"]})");
  EXPECT_EQ(set, (ToolCallResult{"プランをセットしました（ゴール: 報告書、ステップ: 3 件）",
                                 std::nullopt}));
  // A new plan has one flag for each step, all of them false.
  const PlanState fresh{"報告書", {"集める", "書く", "送る"}, {false, false, false}};
  EXPECT_EQ(plan_state_snapshot(state_), fresh);
  // The observer is given the goal and the steps only, hence the empty flags, while plan_seen
  // holds the full state.
  EXPECT_EQ(observers_->plans().back(), (PlanState{"報告書", {"集める", "書く", "送る"}, {}}));
  EXPECT_EQ(observers_->plan_seen(), fresh);

  EXPECT_EQ(call("check_step", R"({"index":1})"),
            (ToolCallResult{"ステップ 1 を完了しました", std::nullopt}));
  // Checking a step that is already done succeeds with the same answer and leaves the flag set.
  EXPECT_EQ(call("check_step", R"({"index":1})").output, "ステップ 1 を完了しました");
  const PlanState checked{"報告書", {"集める", "書く", "送る"}, {false, true, false}};
  EXPECT_EQ(plan_state_snapshot(state_), checked);
  EXPECT_EQ(observers_->plan_seen(), checked);
  // The 0 comes from the old plan. The repeated check of step 1 was reported again, so step 1
  // appears twice.
  EXPECT_THAT(observers_->steps(), ElementsAre(0u, 1u, 1u));
}

// One refused check_step call. The plan may be absent, which is a different case from a plan
// without steps, and the failure text is given without its "error: " prefix.
struct MissingStepCase {
  const char* name;
  std::optional<PlanState> plan;
  const char* arguments;
  const char* failure;
};

// GoogleTest finds this overload through the namespace of the type and prints the case name
// instead of the raw bytes of the struct.
void PrintTo(const MissingStepCase& c, std::ostream* os) { *os << c.name; }

class CheckStepMissingTest : public StateToolsTest,
                             public testing::WithParamInterface<MissingStepCase> {};

TEST_P(CheckStepMissingTest, FailsAndChangesOrTellsNothing) {
  const MissingStepCase& c = GetParam();
  // Written directly into the state, not through set_plan, so that flags can be preset, "no plan"
  // can be expressed and no observer is told.
  state_.plan().replace(c.plan);
  const ToolCallResult result = call("check_step", c.arguments);
  EXPECT_EQ(result.output, fmt::format("error: {}", c.failure));
  EXPECT_EQ(result.failure, c.failure);
  // Compares the whole plan, so a changed flag on another step would be noticed too.
  EXPECT_EQ(plan_state_snapshot(state_), c.plan);
  EXPECT_THAT(observers_->steps(), IsEmpty());
}

// Steps count from 0, so with two steps the valid indexes are 0 and 1, and 2 is the first one
// refused. The EmptyPlan case passes its index as the string "0", which is read as the number 0:
// the answer is about a missing step, not about bad arguments. The names become part of the test
// names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckStepMissingTest,
    testing::Values(
        MissingStepCase{"NoPlan", std::nullopt, R"({"index":0})",
                        "プランが未設定のため、ステップ 0 はありません（先に set_plan "
                        "を呼んでください）"},
        MissingStepCase{"PastTheLastStep", PlanState{"g", {"a", "b"}, {true, false}},
                        R"({"index":2})",
                        "ステップ 2 はありません（プランのステップは 2 件で、0 から数えます）"},
        MissingStepCase{"EmptyPlan", PlanState{"g", {}, {}}, R"({"index":"0"})",
                        "ステップ 0 はありません（プランのステップは 0 件で、0 から数えます）"}),
    [](const testing::TestParamInfo<MissingStepCase>& info) { return info.param.name; });

TEST_F(StateToolsTest, HandoverToolsPassTheHostsAnswerOrRefuseWithoutAHost) {
  // Without a host the argument text is never read.
  for (const char* arguments : {"{}", "{", "[1]"}) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(call("summarise", arguments),
              (ToolCallResult{"error: このセッションでは要約を実行できません",
                              "このセッションでは要約を実行できません"}));
    EXPECT_EQ(call("next_session", arguments),
              (ToolCallResult{"error: このセッションでは引き継ぎを実行できません",
                              "このセッションでは引き継ぎを実行できません"}));
  }

  // One answer is a text and the other an error, so the two calls below cover both ways a host can
  // reply.
  const AgentCore hosted = fx_.agent().with_handover_host(
      std::make_shared<ScriptedHandoverHost>(TextOrError(std::string("要約を保存しました\n")),
                                             TextOrError(ErrorText{"issue がありません"})));
  // The arguments are not looked at with a host either, and the host's text is passed on with its
  // final line feed.
  EXPECT_EQ(call_on(hosted, "summarise", "not json"),
            (ToolCallResult{"要約を保存しました\n", std::nullopt}));
  // The host's error text becomes the failure as it is, and the output adds the usual prefix.
  EXPECT_EQ(call_on(hosted, "next_session", "{}"),
            (ToolCallResult{"error: issue がありません", "issue がありません"}));
}

TEST_F(StateToolsTest, MalformedArgumentsGiveTheReadingErrorAndChangeNothing) {
  const PlanState plan{"g", {"a"}, {false}};
  // Set directly in the state, so the observer lists must still be empty at the end of the test.
  state_.plan().replace(plan);
  // These fail while the arguments are being read: wrong types for the title, the id and the
  // steps, a negative index, and JSON that breaks off. The -1 is therefore an argument error and
  // not a missing step, although a plan is set.
  const std::pair<const char*, const char*> calls[] = {
      {"set_issue", R"({"title":5})"},
      {"read_issue", R"({"id":["x"]})"},
      {"set_plan", R"({"goal":"g","steps":"a"})"},
      {"check_step", R"({"index":-1})"},
      {"check_step", "{"},
  };
  for (const auto& [name, arguments] : calls) {
    SCOPED_TRACE(name + std::string(" ") + arguments);
    const ToolCallResult result = call(name, arguments);
    ASSERT_TRUE(result.failure.has_value());
    EXPECT_THAT(*result.failure, StartsWith("tool args: "));
    // The message quotes the argument text unchanged, so for the last case it contains " (in {)".
    EXPECT_THAT(*result.failure, HasSubstr(fmt::format(" (in {})", arguments)));
    EXPECT_EQ(result.output, "error: " + *result.failure);
  }
  // The checks run after all the calls, so a change or notification caused by one of them is
  // caught here.
  EXPECT_EQ(plan_state_snapshot(state_), plan);
  EXPECT_EQ(current_issue_snapshot(state_), std::nullopt);
  EXPECT_EQ(zor_test::count_rows(fx_.store, "SELECT count(*) FROM issues"), 0);
  EXPECT_THAT(observers_->issues(), IsEmpty());
  EXPECT_THAT(observers_->plans(), IsEmpty());
  EXPECT_THAT(observers_->steps(), IsEmpty());
}

TEST_F(StateToolsTest, RefusedApprovalInTheGateChainLeavesThePlanUnchanged) {
  const PlanState plan{"元のゴール", {"a"}, {true}};
  // Offered by default without approval; a tool list entry can ask for it.
  tools::ToolDef needs_approval;
  // Only the name is filled in. The request for approval comes from the default values of the
  // other fields.
  needs_approval.name = "set_plan";
  // The plan is given to the agent, and turn_state_new copies it into the turn state, which is why
  // gated_state starts with it. The approval handler used here leads to a refusal.
  const AgentCore gated =
      fx_.agent()
          .with_tool_defs({needs_approval})
          .with_plan_state(plan)
          .with_plan_observer(observers_)
          .with_approval_handler(std::make_shared<zor_test::NullApprovalHandler>());
  // The arguments are valid, so without the refusal this call would replace the plan by one with
  // no steps.
  const llm::ToolCall tool_call{"call-1", "set_plan", R"({"goal":"新","steps":[]})"};
  TurnState gated_state = turn_state_new(gated);
  // Goes through run_tool_call because the approval gate sits in front of the executor, which the
  // call helpers above use directly.
  EXPECT_EQ(run_tool_call(gated, gated_state, tool_call, {}, {}),
            (ToolCallResult{std::string(kApprovalRefused), std::string(kApprovalRefusedFailure)}));
  // The step was already marked done, so this also shows that its flag survived the refusal.
  EXPECT_EQ(plan_state_snapshot(gated_state), plan);
  EXPECT_THAT(observers_->plans(), IsEmpty());
}

}  // namespace state_tools_test
}  // namespace zor_core::agent
