// The global settings file and the logic of the record as a whole: loading with the provider
// normalised and the tool list reconciled with the built-in catalogue, saving, the agent's
// merge of a patch, laying a project's or task's overrides over base settings, and the checks
// of an MCP server list.
//
// settings.json is replaced whole and atomically (a temporary file in the same folder, synced,
// then renamed), so a failed save leaves the previous file intact. A file that does not read is
// set aside as settings.json.broken-<UTC time> and the defaults are used.
//
// Nothing here locks or keeps state but through the TrustRecord a caller hands in (what the
// user trusted, and what the last start-up load held back); serialising saves is the caller's
// (the settings lock). Thread-compatible; texts returned as errors are shown to users as they
// stand.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/skills.h"
#include "infra/data_paths.h"
#include "infra/settings/settings.h"
#include "util/result.h"

namespace tarn_agent::infra::settings {

class TrustRecord;

template <typename T>
using SettingsResult = zor_core::Result<T, std::string>;

enum class LoadMode {
  kSetAsideBroken,  // start-up: an unreadable file is moved aside, with a WARN
  kReadOnly,        // --clear-keyring: nothing is moved or logged
};

// The start-up load of paths.settings_json_path() (trust.paths()). Never fails: no file, an
// unreadable one or one that does not read give the default record. A file that does not read
// (bad JSON, bad UTF-8) is set aside at once; one that cannot be read at all (no permission, a
// folder, a pipe, a device, over the size cap) is left untouched, and the next save of the
// settings moves it aside as settings.json.broken-<UTC time> before it writes.
//
// A working-folder vault may come with a cloned repository, and its settings.json is the global
// settings: nothing narrows it. So each member that widens what the agent may do or where
// requests go is in force only with the value the user trusted (its fingerprint in the vault
// record of `trust`); otherwise it is taken from the standard defaults, with one WARN:
// base_url, exec_enabled (off), mcp_servers, runtime_paths, system_instruction, tools (custom
// tools left out, each built-in tool's approval as the catalogue has it) and work_roots (only
// folders inside the working folder). `trust` keeps what was put in their place, and whether
// the file could be read (LoadMemory). The vault's
// AGENTS.md and each of its skills are likewise not used until trusted (a skill file byte for
// byte as this program ships it is its own). A save writes a held-back member back as the file
// had it unless it was changed since the load; what a save writes and puts in force is trusted
// from then on.
Settings load_settings(TrustRecord& trust);
// The same on a given file, without the vault's holding back and without remembering anything.
Settings load_settings_from(const std::filesystem::path& file, LoadMode mode);

// What the window is shown of the settings file and the vault, as they are now.
struct SettingsLoadStatus {
  std::filesystem::path file;
  std::optional<std::string> unreadable;  // why the file cannot be read, until a save sets it aside
  // The members of a working-folder vault's files, as they are now, that trusting would bring
  // into force ("AGENTS.md" for that file, "skills/<path in the skills folder>" for a skill),
  // and the fingerprint of settings.json, AGENTS.md and the skill files as read.
  std::vector<std::string> held_back;
  std::optional<std::string> fingerprint;
  std::filesystem::path data_dir;  // the data folder and the vault in use
  std::filesystem::path vault;
  bool working_folder_vault = false;
};
SettingsLoadStatus settings_load_status(const DataPaths& paths);

// Trusts the working-folder vault's settings.json, AGENTS.md and skills as they are, member by
// member, when their fingerprint is `fingerprint` (the one settings_load_status gave the
// window); otherwise refuses with a text asking the user to look again. Applies from the next
// load on (the skills and AGENTS.md from the next turn).
SettingsResult<void> trust_vault_settings(TrustRecord& trust, std::string_view fingerprint);

// Whether the vault's AGENTS.md may go into the prompt: always outside a working-folder vault;
// there only while it is missing, empty or as the user trusted it. Reads the record as it is on
// disk (TrustRecord::read_file).
bool vault_agents_md_in_force(const DataPaths& paths);
// The skills of the vault's skills folder that may go into the prompt, in scan order: all of
// them outside a working-folder vault; there only those the user trusted as they are now, each
// with the trusted bytes as its checked_text, which use_skill gives instead of the file.
std::vector<zor_core::agent::SkillEntry> vault_skills_in_force(const DataPaths& paths);
// The user saved the vault's AGENTS.md from the settings screen: its content is the user's.
SettingsResult<void> trust_vault_agents_md(TrustRecord& trust);
// WARN when the vault's trust record cannot be written after a save.
inline constexpr std::string_view kVaultTrustNotSaved = "vault trust record not written";

// The print a trust record keeps of one member's value: the SHA-256 of the key and the value as
// the settings reader reads it.
std::string member_fingerprint(std::string_view key, const nlohmann::json& value);

// Writes a trust record (a JSON object) whole, readable by its owner only (0600).
SettingsResult<void> write_trust_file(const std::filesystem::path& file,
                                      const nlohmann::json& record);

// What a tool's or MCP server's `env` value is shown as wherever it may leave the settings
// (the diagnostic lines, what the agent reads).
inline constexpr std::string_view kMaskedValue = "***";
Settings with_env_values_masked(const Settings& settings);
// An `env` value still reading kMaskedValue in `next` (the agent wrote back what it was shown)
// takes the value of the same name of the same tool (by name) or server (by id) in `current`.
void keep_masked_env_values(Settings& next, const Settings& current);

// Lower-case hex SHA-256 of the bytes: how the trust records name a file or a value.
std::string sha256_hex(std::string_view bytes);

// Trimmed of Unicode white space; "" and "opencode" become "opencode_go".
std::string normalize_provider(std::string_view provider);

// Writes settings.json in the pretty form with mode 0600, and logs its path and size at DEBUG
// (nothing on standard error). A file the start-up load could not read is set aside first. A failed
// write gives "save_settings_to_disk write error: {e}". Into trust.paths().settings_json_path(); in
// a working-folder vault, held-back members are kept as load_settings says.
SettingsResult<void> save_settings_to_disk(TrustRecord& trust, const Settings& settings);
// The same into any file, with no vault trust kept.
SettingsResult<void> save_settings_to_file(const Settings& settings,
                                           const std::filesystem::path& file);

// The agent's edit: the patch's members put over the current record, read back ("invalid
// settings: {e}"). Not normalised and not checked here.
SettingsResult<Settings> merge_settings_json(const Settings& current, const nlohmann::json& patch);

// The 29 keys the record is written with.
SettingsResult<std::set<std::string>> settings_key_set(const Settings& settings);

// Overrides laid over base settings; root is the project root, or the task folder for a task's
// layer. Only the project layer narrows `exec_enabled` (AND) and `tools` (narrow_tools);
// `pre_use_hooks` are appended; `mcp_servers` merged by id with their working folders resolved
// inside the root; `work_roots` resolved inside the root.
SettingsResult<Settings> apply_settings_patch(const Settings& base, std::string_view root,
                                              const nlohmann::json& patch, bool is_task_scope);

// A project's tool list within the one below it (see apply_settings_patch).
std::vector<ToolDef> narrow_tools(const std::vector<ToolDef>& below,
                                  const std::vector<ToolDef>& override_tools);

// The canonical path of `path` (relative to the canonical root, or absolute), which must exist
// and lie inside the root (the root itself included).
SettingsResult<std::filesystem::path> resolve_in_project(const std::filesystem::path& root,
                                                         std::string_view path);

// Each server's checks (mcp/mcp_config.h) in order, then "MCP server ID '{id}' is duplicated".
SettingsResult<void> validate_mcp_servers(const std::vector<McpServerConfig>& servers);

// Replaces the file's content atomically (zor_core::files::write_file_atomically: a temporary
// file beside it, written, synced and renamed over it, mode kept). The error is the system's text.
SettingsResult<void> replace_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace tarn_agent::infra::settings
