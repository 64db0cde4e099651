/*
 * Picks the vault folder by looking for a real SQLite file in the working folder's candidate, then
 * derives the database and trust-record paths from that choice or from the data folder.
 */
#include "infra/vault_paths.h"

#include <array>
#include <fstream>

#include "infra/data_dir.h"

namespace tarn_agent::infra {
namespace {

namespace fs = std::filesystem;

// The explicit length keeps the terminating zero byte, which is part of the 16-byte header.
constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};

bool holds_store_database(const fs::path& folder) {
  const fs::path db = folder / kStoreFileName;
  std::error_code ec;
  if (!fs::is_regular_file(db, ec)) return false;
  std::ifstream in(db, std::ios::binary);
  std::array<char, 16> head{};
  // A file shorter than 16 bytes fails here and does not count as a database.
  if (!in.read(head.data(), head.size())) return false;
  return std::string_view(head.data(), head.size()) == kSqliteMagic;
}

}  // namespace

fs::path choose_vault_dir(const fs::path& working_vault, const fs::path& data_dir) {
  if (holds_store_database(working_vault)) return working_vault;
  return data_dir / kVaultFolderName;
}

fs::path vault_dir() {
  // A working-folder choice is kept as a relative path, so the process must not change its working
  // folder afterwards.
  static const fs::path chosen = choose_vault_dir(kVaultFolderName, app_data_dir());
  return chosen;
}

fs::path store_db_path() { return vault_dir() / kStoreFileName; }

fs::path standard_vault_dir() { return app_data_dir() / kVaultFolderName; }

bool is_working_folder_vault() { return vault_dir() != standard_vault_dir(); }

fs::path project_trust_path() { return standard_vault_dir() / "project-settings-trust.json"; }

fs::path vault_trust_path() { return standard_vault_dir() / "vault-settings-trust.json"; }

}  // namespace tarn_agent::infra
