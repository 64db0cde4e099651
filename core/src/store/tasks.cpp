/*
 * Stores tasks and their runs, and works out when a task is next due. A run is opened by
 * start_task_run and closed by finish_task_run, or by end_interrupted_task_runs when its process
 * went away. Changes by id go through change_one, which turns "no row changed" into NotFound. The
 * due check touches no table: it works on a Task already read, and last_run_at, written by
 * touch_task_last_run, is what moves it forward.
 */
#include "store/tasks.h"

namespace zor_core::store {
namespace {

constexpr std::string_view kAllTasks = "SELECT * FROM tasks ORDER BY created_at DESC, rowid DESC";
constexpr std::string_view kTasksOfProject =
    "SELECT * FROM tasks WHERE project_id=?1 ORDER BY created_at DESC, rowid DESC";
constexpr std::string_view kTaskById = "SELECT * FROM tasks WHERE id = ?1";
// Parameter 10 fills both created_at and updated_at, enabled is fixed at 1, and last_run_at is
// left out, so a new task counts as never fired.
constexpr std::string_view kInsertTask =
    "INSERT INTO tasks(id, title, kind, payload, schedule, run_at, cron, enabled, project_id, "
    "cwd, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8, ?9, ?10, ?10)";
constexpr std::string_view kEnableTask = "UPDATE tasks SET enabled=?2, updated_at=?3 WHERE id=?1";
constexpr std::string_view kDeleteTask = "DELETE FROM tasks WHERE id=?1";
constexpr std::string_view kTouchTask =
    "UPDATE tasks SET last_run_at=?2, updated_at=?2 WHERE id=?1";
constexpr std::string_view kStartRun =
    "INSERT INTO task_runs(id, task_id, started_at, status) VALUES (?1, ?2, ?3, 'running')";
// All four columns are overwritten: an absent conversation_id or output clears what the row held.
// The row's present status is not checked.
constexpr std::string_view kFinishRun =
    "UPDATE task_runs SET finished_at=?2, status=?3, conversation_id=?4, output=?5 WHERE id=?1";
// A "started" run may already have finished_at, so its outcome is looked for in messages and error
// events. The inner SELECT picks the run's own prompt: for a run started 10:00 with a prompt at
// 10:01 and an answer at 10:02, an unanswered question at 10:05 changes nothing. Comparing
// (created_at, rowid) lets an answer with the prompt's very timestamp count if it was inserted
// later. With no prompt the comparison is null, no answer matches, and the run is closed unless an
// error was recorded.
constexpr std::string_view kEndInterruptedRuns = R"sql(
UPDATE task_runs SET finished_at=?1, status='error', output=?2
WHERE finished_at IS NULL OR status='running'
   OR (status='started' AND conversation_id IS NOT NULL
       AND NOT EXISTS (
         SELECT 1 FROM messages a
         WHERE a.conversation_id=task_runs.conversation_id AND a.author='assistant'
           AND (a.created_at, a.rowid) > (
             SELECT p.created_at, p.rowid FROM messages p
             WHERE p.conversation_id=task_runs.conversation_id AND p.author='user'
               AND p.created_at>=task_runs.started_at
             ORDER BY p.created_at, p.rowid LIMIT 1))
       AND NOT EXISTS (SELECT 1 FROM error_events e
                       WHERE e.conversation_id=task_runs.conversation_id
                         AND e.created_at>=task_runs.started_at)))sql";
constexpr std::string_view kRunsOfTask =
    "SELECT * FROM task_runs WHERE task_id=?1 ORDER BY started_at DESC";

constexpr std::string_view kRunning = "running";

StoreError task_not_found(std::string_view id) {
  return StoreError::not_found("task " + std::string(id));
}

// Columns are read by name because the queries use SELECT *. Any kind other than "tool" is read as
// a prompt and any schedule other than "cron" as once; a null time or expression becomes empty
// text instead of failing the row.
Task read_task(Row& row) {
  Task t;
  t.id = row.text("id");
  t.title = row.text("title");
  t.kind = row.text("kind") == "tool" ? TaskKind::kTool : TaskKind::kPrompt;
  t.payload = row.text("payload");
  if (row.text("schedule") == "cron") {
    t.schedule = {TaskSchedule::Kind::kCron, row.opt_text("cron").value_or("")};
  } else {
    t.schedule = {TaskSchedule::Kind::kOnce, row.opt_text("run_at").value_or("")};
  }
  t.enabled = row.int64("enabled") != 0;
  t.project_id = row.opt_text("project_id");
  t.cwd = row.opt_text("cwd");
  t.last_run_at = row.opt_text("last_run_at");
  t.created_at = row.text("created_at");
  t.updated_at = row.text("updated_at");
  return t;
}

// The braces fill TaskRun in declaration order, so reordering its fields means reordering these
// reads too.
TaskRun read_run(Row& row) {
  return TaskRun{row.text("id"),         row.text("task_id"),
                 row.text("started_at"), row.opt_text("finished_at"),
                 row.text("status"),     row.opt_text("conversation_id"),
                 row.opt_text("output")};
}

// One UPDATE or DELETE by id; no row changed is NotFound.
template <typename... Args>
StoreResult<void> change_one(Store& store, std::string_view sql, StoreError missing,
                             const Args&... args) {
  // The arguments bind to ?1, ?2 and so on in the order given, and each caller's SQL expects the
  // id as ?1.
  auto conn = store.lock_connection();
  TRY(int64_t changed, conn->execute(sql, args...));
  // SQLite counts a matched row as changed even when its values stay the same, so enabling an
  // enabled task is no NotFound.
  if (changed == 0) return missing;
  return {};
}

}  // namespace

// These words are what insert_task stores and read_task compares with; a change here must be made
// there too, and existing rows would still hold the old words.
std::string_view task_kind_text(TaskKind kind) {
  return kind == TaskKind::kTool ? "tool" : "prompt";
}

std::string_view task_schedule_text(TaskSchedule::Kind kind) {
  return kind == TaskSchedule::Kind::kCron ? "cron" : "once";
}

StoreResult<std::vector<Task>> all_tasks(Store& store) {
  auto conn = store.lock_connection();
  return conn->query_rows(kAllTasks, read_task);
}

StoreResult<std::vector<Task>> tasks_of_project(Store& store, std::string_view project_id) {
  auto conn = store.lock_connection();
  return conn->query_rows(kTasksOfProject, read_task, project_id);
}

StoreResult<Task> task_by_id(Store& store, std::string_view task_id) {
  std::optional<Task> task;
  {
    // The inner block ends the lock hold right after the query; the result is checked and moved
    // out without it.
    auto conn = store.lock_connection();
    TRY(task, conn->query_optional(kTaskById, read_task, task_id));
  }
  if (!task) return task_not_found(task_id);
  return std::move(*task);
}

StoreResult<Task> insert_task(Store& store, std::string_view title, TaskKind kind,
                              std::string_view payload, const TaskSchedule& schedule,
                              std::optional<std::string_view> project_id,
                              std::optional<std::string_view> cwd) {
  // The record is filled first and the insert binds from it, so it can be returned without reading
  // the row back.
  Task t;
  t.id = new_id(store);
  t.title = title;
  t.kind = kind;
  t.payload = payload;
  t.schedule = schedule;
  t.project_id = project_id ? std::optional<std::string>(*project_id) : std::nullopt;
  t.cwd = cwd ? std::optional<std::string>(*cwd) : std::nullopt;
  t.created_at = now_rfc3339(store);
  t.updated_at = t.created_at;
  // Only one of run_at and cron gets the schedule's value, the other is null. "0 0 9 * * *" as
  // kCron goes to cron, and read_task uses the schedule column to pick the one to read.
  const bool is_cron = schedule.kind == TaskSchedule::Kind::kCron;
  const std::optional<std::string_view> run_at =
      is_cron ? std::nullopt : std::optional<std::string_view>(schedule.value);
  const std::optional<std::string_view> cron =
      is_cron ? std::optional<std::string_view>(schedule.value) : std::nullopt;
  auto conn = store.lock_connection();
  TRY_VOID(conn->execute(kInsertTask, t.id, t.title, task_kind_text(kind), t.payload,
                         task_schedule_text(schedule.kind), run_at, cron, t.project_id, t.cwd,
                         t.created_at));
  return t;
}

StoreResult<void> enable_task(Store& store, std::string_view task_id, bool enabled) {
  const std::string now = now_rfc3339(store);
  return change_one(store, kEnableTask, task_not_found(task_id), task_id, enabled ? 1 : 0, now);
}

StoreResult<void> delete_task_row(Store& store, std::string_view task_id) {
  return change_one(store, kDeleteTask, task_not_found(task_id), task_id);
}

// For a one-time task this call ends its schedule, since next_run_time looks only at whether
// last_run_at is set. For a cron task the time becomes the new base, so one that does not parse
// leaves the task without a next run.
StoreResult<void> touch_task_last_run(Store& store, std::string_view task_id,
                                      std::string_view time) {
  return change_one(store, kTouchTask, task_not_found(task_id), task_id, time);
}

StoreResult<TaskRun> start_task_run(Store& store, std::string_view task_id) {
  TaskRun run;
  run.id = new_id(store);
  run.task_id = task_id;
  run.started_at = now_rfc3339(store);
  // Must match the literal in kStartRun, or the returned record would differ from the row;
  // kEndInterruptedRuns looks for the same word.
  run.status = kRunning;
  auto conn = store.lock_connection();
  TRY_VOID(conn->execute(kStartRun, run.id, run.task_id, run.started_at));
  return run;
}

StoreResult<void> finish_task_run(Store& store, std::string_view run_id, std::string_view status,
                                  std::optional<std::string_view> conversation_id,
                                  std::optional<std::string_view> output) {
  const std::string now = now_rfc3339(store);
  return change_one(store, kFinishRun, StoreError::not_found("task_run " + std::string(run_id)),
                    run_id, now, status, conversation_id, output);
}

// Call this before the process starts runs of its own: the statement closes every open run and
// cannot tell a live one from a leftover. Closing none is a normal result of 0, hence no
// change_one.
StoreResult<int64_t> end_interrupted_task_runs(Store& store, std::string_view output) {
  const std::string now = now_rfc3339(store);
  auto conn = store.lock_connection();
  return conn->execute(kEndInterruptedRuns, now, output);
}

StoreResult<std::vector<TaskRun>> runs_of_task(Store& store, std::string_view task_id) {
  auto conn = store.lock_connection();
  return conn->query_rows(kRunsOfTask, read_run, task_id);
}

std::optional<time::OffsetTime> next_run_time(const Task& task, const date::time_zone* zone) {
  if (task.schedule.kind == TaskSchedule::Kind::kOnce) {
    if (task.last_run_at) return std::nullopt;
    return time::parse_rfc3339(task.schedule.value);
  }
  // The search starts from the last firing, not from now, so missed times collapse into one run.
  // With a daily 09:00 task last fired Monday 09:00 and checked Thursday 12:00, the next time is
  // Tuesday 09:00 and the task is due; once touched with Thursday 12:00, it is next due Friday
  // 09:00.
  const auto base = time::parse_rfc3339(task.last_run_at ? *task.last_run_at : task.created_at);
  if (!base) return std::nullopt;
  auto schedule = parse_cron(task.schedule.value);
  if (!schedule) return std::nullopt;
  return cron_next_after(*schedule, base->utc, zone);
}

std::optional<time::OffsetTime> next_run_time(const Task& task) {
  return next_run_time(task, local_time_zone());
}

bool task_is_due(const Task& task, time::TimePoint now, const date::time_zone* zone) {
  if (!task.enabled) return false;
  const auto next = next_run_time(task, zone);
  // Both sides are UTC instants, so the offset carried by the next time plays no part. The exact
  // instant already counts as due.
  return next && now >= next->utc;
}

bool task_is_due(const Task& task, time::TimePoint now) {
  return task_is_due(task, now, local_time_zone());
}

}  // namespace zor_core::store
