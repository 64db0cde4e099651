/*
 * Drives the scheduler loop with a clock that moves only on request, so ticks, due times and
 * missed periods can be checked without real waiting. The loop runs on its own thread until its
 * ticker finds no tick due, and the test then stops and joins it. Other tests call a single pass,
 * the ticker or the fire time formatter directly. Expected times are in Tokyo time, nine hours
 * ahead of the UTC times given to the clock.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "program/scheduler/scheduler.h"
#include "program/scheduler/texts.h"
#include "program/scheduler/ticker.h"
#include "scheduler_fixture.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"

namespace tarn_agent::program::scheduler {
namespace scheduler_loop_test {

namespace store = zor_core::store;
using std::chrono::seconds;

// The real interval ticker on the manual clock, which moves only when the test says so. When no
// tick is due it reports that it is idle and waits for the stop, so a test sees the loop settle
// without sleeping. `after_first` runs once, after the first pass (as if that pass took time).
class DrivenTicker final : public Ticker {
 public:
  // The hook may move the clock, which makes the ticks after the first pass fall due late.
  DrivenTicker(zor_test::ManualClock& clock, std::function<void()> after_first = {})
      : inner_(clock), after_first_(std::move(after_first)) {}

  bool wait_tick(std::stop_token stop) override {
    // The loop asks for its second tick only when the first pass has returned, and ticks_ is 1
    // just then.
    if (ticks_ == 1 && after_first_) after_first_();
    if (inner_.take_due_tick()) {
      ++ticks_;
      return true;
    }
    // A promise can be fulfilled once, so the loop must not ask for another tick after it was
    // given false.
    idle_.set_value();
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate is never true, so only the stop request ends this wait. The mutex is there
    // because the condition variable needs one; it guards no data.
    cv.wait(lock, stop, [] { return false; });
    return false;
  }
  std::future<void> idle() { return idle_.get_future(); }
  int ticks() const { return ticks_; }

 private:
  IntervalTicker inner_;
  std::function<void()> after_first_;
  std::promise<void> idle_;
  // Written on the loop's thread and read by the test after the join, so it needs no lock.
  int ticks_ = 0;
};

class SchedulerLoop : public testing::SchedulerFixture {
 protected:
  // Runs the loop until no tick is due; returns the ticks it took.
  int run_until_idle(zor_test::ManualClock& clock, std::function<void()> after_first = {}) {
    DrivenTicker ticker(clock, std::move(after_first));
    // Taken before the thread starts, since get_future belongs to the test's side and may be
    // called only once.
    auto idle = ticker.idle();
    std::jthread loop([&](std::stop_token stop) {
      scheduler_loop(app_, state_->turn_services, clock, ticker, stop);
    });
    // Being idle means every due tick has had its pass. Stopping earlier could cut passes off, and
    // the count is read only after the join.
    idle.wait();
    loop.request_stop();
    loop.join();
    return ticker.ticks();
  }
};

TEST_F(SchedulerLoop, TickerTicksAtOnceThenOncePerPeriodAndMissedTicksInABurst) {
  zor_test::ManualClock clock;
  IntervalTicker ticker(clock);
  EXPECT_TRUE(ticker.take_due_tick());
  EXPECT_FALSE(ticker.take_due_tick());
  // The first tick counts from time 0 and the period is 30 seconds: nothing is due at 29, one tick
  // at 30.
  clock.advance(seconds(29));
  EXPECT_FALSE(ticker.take_due_tick());
  clock.advance(seconds(1));
  EXPECT_TRUE(ticker.take_due_tick());
  // A pass of 95 seconds: the ticks at 60, 90 and 120 fell due meanwhile.
  clock.advance(seconds(95));
  EXPECT_TRUE(ticker.take_due_tick());
  EXPECT_TRUE(ticker.take_due_tick());
  EXPECT_TRUE(ticker.take_due_tick());
  // The clock stands at 125 and the next tick is due at 150, so the burst ends after three.
  EXPECT_FALSE(ticker.take_due_tick());

  std::stop_source stopped;
  stopped.request_stop();
  // A stop that was already requested ends the wait instead of blocking until the next period.
  EXPECT_FALSE(ticker.wait_tick(stopped.get_token()));
}

TEST_F(SchedulerLoop, DueTasksRunNewestFirstWithOneFireTimeAndOthersNever) {
  zor_test::LogCapture logs;
  auto older = add_list_dir_task();
  auto newer = add_list_dir_task();
  auto disabled = add_list_dir_task();
  ASSERT_TRUE(store::enable_task(*state_->store, disabled.id, false).has_value());
  // Five fields, where the valid schedules in these tests have six. Like the time below, which
  // lacks the "T" and an offset, it must be passed over without a run or a log line.
  auto bad_cron = add_task(store::TaskKind::kTool, R"({"name":"list_dir"})",
                           {store::TaskSchedule::Kind::kCron, "0 0 9 * *"});
  auto bad_time = add_task(store::TaskKind::kTool, R"({"name":"list_dir"})",
                           {store::TaskSchedule::Kind::kOnce, "2025-06-01 09:00"});

  zor_test::ManualClock clock("2025-06-01T00:00:00.12Z");
  EXPECT_EQ(run_until_idle(clock), 1);
  // The first column is 1 for the newer task, so it ran first. Both rows carry the same fire time,
  // down to the fraction.
  EXPECT_EQ(sql("SELECT t.id = '" + newer.id +
                "', r.status, t.last_run_at FROM task_runs r "
                "JOIN tasks t ON t.id = r.task_id ORDER BY r.rowid"),
            "1|ok|2025-06-01T09:00:00.120+09:00\n0|ok|2025-06-01T09:00:00.120+09:00");
  EXPECT_EQ(sql("SELECT count(*) FROM tasks WHERE last_run_at IS NOT NULL AND id IN ('" +
                disabled.id + "','" + bad_cron.id + "','" + bad_time.id + "')"),
            "0");
  EXPECT_EQ(logs.events().size(), 0u);

  // A once task has run: the next passes leave it alone.
  clock.advance(seconds(3600));
  // A new ticker ticks at once, so one more pass takes place; the hour added before it was created
  // does not count as missed ticks.
  EXPECT_EQ(run_until_idle(clock), 1);
  EXPECT_EQ(sql("SELECT count(*) FROM task_runs"), "2");
  (void)older;
}

TEST_F(SchedulerLoop, MissedTicksAfterALongRunEachGiveAPassThatDoesNotRunTheTaskAgain) {
  nlohmann::json payload{{"name", "list_dir"}, {"args", {{"path", work_root_.string()}}}};
  auto daily = add_task(store::TaskKind::kTool, payload.dump(),
                        {store::TaskSchedule::Kind::kCron, "0 0 9 * * *"});
  // That is 10:00 on 31 May in Tokyo, after that day's run. The next 09:00 falls exactly on the
  // clock's start below.
  sql("UPDATE tasks SET created_at = '2025-05-31T01:00:00Z'");
  zor_test::ManualClock clock("2025-06-01T00:00:00Z");
  const int ticks = run_until_idle(clock, [&] { clock.advance(seconds(95)); });
  // One tick at the start, then those at 30, 60 and 90 seconds; the one at 120 is not yet due.
  EXPECT_EQ(ticks, 4);
  // A second run would add another line to this result.
  EXPECT_EQ(sql("SELECT status FROM task_runs WHERE task_id = '" + daily.id + "'"), "ok");
  EXPECT_EQ(sql("SELECT last_run_at FROM tasks"), "2025-06-01T09:00:00+09:00");
}

TEST_F(SchedulerLoop, DailyCronCreatedAfterItsHourFirstRunsTheNextDay) {
  nlohmann::json payload{{"name", "list_dir"}, {"args", {{"path", work_root_.string()}}}};
  add_task(store::TaskKind::kTool, payload.dump(),
           {store::TaskSchedule::Kind::kCron, "0 0 9 * * *"});
  sql("UPDATE tasks SET created_at = '2025-06-01T01:00:00Z'");  // 10:00 in Tokyo
  zor_test::ManualClock clock("2025-06-01T01:00:30Z");
  // In Tokyo these are 10:00:30 on 1 June, 09:00 on 2 June, 08:59:59 on 3 June and 09:00 on 3
  // June. Only the second and the last are due, which gives two runs.
  for (const char* at : {"2025-06-01T01:00:30Z", "2025-06-02T00:00:00Z", "2025-06-02T23:59:59Z",
                         "2025-06-03T00:00:00Z"}) {
    clock.set(at);
    scheduler_pass(app_, state_->turn_services, clock, {});
  }
  EXPECT_EQ(sql("SELECT group_concat(last_run_at) FROM tasks"), "2025-06-03T09:00:00+09:00");
  EXPECT_EQ(sql("SELECT count(*) FROM task_runs"), "2");
}

TEST_F(SchedulerLoop, AnUnreadableTaskListSkipsThePass) {
  add_list_dir_task();
  // Makes the query for the list itself fail, so the pass has no tasks to look at.
  sql("DROP TABLE tasks");
  zor_test::LogCapture logs;
  zor_test::ManualClock clock("2025-06-01T00:00:00Z");
  scheduler_pass(app_, state_->turn_services, clock, {});
  auto events = logs.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, zor_core::log::Level::kWarn);
  EXPECT_EQ(events[0].target, "tarn_agent::infra::scheduler");
  EXPECT_EQ(events[0].message, kTaskListUnreadable);
  ASSERT_EQ(events[0].fields.size(), 1u);
  EXPECT_EQ(events[0].fields[0].name, "error");
  EXPECT_NE(events[0].fields[0].value.find("no such table: tasks"), std::string::npos);
}

TEST_F(SchedulerLoop, FireTimeHasTheLocalOffsetAndTheFewestGroupsOfThreeDigits) {
  auto at = [](const char* text) { return zor_core::time::parse_rfc3339(text)->utc; };
  EXPECT_EQ(fire_time_text(at("2025-06-01T00:00:00Z")), "2025-06-01T09:00:00+09:00");
  // The fraction is padded to whole groups: .12 becomes .120, while 100 nanoseconds need all nine
  // digits. A whole second gets no fraction.
  EXPECT_EQ(fire_time_text(at("2025-06-01T00:00:00.12Z")), "2025-06-01T09:00:00.120+09:00");
  EXPECT_EQ(fire_time_text(at("2025-06-01T00:00:00.0000001Z")),
            "2025-06-01T09:00:00.000000100+09:00");
  // Overrides the fixture's zone for the rest of this test. A zero offset is written as +00:00,
  // not as Z.
  zor_test::ScopedEnv utc("TZ", "UTC");
  EXPECT_EQ(fire_time_text(at("2025-06-01T00:00:00Z")), "2025-06-01T00:00:00+00:00");
}

}  // namespace scheduler_loop_test
}  // namespace tarn_agent::program::scheduler
