// The power-cut model the crash tests rely on: it must lose what a real disk may lose, or a
// missing sync would go unseen.
#include "power_cut.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "support/temp_dir.h"
#include "util/file_replace.h"

namespace zor_test {
namespace {

namespace fs = std::filesystem;

// Creates the file if needed, but never syncs its folder, so a new name stays unknown to the
// modelled disk until sync_folder runs.
void append(const fs::path& path, std::string_view bytes, bool sync) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  if (sync) {
    // Resolves to the fsync defined in power_cut.cpp, which makes the kernel call and then tells
    // the model.
    ASSERT_EQ(::fsync(fd), 0);
  }
  ::close(fd);
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fsync(fd), 0);
  ::close(fd);
}

// The file's bytes on the disk after the cut; nullopt when it is not there.
std::optional<std::string> after_cut(const fs::path& image, const std::string& name) {
  // Keeps a missing file (nullopt) apart from one that is there but was never synced (an empty
  // string).
  if (!fs::exists(image / name)) return std::nullopt;
  return read_file_bytes(image / name);
}

struct ModelCase {
  const char* name;
  std::function<void(const fs::path& root)> run;
  std::optional<std::string> want;  // "f" after the cut
};
// gtest finds this by name and prints the case's name in place of the struct's raw bytes.
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class PowerCutModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(PowerCutModel, KeepsOnlyWhatWasSynced) {
  TempDir dir;
  const fs::path root = dir.path() / "root";
  fs::create_directories(root);
  append(root / "f", "old", true);
  // The model takes "old" as on the disk from the start. The images go beside the root and not
  // into it, or a later sync of the root would record them as its content.
  PowerCut cut(root, dir.path() / "images");
  GetParam().run(root);
  // An explicit image is needed because cases without any sync write none of their own.
  EXPECT_EQ(after_cut(cut.image_now(), "f"), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PowerCutModel,
    ::testing::Values(ModelCase{"AppendNotSynced",
                                [](const fs::path& r) { append(r / "f", "+new", false); }, "old"},
                      ModelCase{"AppendSynced",
                                [](const fs::path& r) { append(r / "f", "+new", true); },
                                "old+new"},
                      ModelCase{"NewFileSyncedInAFolderNeverSynced",
                                [](const fs::path& r) {
                                  // Removing and creating again gives "f" a new inode. The
                                  // folder's last synced entry still leads to the old one, so
                                  // syncing the new bytes alone doesn't bring them into the image.
                                  fs::remove(r / "f");
                                  append(r / "f", "new", true);
                                },
                                "old"},
                      ModelCase{"NewFileWithItsFolderSyncedButNotItself",
                                [](const fs::path& r) {
                                  fs::remove(r / "f");
                                  append(r / "f", "new", false);
                                  // Here the name reaches the disk but the bytes don't: "f" is
                                  // there and empty.
                                  sync_folder(r);
                                },
                                ""},
                      ModelCase{"RemovalWithoutAFolderSync",
                                [](const fs::path& r) { fs::remove(r / "f"); }, "old"},
                      ModelCase{"RemovalWithAFolderSync",
                                [](const fs::path& r) {
                                  fs::remove(r / "f");
                                  sync_folder(r);
                                },
                                std::nullopt},
                      ModelCase{"RenameWithoutAFolderSync",
                                [](const fs::path& r) {
                                  // The bytes of "g" are synced, but neither its name nor the
                                  // rename is, so "f" still leads to the old file.
                                  append(r / "g", "new", true);
                                  fs::rename(r / "g", r / "f");
                                },
                                "old"},
                      ModelCase{"AtomicReplace",
                                [](const fs::path& r) {
                                  // Gives "new" only if both the new file's bytes and the folder's
                                  // changed entry were synced.
                                  ASSERT_TRUE(
                                      zor_core::files::write_file_atomically(r / "f", "new"));
                                },
                                "new"}),
    [](const auto& info) { return std::string(info.param.name); });

// Plain SQLite in WAL mode, as the store runs it: only a synced commit is on the disk.
TEST(PowerCutModelSqlite, WalCommitsSurviveTheCutOnlyWithFullSync) {
  for (const char* mode : {"NORMAL", "FULL"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const fs::path root = dir.path() / "root";
    fs::create_directories(root);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root / "t.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(x)", nullptr, nullptr, nullptr),
        SQLITE_OK);
    // Closing the last connection moves the WAL into t.db, so the empty table is in the file
    // before the model starts.
    ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
    std::optional<PowerCut> cut(std::in_place, root, dir.path() / "images");
    ASSERT_EQ(sqlite3_open((root / "t.db").c_str(), &db), SQLITE_OK);
    const std::string pragma = std::string("PRAGMA synchronous=") + mode;
    ASSERT_EQ(sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Each insert commits by itself. Fifty of them stay well below SQLite's default checkpoint at
    // 1000 WAL pages, which would sync in NORMAL mode too.
    for (int i = 0; i < 50; ++i) {
      ASSERT_EQ(sqlite3_exec(db, "INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // Taken while the database is open, since closing it would checkpoint and sync the commits.
    const fs::path image = cut->image_now();
    // Ends the recording before the close and frees the single model slot for the next mode.
    cut.reset();
    sqlite3_close(db);

    ASSERT_EQ(sqlite3_open((image / "t.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    // FULL syncs the WAL at each commit, so opening the image recovers all 50 rows; NORMAL leaves
    // that to a checkpoint, so none are there.
    EXPECT_EQ(sqlite3_column_int(count, 0), std::string_view(mode) == "FULL" ? 50 : 0);
    sqlite3_finalize(count);
    sqlite3_close(db);
  }
}

}  // namespace
}  // namespace zor_test
