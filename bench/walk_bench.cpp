// The file walk on a generated tree of 200,000 files in 20,000 folders with a few .gitignore
// files, beside `rg --files` on the same tree. The tree is made once under the system temp
// folder and removed at exit.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "agent/path_guard.h"
#include "agent/tools/walk.h"

namespace {

namespace fs = std::filesystem;
using zor_core::agent::PathPolicy;
using zor_core::agent::tools::walk_files;
using zor_core::agent::tools::WalkEnvironment;

constexpr int kTopFolders = 50;
constexpr int kSubFolders = 400;  // per top folder: 20,000 folders
constexpr int kFilesPerFolder = 10;
constexpr const char* kExtensions[] = {"txt", "rs", "log", "o", "md"};

class Tree {
 public:
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "zor-walk-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = fs::canonical(pattern);
    for (int t = 0; t < kTopFolders; ++t) {
      for (int s = 0; s < kSubFolders; ++s) {
        const fs::path dir = root_ / fmt::format("d{:02}", t) / fmt::format("s{:03}", s);
        fs::create_directories(dir);
        for (int f = 0; f < kFilesPerFolder; ++f) {
          std::ofstream(dir / fmt::format("f{}.{}", f, kExtensions[f % 5])) << "x";
        }
      }
    }
    // A repository, so ripgrep honours the .gitignore files as the walk does.
    fs::create_directories(root_ / ".git");
    std::ofstream(root_ / ".gitignore") << "*.log\n/d01/\nbuild/\n";
    std::ofstream(root_ / "d02/.gitignore") << "*.o\n!s001/*.o\n";
    std::ofstream(root_ / "d03/s003/.gitignore") << "f1.*\n";
  }
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

const Tree& tree() {
  static const Tree instance;
  return instance;
}

void BM_WalkFiles(benchmark::State& state) {
  const fs::path& root = tree().root();
  const PathPolicy policy = zor_core::agent::path_policy_new({root});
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

// search_files' limit: the walk stops after 20,000 entries.
void BM_WalkFilesSearchLimit(benchmark::State& state) {
  const fs::path& root = tree().root();
  const PathPolicy policy = zor_core::agent::path_policy_new({root});
  const WalkEnvironment env = WalkEnvironment::for_home("", "");
  for (auto _ : state) {
    auto result = walk_files(policy, root, std::nullopt, "*.rs", 20'000, env);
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
