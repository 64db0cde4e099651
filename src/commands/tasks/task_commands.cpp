/*
 * Carries out the scheduled-task commands on top of the store and the per-task settings folders.
 * Listing and creating turn store records into page replies through task_view, which empties the
 * record it is given. Reading and saving local settings both end in local_settings_reply, so a
 * save answers with freshly loaded data and not with its own input. A step that fails ends the
 * command at once with its error, and steps already done are not rolled back.
 */
#include "commands/tasks/task_commands.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "infra/file_locations.h"
#include "infra/settings/local_settings.h"
#include "infra/settings/settings_codec.h"
#include "infra/settings/settings_file.h"
#include "program/app_state.h"
#include "store/projects.h"
#include "util/json_write.h"
#include "util/text.h"
#include "util/time.h"

namespace tarn_agent::commands::tasks {
namespace store = zor_core::store;
namespace settings = infra::settings;

namespace {

// Looks the task up before touching its folder, so an unknown id ends here with the store's error
// and no file work. The reply joins three things: the file's path, the task's own overrides, and
// the settings that result from global, project and task together.
Reply<infra::settings::TaskLocalSettingsReply> local_settings_reply(
    zor_core::store::Store& db, const infra::DataPaths& paths, app::GlobalSettings& global_settings,
    const std::string& task_id) {
  auto task = store::task_by_id(db, task_id);
  if (!task) return task.error();
  // One copy serves both the load and the merge below, so a change to the global settings made
  // meanwhile by another thread cannot give the two steps different bases.
  const settings::Settings global = global_settings.copy();
  std::optional<std::string> project_root;
  if (task->project_id) {
    // A project that cannot be read leaves the task without a project layer.
    if (auto project = store::project_by_id(db, *task->project_id)) {
      project_root = project->root_path;
    }
  }
  TRY(std::filesystem::path folder, refuse_on_error(paths.task_dir(task_id)));
  // Runs ahead of the load and yields the file path sent in the reply, so even a plain read of the
  // settings passes through this step.
  TRY(std::filesystem::path file,
      fault_on_error(settings::ensure_local_settings_file(folder.string())));
  TRY(nlohmann::json overrides,
      fault_on_error(settings::load_local_settings(folder.string(), global)));
  TRY(settings::Settings effective,
      fault_on_error(settings::effective_task_settings(paths, global, task_id, project_root)));
  return settings::TaskLocalSettingsReply{task_id, file.string(), std::move(overrides),
                                          std::move(effective)};
}

}  // namespace

// The next run is worked out first because it needs the whole task, whose fields are moved out one
// after another in the braced list below. Such a list is evaluated left to right, so a field read
// twice must be moved only at its last use.
ipc::TaskReply task_view(store::Task&& task) {
  std::optional<std::string> next_run_at;
  // A task with no next run leaves next_run_at unset, which is no error.
  if (auto next = store::next_run_time(task)) {
    next_run_at = zor_core::time::format_rfc3339_numeric({next->utc, std::chrono::seconds(0)});
  }
  // The schedule has one value but the reply has two slots for it. A cron task with "0 9 * * *"
  // sends an empty text and then that value; a one-time task sends its time first and then an
  // empty text. The move happens only in the cron branch, where the slot before it has not read
  // the value.
  const bool cron = task.schedule.kind == store::TaskSchedule::Kind::kCron;
  return {std::move(task.id),
          std::move(task.title),
          std::string(store::task_kind_text(task.kind)),
          std::move(task.payload),
          std::string(store::task_schedule_text(task.schedule.kind)),
          cron ? std::string() : task.schedule.value,
          cron ? std::move(task.schedule.value) : std::string(),
          task.enabled,
          std::move(task.project_id),
          task.cwd.value_or(std::string()),
          std::move(task.last_run_at),
          std::move(next_run_at)};
}

// Keeps the order of the input. Each element is left moved-from, so the vector is cleared to keep
// the caller from reading hollow tasks.
std::vector<ipc::TaskReply> task_list_replies(std::vector<store::Task>&& tasks) {
  std::vector<ipc::TaskReply> out;
  out.reserve(tasks.size());
  for (store::Task& task : tasks) out.push_back(task_view(std::move(task)));
  tasks.clear();
  return out;
}

// Only an absent project id lists all tasks. An id that is present but empty still goes to the
// project lookup.
Reply<std::vector<ipc::TaskReply>> list_tasks(zor_core::store::Store& db,
                                              const OptionalProjectIdArgs& args) {
  const std::optional<std::string>& project_id = args.project_id;
  auto tasks = project_id ? store::tasks_of_project(db, *project_id) : store::all_tasks(db);
  if (!tasks) return tasks.error();
  return task_list_replies(std::move(*tasks));
}

// Checks title, payload and schedule in that order, and the first blank one decides the refusal;
// nothing is stored until all three pass. The trimmed views point into args, which outlives the
// call.
Reply<ipc::TaskReply> create_task(zor_core::store::Store& db, infra::settings::TrustRecord& trust,
                                  app::GlobalSettings& global_settings,
                                  const CreateTaskArgs& args) {
  const std::string_view title = zor_core::text::trim(args.title);
  if (title.empty()) return refused(kBlankTitle);
  const std::string_view payload = zor_core::text::trim(args.payload);
  if (payload.empty()) return refused(kBlankPayload);
  store::TaskSchedule schedule;
  // The match is exact: "Cron" would take the other branch and need a run_at. Just the text of the
  // chosen branch is tested for blankness, so a leftover value in the other one does no harm.
  if (args.schedule == "cron") {
    const std::string_view cron = zor_core::text::trim(args.cron);
    if (cron.empty()) return refused(kBlankCron);
    schedule = {store::TaskSchedule::Kind::kCron, std::string(cron)};
  } else {
    const std::string_view run_at = zor_core::text::trim(args.run_at);
    if (run_at.empty()) return refused(kBlankRunAt);
    schedule = {store::TaskSchedule::Kind::kOnce, std::string(run_at)};
  }
  const store::TaskKind kind =
      args.kind == "tool" ? store::TaskKind::kTool : store::TaskKind::kPrompt;

  const std::optional<std::string>& project_id = args.project_id;
  const std::optional<std::string>& cwd = args.cwd;
  // A cwd of blanks alone counts as none given, while " /work" is passed on with its leading
  // space.
  std::optional<std::string_view> folder;
  if (cwd && !zor_core::text::is_blank(*cwd)) folder = *cwd;  // kept untrimmed
  auto task = store::insert_task(
      db, title, kind, payload, schedule,
      project_id ? std::optional<std::string_view>(*project_id) : std::nullopt, folder);
  if (!task) return task.error();

  // Comes after the insert because the overrides are stored under the id of the new task.
  if (const std::optional<std::string>& conv_id = args.from_conv_id) {
    // The task stays stored when its settings cannot be written.
    TRY(settings::EffectiveSettings effective,
        fault_on_error(settings::effective_project_settings(trust.paths(), db,
                                                            global_settings.copy(), *conv_id)));
    TRY_VOID(fault_on_error(settings::write_task_overrides(trust, task->id, effective.settings)));
  }
  // Moved last, since the step above still reads task->id.
  return task_view(std::move(*task));
}

Reply<infra::settings::TaskLocalSettingsReply> get_task_local_settings(
    zor_core::store::Store& db, const infra::DataPaths& paths, app::GlobalSettings& global_settings,
    const TaskIdArgs& args) {
  return local_settings_reply(db, paths, global_settings, args.task_id);
}

// Goes from cheap checks to the write: the form of the id, the shape of the overrides, then the
// store step. The reply takes its own copy of the global settings, so it shows those in force
// after the save.
Reply<infra::settings::TaskLocalSettingsReply> save_task_local_settings(
    zor_core::store::Store& db, infra::settings::TrustRecord& trust,
    app::GlobalSettings& global_settings, const SaveTaskLocalSettingsArgs& args) {
  const infra::DataPaths& paths = trust.paths();
  const std::string& task_id = args.task_id;
  const settings::Settings global = global_settings.copy();
  // The id is checked here, before any folder is made; the task itself only at the end.
  TRY_VOID(refuse_on_error(paths.task_dir(task_id)));
  // An array, a text or null is refused here, while an empty object passes as a valid set of no
  // overrides.
  if (!args.overrides.is_object()) return refused(kOverridesNotObject);
  // Stored as passed, in force as saved.
  TRY_VOID(refuse_on_error(settings::store_task_overrides(trust, task_id, global, args.overrides)));
  return local_settings_reply(db, paths, global_settings, task_id);
}

Reply<std::vector<zor_core::store::TaskRun>> task_runs(zor_core::store::Store& db,
                                                       const TaskIdArgs& args) {
  auto runs = store::runs_of_task(db, args.task_id);
  if (!runs) return runs.error();
  return *runs;
}

}  // namespace tarn_agent::commands::tasks
