// search_files over the generated tree of file_tree.h, every file a small source file (about
// 1.3 KB of Rust-like code with Japanese comments), beside ripgrep run as a child process with
// the same pattern, glob, context and ignore rules. search_files keeps only the files named f6.rs
// and looks for patterns that match one line in each f6.rs of the s007 (literal) or s042 (regex)
// folders. Its walk stops at 20,000 entries, folders included, which is about half of this tree;
// ripgrep is given the top folders that walk reached, so it searches at least the same files.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "file_tree.h"
#include "tools/path_guard.h"
#include "tools/search_files.h"
#include "tools/walk.h"
#include "util/process.h"

namespace {

constexpr const char* kGlob = "f6.rs";
constexpr const char* kLiteral = "deadline exceeded";  // a line in the files of the s007 folders
constexpr const char* kRegex = R"(fn\s+\w+_42\b)";     // the loader's name in the s042 folders
constexpr size_t kBudget = 1'000'000;

std::string source_text(int top, int sub, int file) {
  std::string text = fmt::format(
      "// d{0:02}/s{1:03}/f{2}: 設定ファイルを読み込んで検証する処理\n"
      "use std::collections::HashMap;\n"
      "use std::time::Duration;\n\n"
      "/// 設定を読み込み、足りない値は既定値で補う。\n"
      "pub fn load_config_{0}_{1}(path: &str) -> Result<Config, Error> {{\n"
      "    let text = std::fs::read_to_string(path)?;\n"
      "    let mut values = HashMap::new();\n"
      "    for line in text.lines() {{\n"
      "        // 空行とコメント行は読み飛ばす\n"
      "        if let Some((key, value)) = line.split_once('=') {{\n"
      "            values.insert(key.trim().to_string(), value.trim().to_string());\n"
      "        }}\n"
      "    }}\n",
      top, sub, file);
  if (sub == 7) text += "    log::warn!(\"deadline exceeded while reading {}\", path);\n";
  text +=
      "    Ok(Config { values, timeout: Duration::from_secs(30) })\n"
      "}\n\n"
      "/// 値が範囲内かを確かめる。範囲外なら理由を返す。\n"
      "pub fn check_range(value: i64, low: i64, high: i64) -> Result<i64, String> {\n"
      "    if value < low || value > high {\n"
      "        return Err(format!(\"{value} は {low} から {high} の範囲外です\"));\n"
      "    }\n"
      "    Ok(value)\n"
      "}\n\n"
      "#[cfg(test)]\n"
      "mod tests {\n"
      "    use super::*;\n\n"
      "    #[test]\n"
      "    fn range_edges() {\n"
      "        assert_eq!(check_range(1, 1, 9), Ok(1));\n"
      "        assert!(check_range(10, 1, 9).is_err());\n"
      "    }\n"
      "}\n";
  return text;
}

const zor_bench::FileTree& tree() {
  static const zor_bench::FileTree instance("zor-search-bench", source_text);
  return instance;
}

std::string search_arguments(const char* pattern) {
  return nlohmann::json{{"path", tree().root().string()}, {"pattern", pattern}, {"glob", kGlob}}
      .dump();
}

// The figure both sides must agree on: search_files' answer starts with its match count.
void search_files(benchmark::State& state, const char* pattern) {
  const auto policy = zor_core::tools::path_policy_new({tree().root()});
  const std::string arguments = search_arguments(pattern);
  size_t matches = 0;
  for (auto _ : state) {
    auto answer = zor_core::tools::search_files_run(policy, kBudget, arguments);
    if (!answer) {
      state.SkipWithError(answer.error().display().c_str());
      return;
    }
    std::from_chars(answer->data(), answer->data() + answer->size(), matches);
  }
  state.counters["matches"] = static_cast<double>(matches);
}

// The top folders search_files' walk reaches (the same walk, limit and glob), as paths.
const std::vector<std::string>& walked_top_folders() {
  static const std::vector<std::string> folders = [] {
    const auto& root = tree().root();
    auto walked =
        zor_core::tools::walk_files(zor_core::tools::path_policy_new({root}), root, std::nullopt,
                                    kGlob, zor_core::tools::kSearchWalkLimit);
    std::set<std::string> tops;
    if (walked)
      for (const auto& entry : walked->entries)
        tops.insert((root / entry.rel_path().substr(0, entry.rel_path().find('/'))).string());
    return std::vector<std::string>(tops.begin(), tops.end());
  }();
  return folders;
}

// ripgrep as search_files behaves by default: case-insensitive, two lines of context, line
// numbers; match lines are "path:N:text", context lines "path-N-text".
void ripgrep(benchmark::State& state, const char* pattern, const char* threads) {
  zor_core::process::Spec spec;
  spec.program = "/usr/bin/rg";
  spec.args = {"--no-config", "--ignore-case", "--context=2", "--line-number", "--with-filename",
               "--glob",      kGlob,           threads,       "--regexp",      pattern};
  const auto& folders = walked_top_folders();
  spec.args.insert(spec.args.end(), folders.begin(), folders.end());
  spec.output_cap = 64 << 20;
  size_t matches = 0;
  for (auto _ : state) {
    auto ran = zor_core::process::run(spec);
    if (!ran || !ran->succeeded()) {
      state.SkipWithError(ran ? ran->describe(spec).c_str() : ran.error().message.c_str());
      return;
    }
    matches = 0;
    for (size_t at = ran->out.find(".rs:"); at != std::string::npos;
         at = ran->out.find(".rs:", at + 1))
      ++matches;
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["top_folders"] = static_cast<double>(folders.size());
}

void BM_SearchFilesLiteral(benchmark::State& state) { search_files(state, kLiteral); }
void BM_RipgrepLiteral(benchmark::State& state) { ripgrep(state, kLiteral, "--threads=0"); }
void BM_RipgrepLiteralOneThread(benchmark::State& state) {
  ripgrep(state, kLiteral, "--threads=1");
}
void BM_SearchFilesRegex(benchmark::State& state) { search_files(state, kRegex); }
void BM_RipgrepRegex(benchmark::State& state) { ripgrep(state, kRegex, "--threads=0"); }
void BM_RipgrepRegexOneThread(benchmark::State& state) { ripgrep(state, kRegex, "--threads=1"); }
BENCHMARK(BM_SearchFilesLiteral)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RipgrepLiteral)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RipgrepLiteralOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SearchFilesRegex)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RipgrepRegex)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RipgrepRegexOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
