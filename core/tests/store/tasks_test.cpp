/*
 * Checks how scheduled tasks and their runs are stored, and how the next firing is worked out from
 * a task record. The fixture tests go through a store in a temporary directory with a hand-moved
 * clock: a task is inserted, a run is started for it, finishing the run records a status and
 * perhaps a conversation, and a sweep ends runs that were interrupted. The later tests need no
 * store: they build Task records in memory and pass them to next_run_time and task_is_due with
 * fixed instants.
 */
#include "store/tasks.h"

#include <gtest/gtest.h>

#include <map>

#include "store/messages.h"
#include "store/tool_events.h"
#include "support/manual_clock.h"
#include "support/scoped_env.h"
#include "support/store_files.h"
#include "support/store_rows.h"
#include "support/temp_dir.h"

namespace zor_core::store {
namespace tasks_test {

// Six fields with seconds first: it fires at second 0 of every fifth minute. The same schedule in
// five fields yields no next time, as the cron_five_fields case shows.
const TaskSchedule kEveryFiveMinutes{TaskSchedule::Kind::kCron, "0 */5 * * * *"};

class TasksTest : public testing::Test {
 protected:
  void SetUp() override {
    store_.set_clock(clock_);
    // The project row is written with plain SQL so that tests can file tasks under P1. The
    // connection handle is gone when SetUp returns, before a test calls the store.
    auto conn = store_.lock_connection();
    ASSERT_TRUE(conn->execute("INSERT INTO projects(id, name, root_path, created_at, updated_at) "
                              "VALUES ('P1', 'p', '/p', 'x', 'x')")
                    .has_value());
  }

  // Adds a prompt task with fixed text and directory. A failed insert is recorded as a test
  // failure and gives back a default Task, so the caller carries on with an empty id.
  Task add(std::string_view title, const TaskSchedule& schedule = kEveryFiveMinutes,
           std::optional<std::string_view> project = std::nullopt) {
    auto task = insert_task(store_, title, TaskKind::kPrompt, "prompt", schedule, project, "/work");
    EXPECT_TRUE(task.has_value()) << task.error().display();
    return task.value_or(Task{});
  }

  // Reduces a listing to its titles, keeping the order. A failed query is reported here and then
  // looks like an empty list.
  std::vector<std::string> titles(const StoreResult<std::vector<Task>>& tasks) {
    EXPECT_TRUE(tasks.has_value());
    std::vector<std::string> out;
    for (const Task& t : tasks.value_or(std::vector<Task>{})) out.push_back(t.title);
    return out;
  }

  zor_test::TempDir dir_;
  zor_test::ManualClock clock_{"2025-01-01T10:02:30Z"};
  Store store_ = zor_test::open_test_store(dir_.path());
};

TEST_F(TasksTest, InsertedTaskReadsBackAsReturned) {
  const Task made =
      insert_task(store_, "朝の確認", TaskKind::kTool, "{\"name\":\"exec\"}",
                  {TaskSchedule::Kind::kOnce, "2030-01-01T09:00:00+09:00"}, "P1", std::nullopt)
          .value();
  EXPECT_EQ(made.id.size(), 26u);
  // A new task starts enabled and without a last run, and both its created and updated times come
  // from the fixture's clock. The schedule text keeps its +09:00 offset instead of being turned
  // into UTC.
  EXPECT_EQ(made, (Task{made.id,
                        "朝の確認",
                        TaskKind::kTool,
                        "{\"name\":\"exec\"}",
                        {TaskSchedule::Kind::kOnce, "2030-01-01T09:00:00+09:00"},
                        true,
                        "P1",
                        std::nullopt,
                        std::nullopt,
                        "2025-01-01T10:02:30Z",
                        "2025-01-01T10:02:30Z"}));
  EXPECT_EQ(task_by_id(store_, made.id).value(), made);
  // Looks at the raw columns: a one-time schedule goes into run_at and leaves cron NULL. The query
  // has no WHERE clause, so it must run while this is the sole task, before the cron task is
  // added.
  EXPECT_EQ(
      zor_test::sqlite3_shell(dir_.path() / "zor.db",
                              "SELECT kind, schedule, run_at, cron IS NULL, enabled FROM tasks"),
      "tool|once|2030-01-01T09:00:00+09:00|1|1");

  const Task cron = add("cron");
  EXPECT_EQ(task_by_id(store_, cron.id).value().schedule, kEveryFiveMinutes);
}

TEST_F(TasksTest, ListsAreNewestFirstWithLaterInsertsFirstOnTies) {
  // Tasks a and b share one timestamp, c and d the next. Time alone would leave each pair
  // unordered, so the expected d, c, b, a also proves that the later insert wins a tie.
  add("a");
  add("b", kEveryFiveMinutes, "P1");
  clock_.advance(std::chrono::seconds{1});
  add("c");
  add("d", kEveryFiveMinutes, "P1");
  EXPECT_EQ(titles(all_tasks(store_)), (std::vector<std::string>{"d", "c", "b", "a"}));
  EXPECT_EQ(titles(tasks_of_project(store_, "P1")), (std::vector<std::string>{"d", "b"}));
  // An unknown project gives an empty list, not an error.
  EXPECT_TRUE(titles(tasks_of_project(store_, "P2")).empty());
}

TEST_F(TasksTest, UnknownTextsReadAsPromptAndOnce) {
  const Task t = add("odd");
  {
    // The handle lives in this inner block so that it is released before task_by_id uses the
    // store. One task exists, so the UPDATE needs no WHERE clause.
    auto conn = store_.lock_connection();
    ASSERT_TRUE(conn->execute("UPDATE tasks SET kind='macro', schedule='weekly'").has_value());
  }
  const Task read = task_by_id(store_, t.id).value();
  EXPECT_EQ(read.kind, TaskKind::kPrompt);
  // The row still has its cron text, but an unknown schedule reads as kOnce, which takes its value
  // from run_at; the NULL there becomes an empty string.
  EXPECT_EQ(read.schedule, (TaskSchedule{TaskSchedule::Kind::kOnce, ""}));  // run_at is NULL
}

TEST_F(TasksTest, UnknownIdsAreNotFoundAndChangeNothing) {
  const Task t = add("a");
  struct Case {
    const char* name;
    StoreResult<void> result;
    const char* want;
  };
  // The four calls run while this array is being built, so the later checks on the task and on
  // task_runs see the state after all of them. A missing run is reported as a task_run, not as a
  // task.
  const Case cases[] = {
      {"enable", enable_task(store_, "T9", false), "not found: task T9"},
      {"delete", delete_task_row(store_, "T9"), "not found: task T9"},
      {"touch", touch_task_last_run(store_, "T9", "2025-01-01T10:05:00Z"), "not found: task T9"},
      {"finish", finish_task_run(store_, "R9", "ok", std::nullopt, "out"),
       "not found: task_run R9"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.name;
    EXPECT_EQ(c.result.error().display(), c.want) << c.name;
  }
  auto missing = task_by_id(store_, "T9");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "not found: task T9");
  EXPECT_EQ(task_by_id(store_, t.id).value(), t);
  EXPECT_EQ(zor_test::count_rows(store_, "SELECT count(*) FROM task_runs"), 0);
}

TEST_F(TasksTest, EnableAndFiringKeepTheOtherFields) {
  const Task t = add("a");
  clock_.set("2025-01-02T00:00:00Z");
  ASSERT_TRUE(enable_task(store_, t.id, false).has_value());
  Task want = t;
  want.enabled = false;
  // Enabling or disabling stamps updated_at from the store's clock.
  want.updated_at = "2025-01-02T00:00:00Z";
  EXPECT_EQ(task_by_id(store_, t.id).value(), want);

  ASSERT_TRUE(touch_task_last_run(store_, t.id, "2025-01-02T09:00:00.120+09:00").has_value());
  // A firing writes the caller's text unchanged, with fraction and offset, into both last_run_at
  // and updated_at; the store's clock is not used here.
  want.last_run_at = want.updated_at = "2025-01-02T09:00:00.120+09:00";
  EXPECT_EQ(task_by_id(store_, t.id).value(), want);
}

TEST_F(TasksTest, InterruptedRunsAreEndedAsErrorsAndFinishedOnesAreLeftAlone) {
  const Task t = add("a");
  for (const char* id : {"Cwaiting", "Canswered", "Cfailed"})
    zor_test::add_conversation_row(store_, id);
  // Brings a run to the state "started" by way of finish_task_run, linked to its conversation, and
  // then stores the prompt there. The lambda returns an id, so it uses EXPECT: a failing ASSERT
  // returns without a value and would not compile here.
  auto started_run = [&](std::optional<std::string_view> conv) {
    const TaskRun run = start_task_run(store_, t.id).value();
    EXPECT_TRUE(finish_task_run(store_, run.id, "started", conv, std::nullopt).has_value());
    if (conv) {
      EXPECT_TRUE(add_plain_message(store_, *conv, Author::kUser, "prompt").has_value());
    }
    return run.id;
  };
  // The clock stands still until all five runs are set up, so a run, its prompt and the reply
  // share one timestamp. The sweep must still tell an answered prompt from a waiting one.
  const std::string open = start_task_run(store_, t.id).value().id;
  const std::string waiting = started_run("Cwaiting");
  const std::string answered = started_run("Canswered");
  ASSERT_TRUE(add_plain_message(store_, "Canswered", Author::kAssistant, "done").has_value());
  const std::string failed = started_run("Cfailed");
  ASSERT_TRUE(insert_error_event(store_, "Cfailed", "boom").has_value());
  const TaskRun closed = start_task_run(store_, t.id).value();
  ASSERT_TRUE(finish_task_run(store_, closed.id, "ok", std::nullopt, "out").has_value());

  clock_.advance(std::chrono::seconds{60});
  // Two runs are ended: the one still "running" and the one whose prompt has no reply. An
  // assistant message or an error row counts as a reply, and the "ok" run is already closed.
  EXPECT_EQ(end_interrupted_task_runs(store_, "interrupted").value(), 2);

  std::map<std::string, TaskRun> by_id;
  const std::vector<TaskRun> runs = runs_of_task(store_, t.id).value();
  for (const TaskRun& run : runs) by_id[run.id] = run;
  for (const std::string& id : {open, waiting}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(by_id[id].status, "error");
    EXPECT_EQ(by_id[id].output, "interrupted");
    // The end time is that of the sweep, 10:02:30 plus 60 seconds, not that of the run's start.
    EXPECT_EQ(by_id[id].finished_at, "2025-01-01T10:03:30Z");
  }
  EXPECT_EQ(by_id[answered].status, "started");
  EXPECT_EQ(by_id[failed].status, "started");
  EXPECT_EQ(by_id[closed.id].status, "ok");
  // A second sweep finds nothing, since the ended runs now have the status "error".
  EXPECT_EQ(end_interrupted_task_runs(store_, "interrupted").value(), 0);
}

// A prompt run shares its task's conversation with the user and with the task's later runs: it is
// interrupted only while its own prompt is unanswered, whatever came into the conversation after.
TEST_F(TasksTest, APromptRunIsClosedOnlyWhileItsOwnPromptIsUnanswered) {
  struct Case {
    const char* name;
    const char* after_start;  // u: a user message, a: an assistant one, e: an error row
    bool closed;
  };
  // In "uau" the first u is the run's prompt and the a answers it, so the last u is a follow-up
  // that does not matter. In "au" the a comes before the prompt and so cannot answer it, and the
  // run is closed.
  const Case cases[] = {
      {"answered, then a follow-up left unanswered", "uau", false},
      {"failed, then a follow-up left unanswered", "ueu", false},
      {"answered twice", "uaua", false},
      {"prompt unanswered", "u", true},
      {"prompt never stored", "", true},
      {"an earlier turn's answer came first, prompt unanswered", "au", true},
  };
  const Task t = add("a");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string conv = new_id(store_);
    zor_test::add_conversation_row(store_, conv);
    // Older history that must not count as the run's own: an implementation that took "old answer"
    // for the reply would leave the unanswered cases open. The one-second step below places it
    // before the run's start.
    ASSERT_TRUE(add_plain_message(store_, conv, Author::kUser, "before").has_value());
    ASSERT_TRUE(add_plain_message(store_, conv, Author::kAssistant, "old answer").has_value());
    clock_.advance(std::chrono::seconds{1});
    const TaskRun run = start_task_run(store_, t.id).value();
    ASSERT_TRUE(finish_task_run(store_, run.id, "started", conv, std::nullopt).has_value());
    for (const char step : std::string_view(c.after_start)) {
      // Each step gets its own second, so the order of the letters is also the order in time.
      clock_.advance(std::chrono::seconds{1});
      if (step == 'e') {
        ASSERT_TRUE(insert_error_event(store_, conv, "boom").has_value());
      } else {
        const Author author = step == 'u' ? Author::kUser : Author::kAssistant;
        ASSERT_TRUE(add_plain_message(store_, conv, author, "text").has_value());
      }
    }
    // Runs are listed newest first, so front() is the run just started; the ASSERT confirms it,
    // because all cases add their runs to the same task.
    const TaskRun before = runs_of_task(store_, t.id).value().front();
    ASSERT_EQ(before.id, run.id);

    // A day passes so that age alone is shown not to close an answered run. Runs left "started" by
    // earlier cases are swept again each time, so a count of exactly 1 or 0 also proves that they
    // stay untouched.
    clock_.advance(std::chrono::hours{24});
    EXPECT_EQ(end_interrupted_task_runs(store_, "interrupted").value(), c.closed ? 1 : 0);
    const TaskRun after = runs_of_task(store_, t.id).value().front();
    if (c.closed) {
      EXPECT_EQ(after.status, "error");
      EXPECT_EQ(after.output, "interrupted");
    } else {
      EXPECT_EQ(after.status, before.status);
      EXPECT_EQ(after.finished_at, before.finished_at);
      EXPECT_EQ(after.output, before.output);
    }
  }
}

TEST_F(TasksTest, RunsAreRecordedNewestFirstAndGoWithTheirTask) {
  const Task t = add("a");
  zor_test::add_conversation_row(store_, "C1");
  const TaskRun first = start_task_run(store_, t.id).value();
  // A fresh run is "running", with no end time, conversation or output until finish_task_run fills
  // them in.
  EXPECT_EQ(first, (TaskRun{first.id, t.id, "2025-01-01T10:02:30Z", std::nullopt, "running",
                            std::nullopt, std::nullopt}));
  clock_.advance(std::chrono::seconds{5});
  ASSERT_TRUE(finish_task_run(store_, first.id, "ok", "C1", "done").has_value());
  const TaskRun second = start_task_run(store_, t.id).value();

  // The second run began at 10:02:35, when the first one ended, and comes first as the newer.
  EXPECT_EQ(runs_of_task(store_, t.id).value(),
            (std::vector<TaskRun>{second,
                                  {first.id, t.id, "2025-01-01T10:02:30Z", "2025-01-01T10:02:35Z",
                                   "ok", "C1", "done"}}));
  EXPECT_TRUE(runs_of_task(store_, "T9").value().empty());

  // Starting a run for an unknown task fails on the foreign key, not with the "not found" text
  // that the task functions give. Naming an unknown conversation when finishing a run fails the
  // same way.
  auto no_task = start_task_run(store_, "T9");
  ASSERT_FALSE(no_task.has_value());
  EXPECT_EQ(no_task.error().display(), "sqlite: FOREIGN KEY constraint failed");
  auto no_conversation = finish_task_run(store_, second.id, "ok", "C9", std::nullopt);
  ASSERT_FALSE(no_conversation.has_value());
  EXPECT_EQ(no_conversation.error().display(), "sqlite: FOREIGN KEY constraint failed");

  {
    // Links C1 to the task by hand so that the delete has a reference to clear. The block releases
    // the connection before delete_task_row runs.
    auto conn = store_.lock_connection();
    ASSERT_TRUE(
        conn->execute("UPDATE conversations SET task_id=?1 WHERE id='C1'", t.id).has_value());
  }
  // Deleting the task takes its runs with it, but the conversation stays and merely loses its
  // task_id.
  ASSERT_TRUE(delete_task_row(store_, t.id).has_value());
  EXPECT_EQ(zor_test::count_rows(store_, "SELECT count(*) FROM task_runs"), 0);
  EXPECT_EQ(zor_test::count_rows(store_,
                                 "SELECT count(*) FROM conversations WHERE id='C1' AND "
                                 "task_id IS NULL"),
            1);
}

// --- next_run_time and task_is_due: pure, on records in memory ------------------------------

Task task_of(TaskSchedule::Kind kind, std::string value, std::string created_at,
             std::optional<std::string> last_run_at = std::nullopt, bool enabled = true) {
  // Sets just what the schedule tests vary; the remaining fields, such as the title and kind, keep
  // their defaults.
  Task t;
  t.id = "T1";
  t.schedule = {kind, std::move(value)};
  t.created_at = std::move(created_at);
  t.last_run_at = std::move(last_run_at);
  t.enabled = enabled;
  return t;
}

// One row of the schedule table. An empty not_due_at or due_at skips that check.
struct ScheduleCase {
  const char* name;
  Task task;
  const char* zone;  // "" is UTC
  const char* next;  // "none" when there is none
  // Instants around the next time: not due just before, due at it.
  const char* not_due_at;
  // When next is "none" this is instead an instant at which the task must still not be due.
  const char* due_at;
};
// GoogleTest finds this by argument lookup and prints the case name for a parameter in place of
// its raw bytes.
void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }

// Reads text with any offset as an instant, so 2025-01-03T00:00:00Z and 2025-01-03T09:00:00+09:00
// give the same value.
time::TimePoint at(std::string_view text) { return time::parse_rfc3339(text).value().utc; }

class NextRunTest : public testing::TestWithParam<ScheduleCase> {};

// A cron task counts from its last firing, or from its creation if it has never fired, and the
// next time lies strictly after that base. A one-time task uses its own time until it has fired.
// The task is due from the next time onwards.
TEST_P(NextRunTest, GivesTheNextTimeAndTheDueRule) {
  const ScheduleCase& c = GetParam();
  const date::time_zone* zone = *c.zone ? date::locate_zone(c.zone) : nullptr;
  const auto next = next_run_time(c.task, zone);
  // Compared as text, so the offset is checked too: cron results carry the offset of the zone,
  // while a one-time result keeps the offset it was written with, even with Berlin as the zone.
  EXPECT_EQ(next ? time::format_rfc3339(*next) : "none", c.next);
  if (*c.not_due_at) {
    EXPECT_FALSE(task_is_due(c.task, at(c.not_due_at), zone));
  }
  if (*c.due_at) {
    // One check serves both kinds of row: due when a next time exists, not due when there is none.
    EXPECT_EQ(task_is_due(c.task, at(c.due_at), zone), next.has_value());
  }
}

using K = TaskSchedule::Kind;
// Created at 10:02:30, the five-minute task fires at 10:05:00; having fired at 10:05:00 it moves
// on to 10:10:00, not the same instant again. The hourly task last fired on 2024-01-01 at 00:00,
// so its next time is 01:00 that day; in June 2025 it is due for that single time, and missed
// hours do not pile up. Unreadable input, such as the base "yesterday" or the time "next friday",
// gives no next time and never an overdue task.
INSTANTIATE_TEST_SUITE_P(
    Cases, NextRunTest,
    testing::Values(
        ScheduleCase{"cron_from_creation",
                     task_of(K::kCron, "0 */5 * * * *", "2025-01-01T10:02:30Z"), "",
                     "2025-01-01T10:05:00Z", "2025-01-01T10:04:59.999Z", "2025-01-01T10:05:00Z"},
        ScheduleCase{
            "cron_after_firing",
            task_of(K::kCron, "0 */5 * * * *", "2025-01-01T10:02:30Z", "2025-01-01T10:05:00Z"), "",
            "2025-01-01T10:10:00Z", "2025-01-01T10:09:59Z", "2025-01-01T10:10:00Z"},
        ScheduleCase{"cron_five_fields", task_of(K::kCron, "*/5 * * * *", "2025-01-01T10:02:30Z"),
                     "", "none", "", "2030-01-01T00:00:00Z"},
        ScheduleCase{"cron_bad_base", task_of(K::kCron, "0 */5 * * * *", "yesterday"), "", "none",
                     "", "2030-01-01T00:00:00Z"},
        ScheduleCase{"cron_space_and_lower_t_bases",
                     task_of(K::kCron, "0 */5 * * * *", "2025-01-01 10:02:30Z",
                             "2025-01-01t10:05:00.5+00:00"),
                     "", "2025-01-01T10:10:00Z", "", ""},
        // The scheduler writes its firing with the local offset; the base is the instant.
        ScheduleCase{"cron_tokyo_after_local_firing",
                     task_of(K::kCron, "0 0 9 * * *", "2025-01-01T00:00:00Z",
                             "2025-01-02T09:00:00.120+09:00"),
                     "Asia/Tokyo", "2025-01-03T09:00:00+09:00", "2025-01-03T08:59:59+09:00",
                     "2025-01-03T00:00:00Z"},
        ScheduleCase{
            "cron_paused_long_is_due_once",
            task_of(K::kCron, "0 0 * * * *", "2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z"), "",
            "2024-01-01T01:00:00Z", "", "2025-06-01T12:34:56Z"},
        ScheduleCase{"once_keeps_its_offset",
                     task_of(K::kOnce, "2030-01-01T09:00:00+09:00", "2025-01-01T00:00:00Z"),
                     "Europe/Berlin", "2030-01-01T09:00:00+09:00", "2029-12-31T23:59:59Z",
                     "2030-01-01T00:00:00Z"},
        ScheduleCase{"once_fired",
                     task_of(K::kOnce, "2030-01-01T09:00:00Z", "2025-01-01T00:00:00Z",
                             "2030-01-01T09:00:05Z"),
                     "", "none", "", "2031-01-01T00:00:00Z"},
        ScheduleCase{"once_empty", task_of(K::kOnce, "", "2025-01-01T00:00:00Z"), "", "none", "",
                     "2031-01-01T00:00:00Z"},
        ScheduleCase{"once_unparsable", task_of(K::kOnce, "next friday", "2025-01-01T00:00:00Z"),
                     "", "none", "", "2031-01-01T00:00:00Z"}));

TEST(TaskDue, DisabledTaskIsNeverDue) {
  for (const Task& t :
       {task_of(K::kCron, "* * * * * *", "2025-01-01T00:00:00Z", std::nullopt, false),
        task_of(K::kOnce, "2025-01-01T00:00:00Z", "2025-01-01T00:00:00Z", std::nullopt, false)}) {
    // Being disabled does not hide the next time; task_is_due alone looks at the flag. Both tasks
    // would be long overdue by 2030 if they were enabled.
    EXPECT_TRUE(next_run_time(t, nullptr).has_value());
    EXPECT_FALSE(task_is_due(t, at("2030-01-01T00:00:00Z"), nullptr));
  }
}

TEST(TaskDue, DailyNineInTokyoFirstFiresTheNextMorning) {
  // The calls below pass no zone and so use the local one, which TZ sets here; it must be in place
  // before the first call.
  zor_test::ScopedEnv tz("TZ", "Asia/Tokyo");
  // Created at 10:00 Tokyo time, written in UTC as the store writes it.
  const Task t = task_of(K::kCron, "0 0 9 * * *", "2025-01-01T01:00:00Z");
  // 01:00 UTC is 10:00 in Tokyo, already past nine, so the first firing is the next morning. That
  // is 00:00:00 UTC on 2 January, and one second earlier the task is not yet due.
  const auto next = next_run_time(t);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(time::format_rfc3339(*next), "2025-01-02T09:00:00+09:00");
  EXPECT_FALSE(task_is_due(t, at("2025-01-01T23:59:59Z")));
  EXPECT_TRUE(task_is_due(t, at("2025-01-02T00:00:00Z")));
}

}  // namespace tasks_test
}  // namespace zor_core::store
