// The host adapters of an interactive turn: small objects through which the agent reaches the
// application. SessionAdapter answers approvals, follows the working folder and tells the page
// when a request left older messages out (session:context_cut), keeping what the provider's
// refusals taught of the model in the model connection for the run; StoreAdapter
// mirrors plan and current-issue changes to the page and the store and registers the tasks the
// agent schedules. The observers emit first and write second, so the page follows even when the
// store refuses; a refused write leaves a WARN line (target tarn_agent::adapters) and nothing is
// reported to the agent. Thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/host_traits.h"
#include "app/model_connection.h"
#include "ipc/app_handle.h"
#include "session/turn_services.h"
#include "store/db.h"
#include "store/error.h"

namespace tarn_agent::session {

class Sessions;

inline constexpr std::string_view kAdaptersLogTarget = "tarn_agent::adapters";
// WARN when a task whose schedule does not read cannot be removed again.
inline constexpr std::string_view kTaskNotTakenBack = "schedule_task: the unreadable task was left";
inline constexpr std::string_view kPlanNotSaved =
    "save_plan_state failed — プランは STATUS のみ（DB 未反映）";
inline constexpr std::string_view kStepNotSaved =
    "check_step の永続化に失敗 — 進捗は STATUS のみ（DB 未反映）";
inline constexpr std::string_view kIssueNotSaved =
    "set_current_issue failed — カレントissueは STATUS のみ（DB 未反映）";
inline constexpr std::string_view kScheduleUnreadable =
    "予定を解釈できませんでした（cron は秒から始まる 6 フィールド、run_at は RFC3339）";
inline constexpr std::string_view kTaskScheduled =
    "タスク「{}」を登録しました（次回 {}）。左ペインの Tasks から確認・停止できます。";

// A new plan with every step unchecked.
zor_core::store::StoreResult<void> persist_plan(zor_core::store::Store& store,
                                                std::string_view conv_id, std::string_view goal,
                                                const std::vector<std::string>& steps);
// Checks the step of the stored plan; no plan or an index past its end writes nothing.
zor_core::store::StoreResult<void> persist_step_check(zor_core::store::Store& store,
                                                      std::string_view conv_id, size_t index);

void on_cwd_changed(ipc::AppHandle& app, Sessions& sessions, std::string_view conv_id,
                    const std::filesystem::path& path);
void on_plan_set(ipc::AppHandle& app, zor_core::store::Store& store, std::string_view conv_id,
                 std::string_view goal, const std::vector<std::string>& steps);
void on_step_checked(ipc::AppHandle& app, zor_core::store::Store& store, std::string_view conv_id,
                     size_t index);
void on_issue_set(ipc::AppHandle& app, zor_core::store::Store& store, std::string_view conv_id,
                  std::string_view id, std::string_view title);
// The agent's schedule_task: a prompt task in the conversation's project, on the trimmed cron
// expression when it is not blank, else once at the trimmed run time. A schedule without a next
// time deletes the task again (kScheduleUnreadable). The task's own file then freezes the
// provider, model and tools in force for the conversation; a failure there keeps the task.
// The answer names the next time with its offset (the local one for cron). Logs only a task it
// could not delete again (kTaskNotTakenBack).
// The task's folder is in trust.paths(), its file recorded as trusted in `trust`; the
// conversation's settings start from `global`.
zor_core::agent::TextOrError schedule_task_for_agent(
    infra::settings::TrustRecord& trust, app::GlobalSettings& global, zor_core::store::Store& store,
    std::string_view conv_id, std::string_view title, std::string_view prompt,
    std::string_view cron, std::string_view run_at);

// runtime:install with the line.
void emit_runtime_install(ipc::AppHandle& app, std::string_view line);

class SessionAdapter final : public zor_core::agent::ApprovalHandler,
                             public zor_core::agent::CwdObserver,
                             public zor_core::agent::ContextObserver {
 public:
  // `window_key`: the provider and model of the turn, under which what refusals taught is kept.
  SessionAdapter(std::shared_ptr<ipc::AppHandle> app, const TurnServices& services,
                 std::string conv_id, app::LearnedWindowKey window_key = {})
      : app_(std::move(app)),
        services_(services),
        conv_id_(std::move(conv_id)),
        window_key_(std::move(window_key)) {}
  bool request_approval(std::string_view call_id, std::string_view tool_name,
                        std::string_view arguments, std::stop_token stop) override;
  void cwd_changed(const std::filesystem::path& cwd, std::stop_token stop) override;
  void messages_left_out(uint64_t count, bool after_refusal, std::optional<uint64_t> window,
                         std::stop_token stop) override;
  std::optional<zor_core::agent::LearnedWindow> learned_window() override;
  void window_learned(const zor_core::agent::LearnedWindow& learned) override;

 private:
  const std::shared_ptr<ipc::AppHandle> app_;
  const TurnServices services_;
  const std::string conv_id_;
  const app::LearnedWindowKey window_key_;
};

class StoreAdapter final : public zor_core::agent::PlanObserver,
                           public zor_core::agent::IssueObserver,
                           public zor_core::agent::TaskScheduler {
 public:
  StoreAdapter(std::shared_ptr<ipc::AppHandle> app, const TurnServices& services,
               std::string conv_id)
      : app_(std::move(app)), services_(services), conv_id_(std::move(conv_id)) {}
  void plan_changed(std::string_view goal, const std::vector<std::string>& steps,
                    std::stop_token stop) override;
  void step_checked(size_t index, std::stop_token stop) override;
  void current_issue_changed(std::string_view id, std::string_view title,
                             std::stop_token stop) override;
  zor_core::agent::TextOrError add_scheduled_task(std::string_view title, std::string_view prompt,
                                                  std::string_view cron, std::string_view run_at,
                                                  std::stop_token stop) override;

 private:
  const std::shared_ptr<ipc::AppHandle> app_;
  const TurnServices services_;
  const std::string conv_id_;
};

}  // namespace tarn_agent::session
