#include "session/adapters/session_adapters.h"

#include "infra/app_state.h"
#include "ipc/event_payloads.h"
#include "session/adapters/approval.h"
#include "session/turn_context.h"
#include "store/conversations.h"
#include "store/plan.h"
#include "util/log.h"

namespace tarn_agent::session {

namespace log = zor_core::log;
namespace store = zor_core::store;

store::StoreResult<void> persist_plan(store::Store& db, std::string_view conv_id,
                                      std::string_view goal,
                                      const std::vector<std::string>& steps) {
  return store::upsert_plan_state(db, conv_id, goal, steps, std::vector<bool>(steps.size(), false));
}

store::StoreResult<void> persist_step_check(store::Store& db, std::string_view conv_id,
                                            size_t index) {
  TRY(auto plan, store::plan_state_of(db, conv_id));
  if (!plan || index >= plan->done.size()) return {};
  plan->done[index] = true;
  return store::upsert_plan_state(db, conv_id, plan->goal, plan->steps, plan->done);
}

void on_cwd_changed(ipc::AppHandle& app, std::string_view conv_id,
                    const std::filesystem::path& path) {
  const std::string display = strip_verbatim_prefix(path);
  if (infra::AppState* state = app.state()) {
    state->session_cwds.with([&](auto& cwds) { cwds[std::string(conv_id)] = display; });
  }
  (void)ipc::emit_payload(app, ipc::kSessionCwdEvent,
                          ipc::SessionCwdPayload{std::string(conv_id), display});
}

void on_plan_set(ipc::AppHandle& app, store::Store& db, std::string_view conv_id,
                 std::string_view goal, const std::vector<std::string>& steps) {
  (void)ipc::emit_object(app, ipc::kSessionPlanEvent, ipc::plan_payload(conv_id, goal, steps));
  auto written = persist_plan(db, conv_id, goal, steps);
  if (!written) {
    log::warn(kAdaptersLogTarget, kPlanNotSaved,
              {log::text("conv_id", conv_id), log::text("error", written.error().display())});
  }
}

void on_step_checked(ipc::AppHandle& app, store::Store& db, std::string_view conv_id,
                     size_t index) {
  (void)ipc::emit_object(app, ipc::kSessionStepCheckedEvent,
                         ipc::step_checked_payload(conv_id, index));
  auto written = persist_step_check(db, conv_id, index);
  if (!written) {
    log::warn(kAdaptersLogTarget, kStepNotSaved,
              {log::text("conv_id", conv_id), log::display("index", index),
               log::text("error", written.error().display())});
  }
}

void on_issue_set(ipc::AppHandle& app, store::Store& db, std::string_view conv_id,
                  std::string_view id, std::string_view title) {
  (void)ipc::emit_object(app, ipc::kSessionIssueEvent, ipc::issue_payload(conv_id, id, title));
  auto written = store::set_current_issue(db, conv_id, id);
  if (!written) {
    log::warn(kAdaptersLogTarget, kIssueNotSaved,
              {log::text("conv_id", conv_id), log::text("issue_id", id),
               log::text("error", written.error().display())});
  }
}

void emit_runtime_install(ipc::AppHandle& app, std::string_view line) {
  (void)ipc::emit_payload(app, ipc::kRuntimeInstallEvent, ipc::LogLinePayload{std::string(line)});
}

bool SessionAdapter::request_approval(std::string_view call_id, std::string_view tool_name,
                                      std::string_view arguments, std::stop_token stop) {
  return request_tool_approval(*app_, conv_id_, call_id, tool_name, arguments, stop);
}

void SessionAdapter::cwd_changed(const std::filesystem::path& cwd, std::stop_token /*stop*/) {
  on_cwd_changed(*app_, conv_id_, cwd);
}

void StoreAdapter::plan_changed(std::string_view goal, const std::vector<std::string>& steps,
                                std::stop_token /*stop*/) {
  on_plan_set(*app_, *store_, conv_id_, goal, steps);
}

void StoreAdapter::step_checked(size_t index, std::stop_token /*stop*/) {
  on_step_checked(*app_, *store_, conv_id_, index);
}

void StoreAdapter::current_issue_changed(std::string_view id, std::string_view title,
                                         std::stop_token /*stop*/) {
  on_issue_set(*app_, *store_, conv_id_, id, title);
}

}  // namespace tarn_agent::session
