// One scheduler pass over 10,000 tasks (half of them cron, none due) beside reading the task
// list alone: the pass reads the whole table and evaluates every task's next run in memory, so
// the due test is what it adds. Aim: the pass within 2x of all_tasks. The first pass (cold zone
// data and statement cache) is reported as a counter.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "infra/logging.h"
#include "infra/secrets/memory_credential_store.h"
#include "ipc/app_handle.h"
#include "program/app_state.h"
#include "program/scheduler/scheduler.h"
#include "store/tasks.h"
#include "store_corpus.h"
#include "util/sync.h"

namespace {

namespace store = zor_core::store;
namespace time = zor_core::time;
using Steady = std::chrono::steady_clock;

constexpr int kTasks = 10'000;

// Stands at the moment the tasks were made, so no cron task is due yet.
class FixedClock final : public time::Clock {
 public:
  explicit FixedClock(time::TimePoint at) : at_(at) {}
  time::TimePoint now() const override { return at_; }
  Steady::time_point steady_now() const override { return Steady::now(); }

 private:
  time::TimePoint at_;
};

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<tarn_agent::program::AppState> state;
  std::shared_ptr<tarn_agent::ipc::RecordingAppHandle> app;
  std::unique_ptr<FixedClock> clock;
  double first_pass_ms = 0;
};

Fixture* built = nullptr;

Fixture& fixture() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    fx->dir = zor_bench::make_temp_dir("zor-scheduler-bench");
    auto db = std::make_shared<store::Store>(store::open_store(fx->dir / "zor.db").value());
    const char* crons[] = {"0 0 9 * * *", "0 */15 * * * *", "0 30 8 * * MON-FRI", "0 0 0 1 * *"};
    for (int i = 0; i < kTasks; ++i) {
      store::TaskSchedule schedule =
          i % 2
              ? store::TaskSchedule{store::TaskSchedule::Kind::kCron, crons[(i / 2) % 4]}
              : store::TaskSchedule{store::TaskSchedule::Kind::kOnce, "2035-01-01T09:00:00+09:00"};
      (void)store::insert_task(*db, "task " + std::to_string(i),
                               i % 3 ? store::TaskKind::kPrompt : store::TaskKind::kTool,
                               R"({"name":"list_dir","args":{"path":"/tmp"}})", schedule,
                               std::nullopt, std::nullopt)
          .value();
    }
    auto [lines_tx, lines_rx] = zor_core::sync::unbounded<std::string>();
    fx->state = std::make_unique<tarn_agent::program::AppState>(
        tarn_agent::infra::DataPaths::in(fx->dir), db,
        std::make_shared<tarn_agent::infra::logging::LogSink>(std::move(lines_tx)),
        std::make_shared<tarn_agent::infra::secrets::MemoryCredentialStore>());
    fx->app = std::make_shared<tarn_agent::ipc::RecordingAppHandle>();
    fx->clock = std::make_unique<FixedClock>(time::system_clock().now());
    const auto start = Steady::now();
    tarn_agent::program::scheduler::scheduler_pass(fx->app, fx->state->turn_services, *fx->clock,
                                                   {});
    fx->first_pass_ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    built = fx;
    return fx;
  }();
  return *f;
}

void BM_AllTasks(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto tasks = store::all_tasks(*f.state->store).value();
    if (tasks.size() != kTasks) state.SkipWithError("wrong task count");
    benchmark::DoNotOptimize(tasks.data());
  }
}

void BM_SchedulerPass(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    tarn_agent::program::scheduler::scheduler_pass(f.app, f.state->turn_services, *f.clock, {});
  state.counters["first_pass_ms"] = f.first_pass_ms;
  auto runs = f.state->store->lock_connection()->query_one(
      "SELECT count(*) FROM task_runs", [](store::Row& r) { return r.int64(0); });
  if (!runs || runs.value() != 0) state.SkipWithError("a task ran");
}

BENCHMARK(BM_AllTasks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchedulerPass)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (built != nullptr) {  // the store closes before its folder goes
    built->app.reset();
    built->state.reset();
    std::filesystem::remove_all(built->dir);
  }
  return 0;
}
