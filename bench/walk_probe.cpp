// walk_probe ROOT: the walk of ROOT with no limit, each relative path on a line of standard
// output, as `rg --files` prints it; the whole-process peer of ripgrep in real_tree_bench.
#include <cstdio>
#include <string>

#include "tools/path_guard.h"
#include "tools/walk.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: walk_probe ROOT\n", stderr);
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
    if (entry.is_dir) continue;
    std::fwrite(entry.rel_path.data(), 1, entry.rel_path.size(), stdout);
    std::fputc('\n', stdout);
  }
  return 0;
}
