/*
 * Decides where the program's data lives and derives each file path from two folders, the data
 * folder and the vault. The environment is read through a lookup function, so a caller can supply
 * its own instead of the process's. The result is a value with both folders fixed, and the path
 * getters only join names to them. The database check reads the disk while the vault is being
 * chosen, and task_dir creates its folder when called.
 */
#include "infra/data_paths.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>

#include "infra/file_locations.h"
#include "util/text.h"

namespace tarn_agent::infra {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBadTaskId = "タスクIDが不正です: {}";
// The explicit length keeps the final zero byte: 15 visible characters plus the zero make 16.
// Built from the literal alone, the view would end before it and never equal the 16 bytes read.
constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};

// An environment folder counts only when it is absolute and valid UTF-8; a relative one would
// put the data wherever the program happens to start.
std::optional<fs::path> folder_from_env(const EnvLookup& env, const char* name) {
  const char* value = env(name);
  if (value == nullptr || !zor_core::text::is_valid_utf8(value)) return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

fs::path home_dir(const EnvLookup& env) {
  if (auto home = folder_from_env(env, "HOME")) return *home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
    fs::path path(entry->pw_dir);
    if (path.is_absolute()) return path;
  }
  // No home at all (a bare service account): a per-user folder under the temp folder.
  return fs::temp_directory_path() / ("tarn-agent-" + std::to_string(::getuid()));
}

fs::path data_dir_from(const EnvLookup& env) {
  // The first usable folder wins. With LOCALAPPDATA unset, XDG_DATA_HOME set to the relative
  // "data" and HOME to "/home/u", the base is "/home/u/.local/share".
  if (auto local = folder_from_env(env, "LOCALAPPDATA")) return *local / kAppIdentifier;
  if (auto xdg = folder_from_env(env, "XDG_DATA_HOME")) return *xdg / kAppIdentifier;
  return home_dir(env) / ".local" / "share" / kAppIdentifier;
}

bool holds_store_database(const fs::path& folder) {
  const fs::path db = folder / kStoreFileName;
  std::error_code ec;
  // The error-code form makes a missing or unreadable path count as "no database" without an
  // exception.
  if (!fs::is_regular_file(db, ec)) return false;
  std::ifstream in(db, std::ios::binary);
  std::array<char, 16> head{};
  // A file shorter than 16 bytes fails the read, so an empty zor.db does not qualify.
  if (!in.read(head.data(), head.size())) return false;
  return std::string_view(head.data(), head.size()) == kSqliteMagic;
}

}  // namespace

fs::path choose_vault_dir(const fs::path& working_vault, const fs::path& data_dir) {
  if (holds_store_database(working_vault)) return working_vault;
  return data_dir / kVaultFolderName;
}

DataPaths::DataPaths(fs::path data_dir, fs::path vault_dir)
    : data_dir_(std::move(data_dir)), vault_dir_(std::move(vault_dir)) {}

DataPaths DataPaths::from_environment(const fs::path& working_folder) {
  return from_environment(working_folder, [](const char* name) { return std::getenv(name); });
}

DataPaths DataPaths::from_environment(const fs::path& working_folder, const EnvLookup& env) {
  fs::path data = data_dir_from(env);
  // Joining an empty folder would give the relative path "vault", which depends on the current
  // folder.
  if (working_folder.empty()) return in(data);
  // For "/work/p", the vault is "/work/p/vault" if its zor.db passes the check, else the one in
  // the data folder. Must run before the data folder is moved into the result.
  fs::path vault = choose_vault_dir(working_folder / kVaultFolderName, data);
  return DataPaths(std::move(data), std::move(vault));
}

DataPaths DataPaths::in(const fs::path& data_dir) {
  return DataPaths(data_dir, data_dir / kVaultFolderName);
}

DataPaths DataPaths::with_vault(const fs::path& data_dir, const fs::path& vault) {
  return DataPaths(data_dir, vault);
}

fs::path DataPaths::standard_vault_dir() const { return data_dir_ / kVaultFolderName; }
// Compares the paths as written, without asking the file system, so two spellings of one folder
// count as different.
bool DataPaths::is_working_folder_vault() const { return vault_dir_ != standard_vault_dir(); }

fs::path DataPaths::store_db_path() const { return vault_dir_ / kStoreFileName; }
fs::path DataPaths::settings_json_path() const { return vault_dir_ / "settings.json"; }
fs::path DataPaths::global_skills_dir() const { return vault_dir_ / "skills"; }
fs::path DataPaths::global_agents_md_path() const { return vault_dir_ / "AGENTS.md"; }
fs::path DataPaths::help_db_path() const { return data_dir_ / "help.db"; }
fs::path DataPaths::log_path() const { return data_dir_ / "logs" / "zor.log"; }
fs::path DataPaths::runtime_root() const { return data_dir_ / "runtime"; }
fs::path DataPaths::webview_dir() const { return data_dir_ / "webview"; }

fs::path DataPaths::project_trust_path() const {
  return standard_vault_dir() / "project-settings-trust.json";
}
fs::path DataPaths::vault_trust_path() const {
  return standard_vault_dir() / "vault-settings-trust.json";
}
fs::path DataPaths::dotenv_trust_path() const { return standard_vault_dir() / "dotenv-trust.json"; }

zor_core::Result<fs::path, std::string> DataPaths::task_dir(std::string_view task_id) const {
  // A ULID consists of letters and digits, so an accepted id is one path component and cannot lead
  // out of the tasks folder.
  if (!is_ulid(task_id)) return fmt::format(fmt::runtime(kBadTaskId), task_id);
  const fs::path folder = data_dir_ / "tasks" / std::string(task_id);
  std::error_code ec;
  // An existing folder is no error, so repeated calls for one task give the same path.
  fs::create_directories(folder, ec);
  if (ec) return ec.message();
  return folder;
}

}  // namespace tarn_agent::infra
