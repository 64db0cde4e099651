// The file walk on the generated tree of file_tree.h (200,000 one-byte files in 20,000 folders
// with a few .gitignore files), beside `rg --files` on the same tree. The tree is made once and
// removed at exit. BM_WalkProcessPeak runs the walk as a whole process (walk_probe) and
// `rg --files` alternately on that tree and on one of 20,000 files, with each side's peak memory.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_peak.h"
#include "file_tree.h"
#include "tools/path_guard.h"
#include "tools/walk.h"

namespace {

namespace fs = std::filesystem;
using zor_core::tools::PathPolicy;
using zor_core::tools::walk_files;
using zor_core::tools::WalkEnvironment;

const zor_bench::FileTree& tree() {
  static const zor_bench::FileTree instance("zor-walk-bench", [](int, int, int) { return "x"; });
  return instance;
}

void BM_WalkFiles(benchmark::State& state) {
  const fs::path& root = tree().root();
  const PathPolicy policy = zor_core::tools::path_policy_new({root});
  const WalkEnvironment env = WalkEnvironment::for_home("", "");
  size_t entries = 0;
  for (auto _ : state) {
    auto result = walk_files(policy, root, std::nullopt, std::nullopt, 1'000'000, env);
    entries = result ? result->entries.size() : 0;
    benchmark::DoNotOptimize(entries);
  }
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_WalkFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// search_files' walk: the limit of 20,000 entries, no sizes.
void BM_WalkFilesSearchLimit(benchmark::State& state) {
  const fs::path& root = tree().root();
  const PathPolicy policy = zor_core::tools::path_policy_new({root});
  const WalkEnvironment env = WalkEnvironment::for_home("", "");
  for (auto _ : state) {
    auto result = walk_files(policy, root, std::nullopt, "*.rs", 20'000, env,
                             zor_core::tools::WalkDetail::kTypes);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_WalkFilesSearchLimit)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void rg_files(benchmark::State& state, const char* extra) {
  const std::string command =
      fmt::format("rg --files --no-config {} '{}' > /dev/null", extra, tree().root().string());
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("rg --files failed (is ripgrep installed?)");
      return;
    }
  }
}
void BM_RipgrepFiles(benchmark::State& state) { rg_files(state, ""); }
void BM_RipgrepFilesOneThread(benchmark::State& state) { rg_files(state, "-j1"); }
BENCHMARK(BM_RipgrepFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RipgrepFilesOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

const zor_bench::FileTree& small_tree() {
  static const zor_bench::FileTree instance(
      "zor-walk-bench-20k", [](int, int, int) { return "x"; }, 5);
  return instance;
}

// Arg: the tree's files. Five rounds of the walk and rg, one after the other; the counters are
// each side's median peak and the ratio of the medians.
void BM_WalkProcessPeak(benchmark::State& state) {
  const std::string root = (state.range(0) == 20'000 ? small_tree() : tree()).root().string();
  std::vector<double> walk_mib;
  std::vector<double> rg_mib;
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      const long walk = zor_bench::run_child({zor_bench::probe_path(), root});
      const long rg = zor_bench::run_child({"/usr/bin/env", "rg", "--files", "--no-config", root});
      if (walk < 0 || rg < 0) {
        state.SkipWithError("walk_probe or rg --files failed (is ripgrep installed?)");
        return;
      }
      walk_mib.push_back(static_cast<double>(walk) / 1024.0);
      rg_mib.push_back(static_cast<double>(rg) / 1024.0);
    }
  }
  std::sort(walk_mib.begin(), walk_mib.end());
  std::sort(rg_mib.begin(), rg_mib.end());
  const double walk = walk_mib[walk_mib.size() / 2];
  const double rg = rg_mib[rg_mib.size() / 2];
  state.counters["walk_peak_MiB"] = walk;
  state.counters["walk_peak_max_MiB"] = walk_mib.back();
  state.counters["rg_peak_MiB"] = rg;
  state.counters["rg_peak_min_MiB"] = rg_mib.front();
  state.counters["peak_ratio"] = walk / rg;
}
BENCHMARK(BM_WalkProcessPeak)
    ->Arg(20'000)
    ->Arg(200'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
