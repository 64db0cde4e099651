// The scheduled-task commands: list and create tasks, read and save a task's own settings file,
// list a task's runs, and the reply form of a task. Each body runs to its end on the calling
// thread and replies its record or one error text: a store failure as the store error's display
// text, a settings or folder failure as that service's own text.
//
// Task folders are <data folder>/tasks/<id>; an id that is no ULID is refused before any path
// is made. Thread-safe: the store and the settings take their own locks.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "infra/settings/trust_record.h"
#include "ipc/replies.h"
#include "store/tasks.h"

namespace tarn_agent::commands::tasks {

inline constexpr const char* kBlankTitle = "タスク名が空です";
inline constexpr const char* kBlankPayload = "プロンプト（または実行内容）が空です";
inline constexpr const char* kBlankCron = "繰り返しの指定（cron 式）が空です";
inline constexpr const char* kBlankRunAt = "実行時刻が空です";
inline constexpr const char* kOverridesNotObject = "設定は JSON object である必要があります";

// The page's view of a task; its next run is computed now, in the machine's zone, and sent in
// UTC ("+00:00"). Consumes the task.
ipc::TaskReply task_view(zor_core::store::Task&& task);
std::vector<ipc::TaskReply> task_list_replies(std::vector<zor_core::store::Task>&& tasks);

struct CreateTaskArgs {
  std::string title;
  std::string kind;  // "tool", else a prompt
  std::string payload;
  std::string schedule;  // "cron", else once at run_at
  std::string run_at;    // sent (maybe empty) whatever the schedule
  std::string cron;
  std::optional<std::string> project_id;
  std::optional<std::string> cwd;
  std::optional<std::string> from_conv_id;
  static const ArgFields<CreateTaskArgs>& fields() {
    static const ArgFields<CreateTaskArgs> table{
        arg::text("title", &CreateTaskArgs::title),
        arg::text("kind", &CreateTaskArgs::kind),
        arg::text("payload", &CreateTaskArgs::payload),
        arg::text("schedule", &CreateTaskArgs::schedule),
        arg::text("runAt", &CreateTaskArgs::run_at),
        arg::text("cron", &CreateTaskArgs::cron),
        arg::optional_text("projectId", &CreateTaskArgs::project_id),
        arg::optional_text("cwd", &CreateTaskArgs::cwd),
        arg::optional_text("fromConvId", &CreateTaskArgs::from_conv_id)};
    return table;
  }
};

struct TaskIdArgs {
  std::string task_id;
  static const ArgFields<TaskIdArgs>& fields() {
    static const ArgFields<TaskIdArgs> table{arg::text("taskId", &TaskIdArgs::task_id)};
    return table;
  }
};

struct SaveTaskLocalSettingsArgs {
  std::string task_id;
  nlohmann::json overrides;
  static const ArgFields<SaveTaskLocalSettingsArgs>& fields() {
    static const ArgFields<SaveTaskLocalSettingsArgs> table{
        arg::text("taskId", &SaveTaskLocalSettingsArgs::task_id),
        arg::json_value("overrides", &SaveTaskLocalSettingsArgs::overrides)};
    return table;
  }
};

// Blank texts, an id that is no ULID, overrides the settings rules refuse and an unknown task
// are refusals; a folder, file or store failure is a fault.
Reply<std::vector<ipc::TaskReply>> list_tasks(zor_core::store::Store& db,
                                              const OptionalProjectIdArgs& args);
Reply<ipc::TaskReply> create_task(zor_core::store::Store& db, infra::settings::TrustRecord& trust,
                                  app::GlobalSettings& global_settings, const CreateTaskArgs& args);
Reply<infra::settings::TaskLocalSettingsReply> get_task_local_settings(
    zor_core::store::Store& db, const infra::DataPaths& paths, app::GlobalSettings& global_settings,
    const TaskIdArgs& args);
Reply<infra::settings::TaskLocalSettingsReply> save_task_local_settings(
    zor_core::store::Store& db, infra::settings::TrustRecord& trust,
    app::GlobalSettings& global_settings, const SaveTaskLocalSettingsArgs& args);
Reply<std::vector<zor_core::store::TaskRun>> task_runs(zor_core::store::Store& db,
                                                       const TaskIdArgs& args);

}  // namespace tarn_agent::commands::tasks
