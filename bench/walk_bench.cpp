// The file walk on the generated tree of file_tree.h (200,000 one-byte files in 20,000 folders
// with a few .gitignore files), beside `rg --files` on the same tree. The tree is made once and
// removed at exit.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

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

}  // namespace

BENCHMARK_MAIN();
