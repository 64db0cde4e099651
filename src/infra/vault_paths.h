// Where the vault is (the folder with the settings file, the store database, the global skills
// and AGENTS.md, and the store's plain-file mirror), and the store database inside it.
//
// The vault is the relative folder "vault" of the working folder when that folder already holds
// this system's database (vault/zor.db, an SQLite file); otherwise it is "vault" inside the data
// folder. A folder merely named vault (a user's own notes vault, say) is never taken over.
// The choice is made once per process, at the first call, and kept. Nothing is created here.
// Thread-safe.
#pragma once

#include <filesystem>

namespace tarn_agent::infra {

inline constexpr const char* kVaultFolderName = "vault";
inline constexpr const char* kStoreFileName = "zor.db";

// The choice itself, without the cache: working_vault is the candidate in the working folder.
std::filesystem::path choose_vault_dir(const std::filesystem::path& working_vault,
                                       const std::filesystem::path& data_dir);

std::filesystem::path vault_dir();
// vault_dir() / "zor.db".
std::filesystem::path store_db_path();

// The vault inside the data folder, whichever vault is in use.
std::filesystem::path standard_vault_dir();
// The vault in use is the working folder's (a folder a repository may bring), not the standard
// one; its settings are then trusted only as the user accepted them (settings_file.h).
bool is_working_folder_vault();
// The records of what the user trusted, always in the standard vault (never in a vault of the
// working folder): the accepted members of project settings files, and the SHA-256 of each
// working-folder vault's settings.json the user accepted.
std::filesystem::path project_trust_path();
std::filesystem::path vault_trust_path();

}  // namespace tarn_agent::infra
