// Scheduled tasks and their runs (tables tasks and task_runs), and when a task next runs.
//
// A task runs a prompt or one tool call, once at a given time or by a cron expression (six
// fields, seconds first; store/cron.h). The store runs nothing: the scheduler reads all tasks
// each tick, keeps the due ones and records each firing and run through these operations.
//
// Cron times are matched against the local wall-clock time of the machine (local_time_zone()):
// the base instant (last_run_at when the task has fired, else created_at) is taken into the local
// zone whatever offset its text carries, and the next time comes back with the local offset. So
// "0 0 9 * * *" runs at 09:00 of the user's clock although created_at is written in UTC.
//
// Unknown ids give NotFound "task {id}" / "task_run {id}"; unparsable times and expressions are
// no error: they give no next time, so such a task is never due. Store operations are
// thread-safe (one lock hold each); next_run_time and task_is_due are pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/cron.h"
#include "store/db.h"
#include "store/error.h"
#include "util/time.h"

namespace zor_core::store {

enum class TaskKind { kPrompt, kTool };

struct TaskSchedule {
  enum class Kind { kOnce, kCron };
  Kind kind = Kind::kOnce;
  // kOnce: the run time (RFC 3339); kCron: the expression.
  std::string value;
  bool operator==(const TaskSchedule&) const = default;
};

struct Task {
  std::string id;
  std::string title;
  TaskKind kind = TaskKind::kPrompt;
  std::string payload;  // the prompt text, or the tool call (the store does not look into it)
  TaskSchedule schedule;
  bool enabled = true;
  std::optional<std::string> project_id;
  std::optional<std::string> cwd;
  std::optional<std::string> last_run_at;  // the last firing, as the scheduler gave it
  std::string created_at;
  std::string updated_at;
  bool operator==(const Task&) const = default;
};

struct TaskRun {
  std::string id;
  std::string task_id;
  std::string started_at;
  std::optional<std::string> finished_at;
  std::string status;  // "running" while open
  std::optional<std::string> conversation_id;
  std::optional<std::string> output;
  bool operator==(const TaskRun&) const = default;
};

std::string_view task_kind_text(TaskKind kind);                // "prompt", "tool"
std::string_view task_schedule_text(TaskSchedule::Kind kind);  // "once", "cron"

// Newest first; rowid breaks ties of equal creation times, later insert first.
StoreResult<std::vector<Task>> all_tasks(Store& store);
StoreResult<std::vector<Task>> tasks_of_project(Store& store, std::string_view project_id);
StoreResult<Task> task_by_id(Store& store, std::string_view task_id);
// Checks none of its texts; the record comes back as stored (enabled, never fired).
StoreResult<Task> insert_task(Store& store, std::string_view title, TaskKind kind,
                              std::string_view payload, const TaskSchedule& schedule,
                              std::optional<std::string_view> project_id,
                              std::optional<std::string_view> cwd);
StoreResult<void> enable_task(Store& store, std::string_view task_id, bool enabled);
StoreResult<void> delete_task_row(Store& store, std::string_view task_id);
// Writes the time, unchanged, to last_run_at and updated_at.
StoreResult<void> touch_task_last_run(Store& store, std::string_view task_id,
                                      std::string_view time);

StoreResult<TaskRun> start_task_run(Store& store, std::string_view task_id);
// The task row is not touched.
StoreResult<void> finish_task_run(Store& store, std::string_view run_id, std::string_view status,
                                  std::optional<std::string_view> conversation_id,
                                  std::optional<std::string_view> output);
// Newest first; an unknown task gives an empty list.
StoreResult<std::vector<TaskRun>> runs_of_task(Store& store, std::string_view task_id);
// Closes, as "error" with `output`, the runs an earlier process left going: those still open,
// and prompt runs ("started") whose own prompt (the conversation's first user message since the
// run started; none when it never got there) has no answer after it and no error recorded since
// the run started. Messages the user added later do not count, so a finished run is never
// rewritten. Returns how many it closed; other rows are not touched.
StoreResult<int64_t> end_interrupted_task_runs(Store& store, std::string_view output);

// Cron: the first matching wall-clock time in `zone` strictly after the base (null zone: UTC).
// Once: the run time in its own offset while the task has not fired. Nullopt when there is none
// or a text does not parse.
std::optional<time::OffsetTime> next_run_time(const Task& task, const date::time_zone* zone);
// The same in the machine's zone.
std::optional<time::OffsetTime> next_run_time(const Task& task);
// Enabled, with a next run time that `now` is not earlier than.
bool task_is_due(const Task& task, time::TimePoint now, const date::time_zone* zone);
bool task_is_due(const Task& task, time::TimePoint now);

}  // namespace zor_core::store
