/*
 * Finds the stored tasks that are due and runs them in sequence. The loop blocks in the ticker and
 * makes one pass per tick; a pass reads the clock once, filters the task list by that instant and
 * hands the due tasks to run_scheduled_task with one shared fire-time text. A stop request ends
 * the loop through the ticker, or a pass between two tasks.
 */
#include "program/scheduler/scheduler.h"

#include <utility>
#include <vector>

#include "program/scheduler/scheduled_run.h"
#include "program/scheduler/texts.h"
#include "store/cron.h"
#include "store/tasks.h"
#include "util/log.h"

namespace tarn_agent::program::scheduler {

namespace log = zor_core::log;
namespace store = zor_core::store;
namespace time = zor_core::time;

namespace {

std::chrono::seconds local_offset(const date::time_zone* zone, time::TimePoint now) {
  // Without a zone the offset is zero, so the instant is written as UTC with +00:00.
  if (!zone) return std::chrono::seconds{0};
  return zone->get_info(std::chrono::time_point_cast<std::chrono::seconds>(now)).offset;
}

std::string tick_text(time::TimePoint now, const date::time_zone* zone) {
  return time::format_rfc3339_numeric(time::OffsetTime{now, local_offset(zone, now)});
}

}  // namespace

std::string fire_time_text(time::TimePoint now) { return tick_text(now, store::local_time_zone()); }

void scheduler_pass(const std::shared_ptr<ipc::AppHandle>& app,
                    const session::TurnServices& services, const time::Clock& clock,
                    std::stop_token stop) {
  const time::TimePoint now = clock.now();
  const date::time_zone* zone = store::local_time_zone();
  auto tasks = store::all_tasks(*services.store);
  if (!tasks) {
    log::warn(kSchedulerLogTarget, kTaskListUnreadable,
              {log::text("error", tasks.error().display())});
    return;
  }
  // These pointers refer to elements of `tasks`, which must stay alive and unmodified until the
  // second loop has ended.
  std::vector<const store::Task*> due;
  for (const auto& task : tasks.value()) {
    if (store::task_is_due(task, now, zone)) due.push_back(&task);
  }
  if (due.empty()) return;
  const std::string fire_time = tick_text(now, zone);
  for (const store::Task* task : due) {
    // Checked before each task, so a stop leaves the remaining due tasks unstarted.
    if (stop.stop_requested()) return;
    run_scheduled_task(app, services, *task, fire_time, stop);
  }
}

void scheduler_loop(const std::shared_ptr<ipc::AppHandle>& app,
                    const session::TurnServices& services, const time::Clock& clock, Ticker& ticker,
                    std::stop_token stop) {
  while (ticker.wait_tick(stop)) scheduler_pass(app, services, clock, stop);
}

void end_interrupted_runs(store::Store& db) {
  auto ended = store::end_interrupted_task_runs(db, kRunInterrupted);
  if (!ended) {
    log::warn(kSchedulerLogTarget, "interrupted task runs not closed",
              {log::text("error", ended.error().display())});
  } else if (ended.value() > 0) {
    log::info(kSchedulerLogTarget, "interrupted task runs closed",
              {log::display("runs", ended.value())});
  }
}

}  // namespace tarn_agent::program::scheduler
