// One firing of a due task and its record. The task is marked fired (last_run_at = the fire
// time) and a run record opened ("running"); a prompt task then becomes a new conversation
// marked with the task, whose session runs the payload as its first turn (the run "started"
// with that conversation); a tool task runs its one call (run_tool_task), "ok" or "error" with
// the output. Nothing is reported to the caller: failures are logged (target
// tarn_agent::infra::scheduler) and, once the record exists, written into it. Nothing is
// retried; the next attempt is the task's next occurrence.
//
// Runs on the scheduler's thread, one run at a time; each lock of the application state is
// taken alone and only to copy or insert. A prompt run returns once its turn is queued.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "infra/settings/settings.h"
#include "ipc/app_handle.h"
#include "llm/openai_compat.h"
#include "session/turn_services.h"
#include "store/projects.h"
#include "store/tasks.h"
#include "util/result.h"

namespace tarn_agent::program::scheduler {

void run_scheduled_task(const std::shared_ptr<ipc::AppHandle>& app,
                        const session::TurnServices& services, const zor_core::store::Task& task,
                        std::string_view fire_time, std::stop_token stop);

// The task's own cwd when it is not blank (kept untrimmed), else the project's root, else the
// first allowed root of the settings' path policy, else none. Nothing is checked on disk.
std::optional<std::filesystem::path> resolve_task_cwd(
    const zor_core::store::Task& task, const std::optional<zor_core::store::Project>& project,
    const infra::settings::Settings& settings);

// What both kinds of run are built from: the settings in force for the task (global, project,
// task scopes), its project (an id without a project, or a store failure, counts as none) and
// the chat client of those settings. The error is the settings' or the client's text.
struct TaskRunSettings {
  infra::settings::Settings settings;
  std::optional<zor_core::store::Project> project;
  std::shared_ptr<zor_core::llm::OpenAiCompatClient> client;
};
zor_core::Result<TaskRunSettings, std::string> task_run_settings(
    const session::TurnServices& services, const zor_core::store::Task& task);

// The task's project, or none.
std::optional<zor_core::store::Project> task_project(zor_core::store::Store& store,
                                                     const zor_core::store::Task& task);

}  // namespace tarn_agent::program::scheduler
