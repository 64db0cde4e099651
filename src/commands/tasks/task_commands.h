// The scheduled-task commands: list and create tasks, read and save a task's own settings file,
// list a task's runs, and the reply form of a task. Each body runs to its end on the calling
// thread and replies its record or one error text: a store failure as the store error's display
// text, a settings or folder failure as that service's own text.
//
// Task folders are <data folder>/tasks/<id>; an id that is no ULID is refused before any path
// is made. Thread-safe: the store and the settings take their own locks.
#pragma once

#include <vector>

#include "ipc/replies.h"
#include "main/command_table.h"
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

main::BodyResult list_tasks(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult create_task(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult get_task_local_settings(const main::CommandContext& context,
                                         main::CommandArgs& args);
main::BodyResult save_task_local_settings(const main::CommandContext& context,
                                          main::CommandArgs& args);
main::BodyResult task_runs(const main::CommandContext& context, main::CommandArgs& args);

}  // namespace tarn_agent::commands::tasks
