/*
 * Runs write_file_atomically against a table of folder layouts. Each row supplies a step that
 * builds the layout and returns the target, the options, the expected outcome and a check of what
 * is left on disk. One shared test body ties them together in a fresh temporary folder. Folder
 * listings are compared in full, so a leftover temporary file fails a case as surely as wrong
 * contents do.
 */
#include "util/file_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zor_core::files {
namespace file_replace_test {

namespace fs = std::filesystem;
using zor_test::read_file_bytes;
using zor_test::TempDir;

// Uses lstat, so a link reports its own mode and not that of the file it points to. The mask
// removes the file type bits: a regular file's 0100640 becomes 0640.
mode_t mode_of(const fs::path& path) {
  // Zeroed because a failed lstat is recorded without stopping the function, which then returns 0.
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Lists one level only, so a subfolder appears as a single name.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order; sorting makes the result comparable with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

struct ReplaceCase {
  const char* name;
  // Lays out the folder and returns the target.
  std::function<fs::path(const TempDir&)> arrange;
  ReplaceOptions options;
  bool succeeds;
  // Checks what the folder holds afterwards.
  std::function<void(const TempDir&, const fs::path&)> check;
};

// The suite is instantiated without a name generator, so tests are numbered and this name is what
// identifies a row in the output.
void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class WriteFileAtomicallyTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(WriteFileAtomicallyTest, KeepsItsContract) {
  const ReplaceCase& c = GetParam();
  // Has to outlive the check, which still reads from the folder.
  TempDir dir;
  const fs::path target = c.arrange(dir);
  auto written = write_file_atomically(target, "new bytes", c.options);
  // A mismatch does not end the test, so the row's check still runs and shows the state on disk.
  // The error is read only when there is no value, as error() may not be called otherwise.
  EXPECT_EQ(written.has_value(), c.succeeds) << (written ? "" : written.error().message());
  c.check(dir, target);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteFileAtomicallyTest,
    testing::Values(ReplaceCase{"new_file",
                                [](const TempDir& d) { return d.path() / "a.txt"; },
                                {},
                                true,
                                [](const TempDir& d, const fs::path& target) {
                                  EXPECT_EQ(read_file_bytes(target), "new bytes");
                                  EXPECT_EQ(entries(d.path()), std::vector<std::string>{"a.txt"});
                                }},
                    ReplaceCase{"mode_kept",
                                [](const TempDir& d) {
                                  fs::path target = d.write("a.txt", "old");
                                  // A mode that differs from the usual 0644 of a new file under
                                  // umask 022, so a replacement that lost the old mode would be
                                  // noticed.
                                  EXPECT_EQ(::chmod(target.c_str(), 0640), 0);
                                  return target;
                                },
                                {},
                                true,
                                [](const TempDir& d, const fs::path& target) {
                                  EXPECT_EQ(read_file_bytes(target), "new bytes");
                                  EXPECT_EQ(mode_of(target), 0640U);
                                  EXPECT_EQ(entries(d.path()), std::vector<std::string>{"a.txt"});
                                }},
                    ReplaceCase{"link_at_target_replaced_not_followed",
                                [](const TempDir& d) {
                                  const fs::path outside = d.write("outside.txt", "secret");
                                  fs::create_symlink(outside, d.path() / "link.txt");
                                  return d.path() / "link.txt";
                                },
                                {},
                                true,
                                [](const TempDir& d, const fs::path& target) {
                                  // symlink_status looks at the entry itself; status would follow
                                  // a link and could never report one.
                                  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
                                  EXPECT_EQ(read_file_bytes(target), "new bytes");
                                  // Unchanged contents show that the write did not pass through
                                  // the link.
                                  EXPECT_EQ(read_file_bytes(d.path() / "outside.txt"), "secret");
                                }},
                    ReplaceCase{"link_followed_when_asked",
                                [](const TempDir& d) {
                                  const fs::path real = d.write("sub/real.txt", "old");
                                  EXPECT_EQ(::chmod(real.c_str(), 0600), 0);
                                  // The link text is relative, so it has to be resolved from the
                                  // folder that holds the link, not from the working directory.
                                  fs::create_symlink("sub/real.txt", d.path() / "link.txt");
                                  return d.path() / "link.txt";
                                },
                                ReplaceOptions{.follow_link = true}, true,
                                [](const TempDir& d, const fs::path& target) {
                                  // The link itself has to survive; the new bytes and the kept
                                  // mode belong to the file behind it.
                                  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target)));
                                  EXPECT_EQ(read_file_bytes(d.path() / "sub/real.txt"),
                                            "new bytes");
                                  EXPECT_EQ(mode_of(d.path() / "sub/real.txt"), 0600U);
                                  // Looks in the real file's folder, where a temporary placed
                                  // beside that file would remain.
                                  EXPECT_EQ(entries(d.path() / "sub"),
                                            std::vector<std::string>{"real.txt"});
                                }},
                    ReplaceCase{"failed_rename_leaves_old_entry_and_no_temporary",
                                [](const TempDir& d) {
                                  // A regular file cannot be renamed over a directory, so making
                                  // the target a folder forces the failure; the file inside shows
                                  // that the old entry is intact.
                                  d.write("busy/keep.txt", "old");
                                  return d.path() / "busy";
                                },
                                {},
                                false,
                                [](const TempDir& d, const fs::path& target) {
                                  EXPECT_EQ(read_file_bytes(target / "keep.txt"), "old");
                                  EXPECT_EQ(entries(d.path()), std::vector<std::string>{"busy"});
                                }},
                    ReplaceCase{"missing_folder_fails",
                                [](const TempDir& d) { return d.path() / "none" / "a.txt"; },
                                {},
                                false,
                                [](const TempDir& d, const fs::path&) {
                                  // The missing parent is not created on the way to the failure,
                                  // so the folder stays empty.
                                  EXPECT_TRUE(entries(d.path()).empty());
                                }}));

}  // namespace file_replace_test
}  // namespace zor_core::files
