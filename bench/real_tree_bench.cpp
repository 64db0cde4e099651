// The file walk and search_files on trees of real files (real_tree.h), beside ripgrep:
// - the walk in process (its first call in the process, then repeats) beside `rg --files`, and
//   as a whole process (walk_probe) beside the same, with each side's peak memory;
// - search_files with a literal and a regular expression (glob *.h) beside `rg` with the same
//   pattern, glob, context and ignore rules, on its default threads;
// - the same literal over a tree with 40 MB of images and fonts mixed in, no glob.
// Children run without a shell, their output to /dev/null; peak memory is the child's own.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_peak.h"
#include "real_tree.h"
#include "tools/path_guard.h"
#include "tools/search_files.h"
#include "tools/walk.h"

namespace {

namespace fs = std::filesystem;
namespace tools = zor_core::tools;

constexpr const char* kLiteral = "ENOTRECOVERABLE";
constexpr const char* kRegex = R"(\bsockaddr_in6\s*\{)";
constexpr const char* kGlob = "*.h";
constexpr size_t kBudget = 1'000'000;

const zor_bench::RealTree& source_tree() {
  static const zor_bench::RealTree instance("zor-real-tree", {"/usr/include", "/usr/share/doc"});
  return instance;
}

const zor_bench::RealTree& binary_tree() {
  static const zor_bench::RealTree instance(
      "zor-binary-tree", {"/usr/include", "/usr/share/icons", "/usr/share/fonts"});
  return instance;
}

size_t walk_once(const fs::path& root) {
  const auto policy = tools::path_policy_new({root});
  auto walked = tools::walk_files(policy, root, std::nullopt, std::nullopt, 10'000'000,
                                  tools::WalkEnvironment::for_home("", ""));
  return walked ? walked->entries.size() : 0;
}

// The first walk of the process: registered first, one iteration.
void BM_WalkFirstCall(benchmark::State& state) {
  const fs::path& root = source_tree().root();
  size_t entries = 0;
  for (auto _ : state) entries = walk_once(root);
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_WalkFirstCall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Walk(benchmark::State& state) {
  const fs::path& root = source_tree().root();
  size_t entries = 0;
  for (auto _ : state) entries = walk_once(root);
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void whole_process(benchmark::State& state, const std::vector<std::string>& args) {
  long peak = 0;
  for (auto _ : state) {
    peak = zor_bench::run_child(args);
    if (peak < 0) {
      state.SkipWithError(fmt::format("{} failed", args[0]).c_str());
      return;
    }
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
}
void BM_WalkProcess(benchmark::State& state) {
  whole_process(state, {zor_bench::probe_path(), source_tree().root().string()});
}
// The sorted lines a shell command prints.
std::vector<std::string> lines_of(const std::string& command) {
  std::vector<std::string> lines;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  std::string line;
  for (int c; (c = std::fgetc(pipe)) != EOF;) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
    } else {
      lines.push_back(std::move(line));
      line.clear();
    }
  }
  ::pclose(pipe);
  std::sort(lines.begin(), lines.end());
  return lines;
}

void BM_RipgrepFiles(benchmark::State& state) {
  const std::string root = source_tree().root().string();
  whole_process(state, {"/usr/bin/rg", "--files", "--no-config", root});
  // Both sides must list the same files (ripgrep leaves links out; the walk lists them).
  const auto rg = lines_of(fmt::format("cd '{}' && /usr/bin/rg --files --no-config", root));
  const auto walk = lines_of(fmt::format("'{}' '{}'", zor_bench::probe_path(), root));
  std::vector<std::string> differ;
  std::set_symmetric_difference(rg.begin(), rg.end(), walk.begin(), walk.end(),
                                std::back_inserter(differ));
  size_t links = 0;
  size_t shown = 0;
  for (const std::string& d : differ) {
    if (fs::is_symlink(source_tree().root() / d)) {
      ++links;
    } else if (shown++ < 10) {
      const bool in_rg = std::binary_search(rg.begin(), rg.end(), d);
      std::fprintf(stderr, "only %s: %s\n", in_rg ? "rg" : "walk", d.c_str());
    }
  }
  state.counters["files"] = static_cast<double>(rg.size());
  state.counters["differing_not_links"] = static_cast<double>(differ.size() - links);
}
BENCHMARK(BM_WalkProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RipgrepFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void search_files(benchmark::State& state, const fs::path& root, const char* pattern,
                  const char* glob) {
  const auto policy = tools::path_policy_new({root});
  nlohmann::json arguments = {{"path", root.string()}, {"pattern", pattern}};
  if (glob != nullptr) arguments["glob"] = glob;
  const std::string text = arguments.dump();
  size_t matches = 0;
  bool walk_cut = false;
  for (auto _ : state) {
    auto answer = tools::search_files_run(policy, kBudget, text);
    if (!answer) {
      state.SkipWithError(answer.error().display().c_str());
      return;
    }
    matches = 0;
    std::from_chars(answer->data(), answer->data() + answer->size(), matches);
    walk_cut = answer->find("走査対象が") != std::string::npos;
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["walk_cut"] = walk_cut ? 1 : 0;
}

// ripgrep as search_files behaves by default: case-insensitive, two lines of context.
void ripgrep(benchmark::State& state, const fs::path& root, const char* pattern, const char* glob) {
  std::vector<std::string> args = {"/usr/bin/rg", "--no-config",   "--ignore-case",
                                   "--context=2", "--line-number", "--with-filename",
                                   "--threads=0", "--regexp",      pattern};
  if (glob != nullptr) args.insert(args.begin() + 1, {"--glob", glob});
  args.push_back(root.string());
  whole_process(state, args);
}

void BM_SearchFilesLiteral(benchmark::State& state) {
  search_files(state, source_tree().root(), kLiteral, kGlob);
}
void BM_RipgrepLiteral(benchmark::State& state) {
  ripgrep(state, source_tree().root(), kLiteral, kGlob);
}
void BM_SearchFilesRegex(benchmark::State& state) {
  search_files(state, source_tree().root(), kRegex, kGlob);
}
void BM_RipgrepRegex(benchmark::State& state) {
  ripgrep(state, source_tree().root(), kRegex, kGlob);
}
void BM_SearchFilesBinaryTree(benchmark::State& state) {
  search_files(state, binary_tree().root(), kLiteral, nullptr);
}
void BM_RipgrepBinaryTree(benchmark::State& state) {
  ripgrep(state, binary_tree().root(), kLiteral, nullptr);
}
BENCHMARK(BM_SearchFilesLiteral)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RipgrepLiteral)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SearchFilesRegex)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RipgrepRegex)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SearchFilesBinaryTree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RipgrepBinaryTree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
