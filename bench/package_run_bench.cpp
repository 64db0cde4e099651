// About 1,000,000 short lines of a package manager's run through run_package_manager and the
// capturing sink of run_and_capture (BM_RunPackageManager), and through a sink called once per
// line as the page's event sink is (BM_RunPackageManagerPerLine), beside zor_core::process::run
// capturing the same program's output in one piece. Two outputs: `seq 1 1000000`, and this
// machine's dpkg status file printed 40 times (about 1,000,000 real lines of mixed lengths) by
// cat. The run's cost over plain capture is the line splitting, decoding and the sink's calls;
// the aim is within 1.5x.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "infra/packages/package_command.h"
#include "infra/packages/package_run.h"
#include "infra/runtime_workspace/runtime_workspace.h"
#include "util/process.h"

namespace {

namespace pk = tarn_agent::infra::packages;
namespace ws = tarn_agent::infra::runtime_workspace;

constexpr const char* kRealFile = "/var/lib/dpkg/status";

struct Program {
  std::string name;
  std::vector<std::string> args;
};

Program program_of(int which) {
  if (which == 0) return {"seq", {"1", "1000000"}};
  return {"cat", std::vector<std::string>(40, kRealFile)};
}

// A data folder of the benchmark's own, so that the runs have a workspace to start in.
const ws::RuntimeWorkspace& ensure_workspace() {
  static const ws::RuntimeWorkspace made = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "package-run-bench-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    ws::RuntimeWorkspace workspace(std::filesystem::path(pattern) / "runtime");
    workspace.ensure();
    return workspace;
  }();
  return made;
}

void BM_RunPackageManager(benchmark::State& state) {
  const Program program = program_of(static_cast<int>(state.range(0)));
  const pk::PackageCommand command = pk::package_command(program.name, program.args);
  const ws::RuntimeEnv env{.workspace = ensure_workspace()};
  size_t bytes = 0;
  for (auto _ : state) {
    std::optional<std::string> captured = pk::run_and_capture(command, env);
    if (!captured) state.SkipWithError("the program failed");
    if (captured) bytes = captured->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// One locked call per line, as the page's sink gets them; what it does with a line (an event to
// the page) is left out.
void BM_RunPackageManagerPerLine(benchmark::State& state) {
  const Program program = program_of(static_cast<int>(state.range(0)));
  const pk::PackageCommand command = pk::package_command(program.name, program.args);
  const ws::RuntimeEnv env{.workspace = ensure_workspace()};
  size_t lines = 0;
  for (auto _ : state) {
    std::mutex mu;
    size_t bytes = 0;
    lines = 0;
    const pk::LineSink sink = [&](std::string line) {
      std::lock_guard lock(mu);
      bytes += line.size();
      ++lines;
    };
    auto ran = pk::run_package_manager(command, env, sink, 600);
    if (!ran) state.SkipWithError(ran.error().c_str());
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["lines"] = static_cast<double>(lines);
}

void BM_ProcessRun(benchmark::State& state) {
  const Program program = program_of(static_cast<int>(state.range(0)));
  zor_core::process::Spec spec;
  spec.program = program.name;
  spec.args = program.args;
  spec.output_cap = size_t{256} * 1024 * 1024;
  size_t bytes = 0;
  for (auto _ : state) {
    auto ran = zor_core::process::run(spec);
    if (!ran || !ran->succeeded()) state.SkipWithError("the program failed");
    if (ran) bytes = ran->out.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_RunPackageManager)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunPackageManagerPerLine)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ProcessRun)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
