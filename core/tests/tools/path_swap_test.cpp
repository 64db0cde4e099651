// A folder inside the root is swapped for a link to outside while the file tools use it: every
// read, write and delete lands inside or is refused, never outside.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "tools/files.h"

namespace zor_core::tools {
namespace path_swap_test {

namespace fs = std::filesystem;
using nlohmann::json;

// Whether a single call succeeds depends on timing, so most results are dropped. What counts is
// that no read returned the outside text and that the outside folder is unchanged at the end.
TEST(PathSwap, FolderSwappedForALinkNeverLetsToolsOutside) {
  zor_test::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  const fs::path outside = tmp.path() / "outside";
  fs::create_directories(root / "d");
  fs::create_directories(outside);
  tmp.write("outside/victim.txt", "keep");
  tmp.write("outside/f.txt", "outside");
  const PathPolicy policy = path_policy_new({root});
  const std::string file = (root / "d/f.txt").string();
  const std::string victim = (root / "d/victim.txt").string();

  constexpr int kTries = 1000;
  std::atomic<bool> done{false};
  // Whichever thread arrives first waits for the other, so swaps and tool calls begin together.
  std::latch start(2);
  std::thread swapper([&] {
    start.arrive_and_wait();
    const fs::path real = root / "d";
    const fs::path parked = root / "parked";
    // Steps may fail during the race. The overloads taking ec do not throw, and an exception
    // leaving the thread would end the program.
    std::error_code ec;
    while (!done.load()) {
      fs::rename(real, parked, ec);
      // From here until the remove, root/d leads to the outside folder.
      fs::create_directory_symlink(outside, real, ec);
      fs::remove(real, ec);
      fs::rename(parked, real, ec);
    }
  });
  start.arrive_and_wait();
  size_t leaked_reads = 0;
  for (int i = 0; i < kTries; ++i) {
    (void)write_file_run(policy, json{{"path", file}, {"content", "inside"}}.dump());
    auto read = read_file_run(policy, 1000, json{{"path", file}}.dump());
    if (read && *read == "outside") ++leaked_reads;
    (void)edit_file_run(policy,
                        json{{"path", victim}, {"old_text", "keep"}, {"new_text", "x"}}.dump());
    (void)delete_path_run(policy, json{{"path", victim}}.dump());
    (void)delete_path_run(policy, json{{"path", file}}.dump());
  }
  done = true;
  swapper.join();
  EXPECT_EQ(leaked_reads, 0u);
  EXPECT_EQ(zor_test::read_file_bytes(outside / "victim.txt"), "keep");
  EXPECT_EQ(zor_test::read_file_bytes(outside / "f.txt"), "outside");
  std::error_code ec;
  // The two entries are f.txt and victim.txt; a file newly created outside would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside, ec), fs::directory_iterator()), 2);
}

}  // namespace path_swap_test
}  // namespace zor_core::tools
