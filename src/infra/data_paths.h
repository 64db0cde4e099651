// Where the program keeps its files: one value, decided once at start-up by from_environment and
// handed by reference to whatever reads or writes them. Nothing here reads the environment after
// that; tests and tools build a value over a folder of their own with in().
//
// The data folder is `ai.tarnagent.desktop` inside the first absolute, valid UTF-8 folder among
// LOCALAPPDATA, XDG_DATA_HOME and ~/.local/share; it never falls back to the current folder.
// The vault (settings.json, the store database, the global skills and AGENTS.md, the store's
// plain-file mirror) is the folder "vault" of the working folder when that folder already holds
// this system's database (vault/zor.db, an SQLite file); otherwise it is "vault" inside the data
// folder. A folder merely named vault (a user's own notes vault, say) is never taken over.
// Only task_dir creates anything. Immutable, so thread-safe.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tarn_agent::infra {

inline constexpr const char* kAppIdentifier = "ai.tarnagent.desktop";
inline constexpr const char* kVaultFolderName = "vault";
inline constexpr const char* kStoreFileName = "zor.db";

// One environment variable's value, null when it is not set (std::getenv's contract).
using EnvLookup = std::function<const char*(const char* name)>;

class DataPaths {
 public:
  // The rules above over the process environment (or `env`); `working_folder` is where the
  // program started (empty: no working-folder vault). Looks at the working folder's vault/zor.db.
  static DataPaths from_environment(const std::filesystem::path& working_folder);
  static DataPaths from_environment(const std::filesystem::path& working_folder,
                                    const EnvLookup& env);
  // `data_dir` itself as the data folder, with the standard vault inside it.
  static DataPaths in(const std::filesystem::path& data_dir);
  // A data folder and a vault of the working folder (a vault other than the standard one).
  static DataPaths with_vault(const std::filesystem::path& data_dir,
                              const std::filesystem::path& vault);

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& vault_dir() const { return vault_dir_; }
  // The vault inside the data folder, whichever vault is in use.
  std::filesystem::path standard_vault_dir() const;
  // The vault in use is the working folder's (a folder a repository may bring), not the standard
  // one; its settings are then trusted only as the user accepted them (settings_file.h).
  bool is_working_folder_vault() const;

  std::filesystem::path store_db_path() const;          // <vault>/zor.db
  std::filesystem::path settings_json_path() const;     // <vault>/settings.json
  std::filesystem::path global_skills_dir() const;      // <vault>/skills
  std::filesystem::path global_agents_md_path() const;  // <vault>/AGENTS.md
  std::filesystem::path help_db_path() const;           // <data folder>/help.db
  std::filesystem::path log_path() const;               // <data folder>/logs/zor.log
  std::filesystem::path runtime_root() const;           // <data folder>/runtime
  std::filesystem::path webview_dir() const;            // <data folder>/webview
  // The records of what the user trusted, always in the standard vault (never in a vault of the
  // working folder): the accepted members of project settings files, the accepted members of
  // each working-folder vault's files, and the SHA-256 of each `.env` the user trusted.
  std::filesystem::path project_trust_path() const;
  std::filesystem::path vault_trust_path() const;
  std::filesystem::path dotenv_trust_path() const;

  // <data folder>/tasks/<id>, created with its parents. An id that is no ULID (it comes from
  // command arguments) fails with "タスクIDが不正です: {id}" before any path is made; a creation
  // failure gives the system's error text.
  zor_core::Result<std::filesystem::path, std::string> task_dir(std::string_view task_id) const;

 private:
  DataPaths(std::filesystem::path data_dir, std::filesystem::path vault_dir);

  std::filesystem::path data_dir_;
  std::filesystem::path vault_dir_;
};

// The vault choice alone: `working_vault` when it holds this system's database, else the
// standard vault of `data_dir`.
std::filesystem::path choose_vault_dir(const std::filesystem::path& working_vault,
                                       const std::filesystem::path& data_dir);

}  // namespace tarn_agent::infra
