// The issue, plan and handover tools. Each changes the agent's turn state first (so later
// calls of the turn see it even without an observer) and then tells the host, outside the lock.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

#include "agent/tool_calls/branches.h"
#include "store/issues.h"
#include "store/plan.h"
#include "tools/args/state_args.h"
#include "util/text.h"

namespace zor_core::agent::tool_calls {

namespace {

namespace args = tools::args;

constexpr std::string_view kIssueSet = "カレントissueを設定しました（{}: {}）";
// Carries its own "error: " prefix, as do the other texts here that start with it, so it goes
// through branch_result; branch_error would add the prefix a second time.
constexpr std::string_view kNoCurrentIssue =
    "error: カレントissueが未設定です（id を指定してください）";
constexpr std::string_view kIssueText = "# {}\nid: {}\n\n## Summary\n\n{}";
constexpr std::string_view kNoSummaryYet = "(まだ要約がありません。summarise で作れます)";
constexpr std::string_view kPlanSet = "プランをセットしました（ゴール: {}、ステップ: {} 件）";
constexpr std::string_view kStepChecked = "ステップ {} を完了しました";
// Checking a step that does not exist changes nothing, so it must not read as done.
constexpr std::string_view kNoPlanForStep =
    "error: プランが未設定のため、ステップ {} はありません（先に set_plan を呼んでください）";
constexpr std::string_view kNoSuchStep =
    "error: ステップ {} はありません（プランのステップは {} 件で、0 から数えます）";
constexpr std::string_view kNoSummaryHost = "error: このセッションでは要約を実行できません";
constexpr std::string_view kNoHandoverHost = "error: このセッションでは引き継ぎを実行できません";

// What check_step found under the plan lock.
struct StepCheck {
  // Tells a missing plan from a plan with no steps, since step_count is 0 in both cases.
  bool has_plan = false;
  size_t step_count = 0;
  bool marked = false;
};

}  // namespace

// The store comes first because it supplies the id. If the insert fails, the turn keeps its
// current issue and the observer is not told.
ToolCallResult set_issue_branch(const ToolCallContext& ctx) {
  auto parsed = branch_args(args::parse_set_issue_args(ctx.call.arguments));
  if (!parsed) return std::move(parsed).error();
  auto issue = store::insert_issue(ctx.agent.store(), parsed->title, std::nullopt);
  if (!issue) return branch_error(issue.error().display());
  ctx.state.current_issue().replace(CurrentIssue{issue->id, issue->title});
  if (const auto& observer = ctx.agent.issue_observer()) {
    observer->current_issue_changed(issue->id, issue->title, ctx.stop);
  }
  return branch_result(fmt::format(kIssueSet, issue->id, issue->title));
}

ToolCallResult read_issue_branch(const ToolCallContext& ctx) {
  auto parsed = branch_args(args::parse_read_issue_args(ctx.call.arguments));
  if (!parsed) return std::move(parsed).error();
  // An id in the call wins over the current issue, and reading another issue does not make it the
  // current one.
  std::optional<std::string> id = parsed->id;
  if (!id) {
    std::optional<CurrentIssue> current = ctx.state.current_issue().copy();
    if (!current) return branch_result(std::string(kNoCurrentIssue));
    id = std::move(current->id);
  }
  auto issue = store::issue_by_id(ctx.agent.store(), *id);
  if (!issue) return branch_error(issue.error().display());
  // The view points into `issue` or at the constant, so `issue` must stay alive until the text is
  // formatted.
  const std::string_view summary =
      text::is_blank(issue->summary) ? kNoSummaryYet : std::string_view(issue->summary);
  return branch_result(fmt::format(kIssueText, issue->title, issue->id, summary));
}

ToolCallResult set_plan_branch(const ToolCallContext& ctx) {
  auto parsed = branch_args(args::parse_set_plan_args(ctx.call.arguments));
  if (!parsed) return std::move(parsed).error();
  const size_t step_count = parsed->steps.size();
  // Replaces the whole plan, so ticks from an earlier one are lost. `done` gets one false entry
  // per step; check_step relies on its size as the step count.
  ctx.state.plan().replace(
      store::PlanState{parsed->goal, parsed->steps, std::vector<bool>(step_count, false)});
  if (const auto& observer = ctx.agent.plan_observer()) {
    observer->plan_changed(parsed->goal, parsed->steps, ctx.stop);
  }
  return branch_result(fmt::format(kPlanSet, parsed->goal, step_count));
}

ToolCallResult check_step_branch(const ToolCallContext& ctx) {
  auto parsed = branch_args(args::parse_check_step_args(ctx.call.arguments));
  if (!parsed) return std::move(parsed).error();
  const uint64_t index = parsed->index;
  // The bounds check and the write share one hold of the lock, so a set_plan in a parallel call
  // cannot swap in a shorter plan between them. The findings are copied out, which lets the answer
  // and the observer call happen after the lock is released.
  const StepCheck check = ctx.state.plan().with([index](std::optional<store::PlanState>& plan) {
    if (!plan) return StepCheck{};
    // With three steps, index 2 passes (2 < 3) and index 3 does not, so nothing is written for it.
    // Checking a finished step again passes too, and the observer is told again.
    StepCheck found{true, plan->done.size(), index < plan->done.size()};
    if (found.marked) plan->done[index] = true;
    return found;
  });
  if (!check.has_plan) return branch_result(fmt::format(kNoPlanForStep, index));
  if (!check.marked) return branch_result(fmt::format(kNoSuchStep, index, check.step_count));
  if (const auto& observer = ctx.agent.plan_observer()) {
    // The cast loses nothing, because the index was found to be below the step count.
    observer->step_checked(static_cast<size_t>(index), ctx.stop);
  }
  return branch_result(fmt::format(kStepChecked, index));
}

// Reads no arguments and changes no turn state itself; the host does the work and its text or
// error becomes the answer.
ToolCallResult summarise_branch(const ToolCallContext& ctx) {
  const auto& host = ctx.agent.handover_host();
  if (!host) return branch_result(std::string(kNoSummaryHost));
  return host_answer(host->request_summary(ctx.stop));
}

ToolCallResult next_session_branch(const ToolCallContext& ctx) {
  const auto& host = ctx.agent.handover_host();
  if (!host) return branch_result(std::string(kNoHandoverHost));
  return host_answer(host->hand_over(ctx.stop));
}

}  // namespace zor_core::agent::tool_calls
