// walk_probe ROOT: the walk of ROOT with no limit, each relative path on a line of standard
// output, as `rg --files` prints it; the whole-process peer of ripgrep in real_tree_bench.
// walk_probe --search PATTERN GLOB ROOT: search_files over ROOT (GLOB "" for none), its answer
// on standard output: the whole-process peer of `rg PATTERN`.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/path_guard.h"
#include "tools/search_files.h"
#include "tools/walk.h"

namespace {

int search(const std::string& pattern, const std::string& glob, const std::string& root) {
  const auto policy = zor_core::tools::path_policy_new({root});
  nlohmann::json arguments = {{"path", root}, {"pattern", pattern}};
  if (!glob.empty()) arguments["glob"] = glob;
  auto answer = zor_core::tools::search_files_run(policy, 1'000'000, arguments.dump());
  if (!answer) {
    std::fprintf(stderr, "%s\n", answer.error().display().c_str());
    return 1;
  }
  std::fwrite(answer->data(), 1, answer->size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--search") return search(argv[2], argv[3], argv[4]);
  if (argc != 2) {
    std::fputs("usage: walk_probe ROOT | walk_probe --search PATTERN GLOB ROOT\n", stderr);
    return 2;
  }
  const std::string root = argv[1];
  const auto policy = zor_core::tools::path_policy_new({root});
  auto walked = zor_core::tools::walk_files(policy, root, std::nullopt, std::nullopt, 10'000'000,
                                            zor_core::tools::WalkEnvironment::for_home("", ""));
  if (!walked) {
    std::fprintf(stderr, "%s\n", walked.error().c_str());
    return 1;
  }
  for (const auto& entry : walked->entries) {
    if (entry.is_dir()) continue;
    std::fwrite(entry.rel_path().data(), 1, entry.rel_path().size(), stdout);
    std::fputc('\n', stdout);
  }
  return 0;
}
