/*
 * Carries what the agent does in a turn to the page, the sessions and the store. The adapter
 * methods supply the conversation id and the turn's services, and free functions hold the steps
 * for folder, plan, step, issue and task. Plan, step and issue changes end in the store, while a
 * folder change goes to the sessions and the page instead. Scheduling answers the agent with text:
 * it inserts the task first, tries the schedule on the stored task, and copies the conversation's
 * settings to the task last.
 */
#include "session/adapters/session_adapters.h"

#include <fmt/format.h>

#include "app/global_settings.h"
#include "infra/fatal.h"
#include "infra/settings/local_settings.h"
#include "ipc/event_payloads.h"
#include "session/adapters/approval.h"
#include "session/sessions.h"
#include "session/turn_context.h"
#include "store/conversations.h"
#include "store/plan.h"
#include "store/tasks.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"

namespace tarn_agent::session {

namespace log = zor_core::log;
namespace store = zor_core::store;

store::StoreResult<void> persist_plan(store::Store& db, std::string_view conv_id,
                                      std::string_view goal,
                                      const std::vector<std::string>& steps) {
  // One flag per step: three steps store {false, false, false}. persist_step_check takes the
  // length of this list as its bound, so steps and flags must stay equally long.
  return store::upsert_plan_state(db, conv_id, goal, steps, std::vector<bool>(steps.size(), false));
}

store::StoreResult<void> persist_step_check(store::Store& db, std::string_view conv_id,
                                            size_t index) {
  // Reads the stored plan, changes one flag and writes the whole plan back, goal and steps as
  // read; a failed read returns its error before anything is written.
  TRY(auto plan, store::plan_state_of(db, conv_id));
  // Indexes count from 0: with three steps, index 2 checks the last one and index 3 returns
  // success without a write, so on_step_checked logs nothing for it.
  if (!plan || index >= plan->done.size()) return {};
  plan->done[index] = true;
  return store::upsert_plan_state(db, conv_id, plan->goal, plan->steps, plan->done);
}

void on_cwd_changed(ipc::AppHandle& app, Sessions& sessions, std::string_view conv_id,
                    const std::filesystem::path& path) {
  const std::string display = strip_verbatim_prefix(path);
  sessions.set_cwd(std::string(conv_id), display);
  ipc::emit_payload(app, ipc::kSessionCwdEvent,
                    ipc::SessionCwdPayload{std::string(conv_id), display});
}

void on_plan_set(ipc::AppHandle& app, store::Store& db, std::string_view conv_id,
                 std::string_view goal, const std::vector<std::string>& steps) {
  ipc::emit_payload(app, ipc::kSessionPlanEvent,
                    ipc::PlanPayload{std::string(conv_id), std::string(goal), steps});
  auto written = persist_plan(db, conv_id, goal, steps);
  if (!written) {
    log::warn(kAdaptersLogTarget, kPlanNotSaved,
              {log::text("conv_id", conv_id), log::text("error", written.error().display())});
  }
}

void on_step_checked(ipc::AppHandle& app, store::Store& db, std::string_view conv_id,
                     size_t index) {
  ipc::emit_payload(app, ipc::kSessionStepCheckedEvent,
                    ipc::StepCheckedPayload{std::string(conv_id), index});
  auto written = persist_step_check(db, conv_id, index);
  if (!written) {
    log::warn(kAdaptersLogTarget, kStepNotSaved,
              {log::text("conv_id", conv_id), log::display("index", index),
               log::text("error", written.error().display())});
  }
}

void on_issue_set(ipc::AppHandle& app, store::Store& db, std::string_view conv_id,
                  std::string_view id, std::string_view title) {
  // The page gets the title along with the id; the store gets the id alone.
  ipc::emit_payload(app, ipc::kSessionIssueEvent,
                    ipc::IssuePayload{std::string(conv_id), std::string(id), std::string(title)});
  auto written = store::set_current_issue(db, conv_id, id);
  if (!written) {
    log::warn(kAdaptersLogTarget, kIssueNotSaved,
              {log::text("conv_id", conv_id), log::text("issue_id", id),
               log::text("error", written.error().display())});
  }
}

zor_core::agent::TextOrError schedule_task_for_agent(infra::settings::TrustRecord& trust,
                                                     app::GlobalSettings& global, store::Store& db,
                                                     std::string_view conv_id,
                                                     std::string_view title,
                                                     std::string_view prompt, std::string_view cron,
                                                     std::string_view run_at) {
  using zor_core::agent::ErrorText;
  store::TaskSchedule schedule;
  const std::string_view trimmed_cron = zor_core::text::trim(cron);
  // A cron expression wins over run_at: " 0 0 9 * * * " is stored as kCron "0 0 9 * * *" and
  // run_at is not read. With cron blank, run_at is taken whatever it holds, and next_run_time
  // below judges it.
  if (!trimmed_cron.empty()) {
    schedule = {store::TaskSchedule::Kind::kCron, std::string(trimmed_cron)};
  } else {
    schedule = {store::TaskSchedule::Kind::kOnce, std::string(zor_core::text::trim(run_at))};
  }
  auto project = infra::settings::project_root_of(db, conv_id);
  // A view into project->id, so project must stay alive until insert_task returns; without a
  // project the task is stored with none.
  std::optional<std::string_view> project_id;
  if (project) project_id = project->id;

  auto task = store::insert_task(db, title, store::TaskKind::kPrompt, prompt, schedule, project_id,
                                 std::nullopt);
  if (!task) return ErrorText{task.error().display()};
  // next_run_time takes the stored task, so the schedule is judged only after the insert; that is
  // why an unreadable one has to be deleted again.
  auto next = store::next_run_time(task.value());
  if (!next) {
    // Left behind, the task would never run but stay listed: say so once.
    if (auto gone = store::delete_task_row(db, task.value().id); !gone) {
      log::warn(
          kAdaptersLogTarget, kTaskNotTakenBack,
          {log::text("task_id", task.value().id), log::text("error", gone.error().display())});
    }
    return ErrorText{std::string(kScheduleUnreadable)};
  }

  // Reached only with a readable schedule, so a task that was taken back gets no settings file.
  // The settings are those of the conversation at this moment, built from a copy of the global
  // record.
  auto effective =
      infra::settings::effective_project_settings(trust.paths(), db, global.copy(), conv_id);
  if (!effective) return ErrorText{effective.error()};
  auto written =
      infra::settings::write_task_overrides(trust, task.value().id, effective.value().settings);
  if (!written) return ErrorText{written.error()};
  // fmt::runtime moves the format check to run time: the placeholders of kTaskScheduled are filled
  // in order, title and then next time, and a third one would throw.
  return fmt::format(fmt::runtime(kTaskScheduled), title,
                     zor_core::time::format_rfc3339_numeric(*next));
}

void emit_runtime_install(ipc::AppHandle& app, std::string_view line) {
  ipc::emit_payload(app, ipc::kRuntimeInstallEvent, ipc::LogLinePayload{std::string(line)});
}

bool SessionAdapter::request_approval(std::string_view call_id, std::string_view tool_name,
                                      std::string_view arguments, std::stop_token stop) {
  // Passes the stop token on, whereas the observers and add_scheduled_task ignore theirs, so a
  // change reported while a turn is being stopped is still sent and written.
  return request_tool_approval(*app_, services_.sessions.approvals, services_.settings, conv_id_,
                               call_id, tool_name, arguments, stop);
}

void SessionAdapter::cwd_changed(const std::filesystem::path& cwd, std::stop_token /*stop*/) {
  on_cwd_changed(*app_, services_.sessions, conv_id_, cwd);
}

void SessionAdapter::messages_left_out(uint64_t count, bool after_refusal,
                                       std::optional<uint64_t> window, std::stop_token /*stop*/) {
  ipc::emit_payload(*app_, ipc::kSessionContextCutEvent,
                    ipc::ContextCutPayload{conv_id_, count, after_refusal, window});
}

std::optional<zor_core::agent::LearnedWindow> SessionAdapter::learned_window() {
  // Looks up the same key that window_learned writes. The key is fixed at construction, so a turn
  // on another model needs an adapter with another key.
  return services_.model.learned_window(window_key_);
}

void SessionAdapter::window_learned(const zor_core::agent::LearnedWindow& learned) {
  services_.model.learn_window(window_key_, learned);
}

void StoreAdapter::plan_changed(std::string_view goal, const std::vector<std::string>& steps,
                                std::stop_token /*stop*/) {
  on_plan_set(*app_, *services_.store, conv_id_, goal, steps);
}

void StoreAdapter::step_checked(size_t index, std::stop_token /*stop*/) {
  on_step_checked(*app_, *services_.store, conv_id_, index);
}

void StoreAdapter::current_issue_changed(std::string_view id, std::string_view title,
                                         std::stop_token /*stop*/) {
  on_issue_set(*app_, *services_.store, conv_id_, id, title);
}

zor_core::agent::TextOrError StoreAdapter::add_scheduled_task(std::string_view title,
                                                              std::string_view prompt,
                                                              std::string_view cron,
                                                              std::string_view run_at,
                                                              std::stop_token /*stop*/) {
  return schedule_task_for_agent(services_.trust, services_.settings, *services_.store, conv_id_,
                                 title, prompt, cron, run_at);
}

}  // namespace tarn_agent::session
