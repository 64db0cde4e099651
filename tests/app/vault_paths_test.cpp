/*
 * Checks that a working folder's vault is chosen over the data folder's only when its zor.db looks
 * like an SQLite file.
 */
#include "infra/vault_paths.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tarn_agent::infra {
namespace vault_paths_test {

using zor_test::TempDir;

TEST(VaultDir, WorkingFolderVaultIsTakenOnlyWhenItHoldsTheStoreDatabase) {
  TempDir dir;
  const auto data = dir.path() / "data";
  const auto vault = dir.path() / "vault";
  struct Case {
    const char* name;
    void (*prepare)(const TempDir&);
    bool working;
  };
  // The explicit length 19 keeps the embedded NUL: 15 characters, the NUL and three dots. Built
  // from the bare literal, the string would end after 15 and lack the full 16-byte SQLite header.
  const Case cases[] = {
      {"no vault entry", [](const TempDir&) {}, false},
      {"a notes folder named vault", [](const TempDir& d) { d.write("vault/note.md", "# x"); },
       false},
      {"a plain file named vault", [](const TempDir& d) { d.write("vault", "text"); }, false},
      {"zor.db that is not a database",
       [](const TempDir& d) { d.write("vault/zor.db", "not sqlite at all"); }, false},
      {"this system's database",
       [](const TempDir& d) { d.write("vault/zor.db", std::string("SQLite format 3\0...", 19)); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's entry; the plain file named vault would otherwise stand where the
    // next case needs a folder.
    std::filesystem::remove_all(vault);
    c.prepare(dir);
    EXPECT_EQ(choose_vault_dir(vault, data), c.working ? vault : data / "vault");
  }
}

TEST(VaultDir, StoreDatabaseIsInsideTheVault) {
  EXPECT_EQ(store_db_path(), vault_dir() / "zor.db");
  EXPECT_EQ(vault_dir(), vault_dir());
}

}  // namespace vault_paths_test
}  // namespace tarn_agent::infra
