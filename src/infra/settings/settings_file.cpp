#include "infra/settings/settings_file.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <system_error>

#include "agent/skills.h"
#include "agent/tool_table.h"
#include "infra/data_paths.h"
#include "infra/file_locations.h"
#include "infra/help/embedded_files.h"
#include "infra/mcp/mcp_config.h"
#include "infra/settings/settings_codec.h"
#include "infra/settings/trust_record.h"
#include "tools/registry.h"
#include "util/file_read.h"
#include "util/file_replace.h"
#include "util/json/text_reader.h"
#include "util/json_write.h"
#include "util/log.h"
#include "util/text.h"

namespace tarn_agent::infra::settings {

namespace fs = std::filesystem;
namespace log = zor_core::log;

namespace {

constexpr std::string_view kTarget = "tarn_agent::infra::settings";
constexpr std::string_view kWriteError = "save_settings_to_disk write error: {}";
constexpr std::string_view kPatchNotObject = "settings must be a JSON object";
constexpr std::string_view kCurrentNotObject = "current settings must be a JSON object";
constexpr std::string_view kInvalidSettings = "invalid settings: {}";
constexpr std::string_view kNotSerialisedObject = "settings must serialize to an object";
constexpr std::string_view kUnknownLocalKey = "不明またはローカル設定不可のキーです: {}";
constexpr std::string_view kBadLocalSettings = "ローカル設定が不正です: {}";
constexpr std::string_view kUnresolvable = "プロジェクト内パスを解決できません（{}）: {}";
constexpr std::string_view kOutsideProject = "プロジェクト外のパスは指定できません: {}";
constexpr std::string_view kDuplicateServer = "MCP server ID '{}' is duplicated";
constexpr std::string_view kVaultChanged =
    "vault の設定が表示した後に変更されたため、信頼しませんでした。表示し直した内容を確かめてから、"
    "もう一度信頼してください。";

void reconcile_tools(std::vector<ToolDef>& tools) {
  if (tools.empty()) return;
  const auto catalogue = zor_core::agent::builtin_tool_catalogue();
  std::set<std::string> builtin;
  for (const auto& row : catalogue) builtin.insert(row.name);
  std::erase_if(tools,
                [&](const ToolDef& tool) { return !tool.path && !builtin.contains(tool.name); });
  std::set<std::string> present;
  for (const ToolDef& tool : tools) present.insert(tool.name);
  for (const auto& row : catalogue) {
    if (present.contains(row.name)) continue;
    ToolDef added;
    added.name = row.name;
    added.description = row.description;
    added.skip_approval = row.default_skip_approval;
    tools.push_back(std::move(added));
  }
}

std::string utc_stamp() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return fmt::format("{:%Y%m%dT%H%M%SZ}", now);
}

void set_aside(const fs::path& file, std::string_view reason) {
  fs::path aside = file;
  aside += ".broken-" + utc_stamp();
  std::error_code ec;
  fs::rename(file, aside, ec);
  if (ec) {
    log::warn(kTarget, "settings file does not read; defaults are used",
              {log::text("path", file.string()), log::text("error", reason),
               log::text("set_aside_error", ec.message())});
    return;
  }
  log::warn(kTarget, "settings file does not read; set aside and defaults are used",
            {log::text("path", file.string()), log::text("moved_to", aside.string()),
             log::text("error", reason)});
}

bool inside(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    // A trailing separator shows as one empty component.
    if (r->empty()) continue;
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

std::string member_fingerprint(std::string_view key, const nlohmann::json& value) {
  // Read the way the settings reader reads it, so forms that mean the same (a missing optional
  // member, null) give the same print.
  nlohmann::json normal = value;
  nlohmann::json object = nlohmann::json::object();
  object[std::string(key)] = value;
  if (auto read = settings_from_value(std::move(object))) {
    nlohmann::json written = settings_to_value(*read);
    if (auto it = written.find(key); it != written.end()) normal = std::move(*it);
  }
  return sha256_hex(std::string(key) + "=" + normal.dump());
}

SettingsResult<void> write_trust_file(const fs::path& file, const nlohmann::json& record) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return ec.message();
  // Created 0600 first: the replacement keeps the mode of the file it replaces.
  if (const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) {
    ::close(fd);
  }
  TRY_VOID(replace_file(file, zor_core::json::write_pretty(record)));
  ::chmod(file.c_str(), 0600);
  return {};
}

namespace {

std::string vault_key(const DataPaths& paths) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(fs::absolute(paths.vault_dir(), ec), ec);
  return canonical.string();
}

// The vault's entry of the record: member -> fingerprint. An older entry (a string, the SHA-256
// of a whole file) names no member and so trusts none.
nlohmann::json vault_entry_of(const nlohmann::json& record, const DataPaths& paths) {
  auto it = record.find(vault_key(paths));
  if (it == record.end() || !it->is_object()) return nlohmann::json::object();
  return *it;
}

nlohmann::json vault_trust_entry(const DataPaths& paths) {
  return vault_entry_of(TrustRecord::read_file(paths, TrustKind::kVault), paths);
}

bool entry_trusts(const nlohmann::json& entry, std::string_view key, const std::string& print) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() && *it == print;
}

// Changes the vault's entry as fn(entry) does, in one read-change-write of the record.
SettingsResult<void> update_vault_trust_entry(TrustRecord& trust,
                                              const std::function<void(nlohmann::json&)>& fn) {
  return trust.update(TrustKind::kVault, [&](nlohmann::json& record) -> SettingsResult<void> {
    nlohmann::json entry = vault_entry_of(record, trust.paths());
    fn(entry);
    record[vault_key(trust.paths())] = std::move(entry);
    return {};
  });
}

// The members of the global settings that widen what the agent may do or where requests (and
// the API key) go. The settings of a working-folder vault are the global settings, so nothing
// narrows them: until the user trusts a value, the member is taken from the standard defaults.
constexpr std::array<std::string_view, 7> kVaultGatedMembers = {
    "base_url",           "exec_enabled", "mcp_servers", "runtime_paths",
    "system_instruction", "tools",        "work_roots"};
constexpr std::string_view kAgentsMdMember = "AGENTS.md";
// A skill is named by "skills/" and its file's path inside the vault's skills folder.
constexpr std::string_view kSkillMemberPrefix = "skills/";

bool builtin_skips_approval(std::string_view name) {
  for (const auto& row : zor_core::agent::builtin_tool_catalogue()) {
    if (row.name == name) return row.default_skip_approval;
  }
  return false;
}

// The member of `s` as an untrusted vault may have it. Work roots are kept only inside the
// working folder (the vault's parent), in canonical form, so a link there cannot widen them.
void substitute_member(Settings& s, std::string_view key, const fs::path& vault) {
  const Settings defaults = default_settings();
  if (key == "base_url") {
    s.base_url = defaults.base_url;
  } else if (key == "exec_enabled") {
    s.exec_enabled = defaults.exec_enabled;
  } else if (key == "mcp_servers") {
    s.mcp_servers = defaults.mcp_servers;
  } else if (key == "runtime_paths") {
    s.runtime_paths = defaults.runtime_paths;
  } else if (key == "system_instruction") {
    s.system_instruction = defaults.system_instruction;
  } else if (key == "tools") {
    std::erase_if(s.tools, [](const ToolDef& tool) { return tool.path.has_value(); });
    for (ToolDef& tool : s.tools) {
      tool.skip_approval = tool.skip_approval && builtin_skips_approval(tool.name);
    }
  } else if (key == "work_roots") {
    std::error_code ec;
    const fs::path working = fs::weakly_canonical(fs::absolute(vault, ec), ec).parent_path();
    std::vector<std::string> kept;
    for (const std::string& root : s.work_roots) {
      std::error_code root_ec;
      const fs::path canonical = fs::canonical(fs::path(root), root_ec);
      if (!root_ec && inside(working, canonical)) kept.push_back(canonical.string());
    }
    s.work_roots = std::move(kept);
  }
}

nlohmann::json member_value(const Settings& s, std::string_view key) {
  nlohmann::json value = settings_to_value(s);
  auto it = value.find(key);
  return it == value.end() ? nlohmann::json() : std::move(*it);
}

// The vault's AGENTS.md as it is now; "" when missing or unreadable.
std::string agents_md_bytes(const DataPaths& paths) {
  auto bytes = zor_core::files::read_small_file(paths.global_agents_md_path());
  return bytes ? std::move(*bytes) : std::string();
}

std::optional<std::string> agents_md_print(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  return member_fingerprint(kAgentsMdMember, nlohmann::json(sha256_hex(bytes)));
}

std::optional<std::string> agents_md_print(const DataPaths& paths) {
  return agents_md_print(agents_md_bytes(paths));
}

// One skill of the vault's skills folder as it is now. Trust keeps the print of the file's
// bytes, and the skill in force carries those very bytes for use_skill.
struct VaultSkill {
  zor_core::agent::SkillEntry entry;
  std::string member;
  std::optional<std::string> bytes;  // as read for the print; none when the file does not read
  std::optional<std::string> print;
  bool built_in = false;  // a skill file this program ships, byte for byte
};

// In the order the skill scan finds them.
std::vector<VaultSkill> vault_skills(const DataPaths& paths) {
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(fs::absolute(paths.global_skills_dir(), ec), ec);
  std::vector<VaultSkill> skills;
  for (zor_core::agent::SkillEntry& entry :
       zor_core::agent::discover_skills(paths.global_skills_dir())) {
    VaultSkill skill;
    skill.member = std::string(kSkillMemberPrefix) +
                   zor_core::text::lossy_utf8(entry.path.lexically_relative(folder).native());
    if (auto bytes = zor_core::files::read_small_file(entry.path)) {
      skill.print = member_fingerprint(skill.member, nlohmann::json(sha256_hex(*bytes)));
      skill.built_in = std::ranges::any_of(help::builtin_skill_files(),
                                           [&](const auto& file) { return *bytes == file.bytes; });
      skill.bytes = std::move(*bytes);
    }
    skill.entry = std::move(entry);
    skills.push_back(std::move(skill));
  }
  return skills;
}

bool skill_trusted(const nlohmann::json& entry, const VaultSkill& skill) {
  return skill.built_in || (skill.print && entry_trusts(entry, skill.member, *skill.print));
}

std::vector<std::string> untrusted_skill_members(const nlohmann::json& entry,
                                                 const std::vector<VaultSkill>& skills) {
  std::vector<std::string> members;
  for (const VaultSkill& skill : skills) {
    if (!skill_trusted(entry, skill)) members.push_back(skill.member);
  }
  std::sort(members.begin(), members.end());
  return members;
}

// What the user is shown before trusting: the file's bytes, AGENTS.md's and every skill file's,
// in one print.
std::string vault_print(std::string_view settings_bytes, std::string_view agents_bytes,
                        const std::vector<VaultSkill>& skills) {
  std::vector<std::string> lines;
  for (const VaultSkill& skill : skills) {
    lines.push_back(skill.member + "=" + skill.print.value_or(""));
  }
  std::sort(lines.begin(), lines.end());
  std::string text = sha256_hex(settings_bytes) + "\n" + sha256_hex(agents_bytes);
  for (const std::string& line : lines) text += "\n" + line;
  return sha256_hex(text);
}

// Leaves out of a working-folder vault's settings every gated member whose value the user has
// not trusted; the file's own values are kept aside in `held` so a save writes them back
// unchanged. The names of everything held back (members, AGENTS.md, skills), in that order.
std::vector<std::string> hold_back_quietly(Settings& settings, const nlohmann::json& file_value,
                                           LoadMemory& held, const DataPaths& paths) {
  std::vector<std::string> names;
  const nlohmann::json entry = vault_trust_entry(paths);
  for (std::string_view key : kVaultGatedMembers) {
    Settings substituted = settings;
    substitute_member(substituted, key, paths.vault_dir());
    nlohmann::json in_memory = member_value(substituted, key);
    if (in_memory == member_value(settings, key)) continue;  // nothing it could widen
    auto file_member = file_value.find(key);
    const nlohmann::json value = file_member == file_value.end() ? nlohmann::json() : *file_member;
    if (entry_trusts(entry, key, member_fingerprint(key, value))) continue;
    settings = std::move(substituted);
    held.held_values[std::string(key)] = value;
    held.substitutes[std::string(key)] = std::move(in_memory);
    names.emplace_back(key);
  }
  if (auto print = agents_md_print(paths); print && !entry_trusts(entry, kAgentsMdMember, *print)) {
    names.emplace_back(kAgentsMdMember);
  }
  for (std::string& member : untrusted_skill_members(entry, vault_skills(paths))) {
    names.push_back(std::move(member));
  }
  return names;
}

void hold_back(Settings& settings, const nlohmann::json& file_value, LoadMemory& held,
               const DataPaths& paths) {
  const std::vector<std::string> names = hold_back_quietly(settings, file_value, held, paths);
  if (names.empty()) return;
  std::string keys;
  for (const std::string& key : names) keys += (keys.empty() ? "" : ", ") + key;
  log::warn(kTarget,
            "the vault of the working folder is in use and its settings are not trusted; members "
            "that widen what the agent may do, start programs or redirect requests, and the "
            "vault's AGENTS.md and skills, are left out until the user trusts them",
            {log::text("vault", paths.vault_dir().string()), log::text("keys", keys)});
}

struct FileLoad {
  Settings settings;
  std::string bytes;
  std::optional<std::string> unreadable;
  nlohmann::json value;  // the file's JSON object, when it read
};

FileLoad load_file(const fs::path& file, LoadMode mode) {
  FileLoad out{default_settings(), {}, std::nullopt, nlohmann::json::object()};
  // Non-blocking, a regular file, capped: a folder, a pipe or /dev/zero in its place is an
  // unreadable file, never a wait or an abort.
  auto bytes = zor_core::files::read_small_file(file);
  if (!bytes) {
    if (bytes.error().kind != zor_core::files::ReadError::Kind::kMissing) {
      out.unreadable = bytes.error().display();
      if (mode == LoadMode::kSetAsideBroken) {
        log::warn(kTarget,
                  "settings file cannot be read; defaults are used and the file is left as it "
                  "is until the settings are saved",
                  {log::text("path", file.string()), log::text("error", *out.unreadable)});
      }
    }
  } else if (!zor_core::text::is_valid_utf8(*bytes)) {
    if (mode == LoadMode::kSetAsideBroken) set_aside(file, "not valid UTF-8");
  } else if (auto read = settings_from_text(*bytes)) {
    out.settings = std::move(read).value();
    out.bytes = std::move(*bytes);
    if (auto value = zor_core::json::parse_value(out.bytes); value && value->is_object()) {
      out.value = std::move(*value);
    }
  } else if (mode == LoadMode::kSetAsideBroken) {
    set_aside(file, read.error().display());
  }
  out.settings.provider = normalize_provider(out.settings.provider);
  reconcile_tools(out.settings.tools);
  return out;
}

}  // namespace

Settings with_env_values_masked(const Settings& settings) {
  Settings shown = settings;
  for (ToolDef& tool : shown.tools) {
    for (auto& [name, value] : tool.env) value = std::string(kMaskedValue);
  }
  for (McpServerConfig& server : shown.mcp_servers) {
    for (auto& [name, value] : server.env) value = std::string(kMaskedValue);
  }
  return shown;
}

void keep_masked_env_values(Settings& next, const Settings& current) {
  const auto restore = [](auto& env, const auto& old_env) {
    for (auto& [name, value] : env) {
      if (value != kMaskedValue) continue;
      if (auto old = old_env.find(name); old != old_env.end()) value = old->second;
    }
  };
  for (ToolDef& tool : next.tools) {
    for (const ToolDef& old : current.tools) {
      if (old.name == tool.name) restore(tool.env, old.env);
    }
  }
  for (McpServerConfig& server : next.mcp_servers) {
    for (const McpServerConfig& old : current.mcp_servers) {
      if (old.id == server.id) restore(server.env, old.env);
    }
  }
}

Settings load_settings(TrustRecord& trust) {
  const DataPaths& paths = trust.paths();
  FileLoad loaded = load_file(paths.settings_json_path(), LoadMode::kSetAsideBroken);
  trust.with_load_memory([&](LoadMemory& held) {
    held = LoadMemory{paths.settings_json_path(), loaded.unreadable};
    if (paths.is_working_folder_vault()) hold_back(loaded.settings, loaded.value, held, paths);
  });
  return std::move(loaded.settings);
}

Settings load_settings_from(const fs::path& file, LoadMode mode) {
  return load_file(file, mode).settings;
}

SettingsLoadStatus settings_load_status(const DataPaths& paths) {
  SettingsLoadStatus status;
  status.file = paths.settings_json_path();
  status.data_dir = paths.data_dir();
  status.vault = paths.vault_dir();
  status.working_folder_vault = paths.is_working_folder_vault();
  // As the file is now: what could not be read stays so until a save sets it aside.
  FileLoad current = load_file(status.file, LoadMode::kReadOnly);
  status.unreadable = current.unreadable;
  if (!status.working_folder_vault || current.unreadable) return status;
  // What trusting would take now: the file as it is, not as the start found it.
  LoadMemory scratch;
  status.held_back = hold_back_quietly(current.settings, current.value, scratch, paths);
  status.fingerprint = vault_print(current.bytes, agents_md_bytes(paths), vault_skills(paths));
  return status;
}

SettingsResult<void> trust_vault_settings(TrustRecord& trust, std::string_view fingerprint) {
  const DataPaths& paths = trust.paths();
  auto bytes = zor_core::files::read_small_file(paths.settings_json_path());
  std::string text;
  if (bytes) {
    text = std::move(*bytes);
  } else if (bytes.error().kind != zor_core::files::ReadError::Kind::kMissing) {
    return bytes.error().display();
  }
  // Read once: what is trusted is what the print was taken of.
  const std::string agents = agents_md_bytes(paths);
  const std::vector<VaultSkill> skills = vault_skills(paths);
  if (vault_print(text, agents, skills) != fingerprint) return std::string(kVaultChanged);
  nlohmann::json trusted = nlohmann::json::object();
  if (auto value = zor_core::json::parse_value(text); value && value->is_object()) {
    for (std::string_view key : kVaultGatedMembers) {
      if (auto it = value->find(key); it != value->end()) {
        trusted[std::string(key)] = member_fingerprint(key, *it);
      }
    }
  }
  if (auto print = agents_md_print(agents)) trusted[std::string(kAgentsMdMember)] = *print;
  for (const VaultSkill& skill : skills) {
    if (skill.print) trusted[skill.member] = *skill.print;
  }
  return update_vault_trust_entry(trust,
                                  [&](nlohmann::json& entry) { entry = std::move(trusted); });
}

bool vault_agents_md_in_force(const DataPaths& paths) {
  if (!paths.is_working_folder_vault()) return true;
  auto print = agents_md_print(paths);
  if (!print) return true;
  return entry_trusts(vault_trust_entry(paths), kAgentsMdMember, *print);
}

std::vector<zor_core::agent::SkillEntry> vault_skills_in_force(const DataPaths& paths) {
  if (!paths.is_working_folder_vault()) {
    return zor_core::agent::discover_skills(paths.global_skills_dir());
  }
  std::vector<VaultSkill> skills = vault_skills(paths);
  const nlohmann::json entry = vault_trust_entry(paths);
  std::vector<zor_core::agent::SkillEntry> kept;
  for (VaultSkill& skill : skills) {
    if (!skill_trusted(entry, skill) || !skill.bytes) continue;
    // The listing comes from the scan's own read: a file rewritten in between names another
    // skill than the bytes trusted, and is left out.
    auto parsed = zor_core::agent::parse_skill_frontmatter(*skill.bytes);
    if (!parsed || parsed->name != skill.entry.name) continue;
    skill.entry.description = std::move(parsed->description);
    skill.entry.checked_text = std::move(skill.bytes);
    kept.push_back(std::move(skill.entry));
  }
  return kept;
}

SettingsResult<void> trust_vault_agents_md(TrustRecord& trust) {
  const DataPaths& paths = trust.paths();
  if (!paths.is_working_folder_vault()) return {};
  auto print = agents_md_print(paths);
  return update_vault_trust_entry(trust, [&](nlohmann::json& entry) {
    if (print) {
      entry[std::string(kAgentsMdMember)] = *print;
    } else {
      entry.erase(std::string(kAgentsMdMember));
    }
  });
}

std::string normalize_provider(std::string_view provider) {
  const std::string_view trimmed = zor_core::text::trim(provider);
  if (trimmed.empty() || trimmed == "opencode") return "opencode_go";
  return std::string(trimmed);
}

SettingsResult<void> replace_file(const fs::path& file, std::string_view bytes) {
  auto written = zor_core::files::write_file_atomically(file, bytes);
  if (!written) return written.error().message();
  return {};
}

namespace {

// The settings file the load could not read is the user's: kept aside, never overwritten.
SettingsResult<void> set_aside_unreadable(const fs::path& file) {
  fs::path aside = file;
  aside += ".broken-" + utc_stamp();
  std::error_code ec;
  fs::rename(file, aside, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return fmt::format(fmt::runtime(kWriteError), ec.message());
  }
  log::warn(kTarget, "the settings file that could not be read is set aside before the save",
            {log::text("path", file.string()), log::text("moved_to", aside.string())});
  return {};
}

// Writes `value` into the file, 0600; `load` is what the start-up load of that file found, none
// for another file. Each save is one DEBUG event of the log, not a line on standard error: the
// console of a user who saves often is not theirs to fill.
SettingsResult<void> write_settings_file(const nlohmann::ordered_json& value, const fs::path& file,
                                         LoadMemory* load) {
  const std::string text = zor_core::json::write_pretty(value);
  if (file.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return ec.message();
  }
  if (load != nullptr && load->unreadable) {
    TRY_VOID(set_aside_unreadable(file));
    load->unreadable.reset();
  }
  if (auto written = replace_file(file, text); !written) {
    return fmt::format(fmt::runtime(kWriteError), written.error());
  }
  ::chmod(file.c_str(), 0600);
  // Its size only: the document holds the user's instructions, addresses and tool paths.
  log::debug(kTarget, "save_settings_to_disk",
             {log::text("path", file.string()), log::display("bytes", text.size())});
  return {};
}

}  // namespace

SettingsResult<void> save_settings_to_file(const Settings& settings, const fs::path& file) {
  return write_settings_file(settings_ordered_value(settings), file, nullptr);
}

SettingsResult<void> save_settings_to_disk(TrustRecord& trust, const Settings& settings) {
  const DataPaths& paths = trust.paths();
  const fs::path file = paths.settings_json_path();
  return trust.with_load_memory([&](LoadMemory& held) -> SettingsResult<void> {
    const bool loaded_file = held.file == file;
    // A held-back member still as it was put in force is written back as the file had it, still
    // untrusted; one changed since is this program's (the settings screen's, or an approved
    // edit) and is written as it stands.
    nlohmann::ordered_json value = settings_ordered_value(settings);
    std::set<std::string> written_back;
    if (loaded_file) {
      const nlohmann::json in_memory = settings_to_value(settings);
      for (const auto& [key, original] : held.held_values.items()) {
        auto now = in_memory.find(key);
        if (now == in_memory.end() || *now != held.substitutes[key]) continue;
        if (original.is_null()) continue;  // not in the file: what is in force is written
        value[key] = nlohmann::ordered_json(original);
        written_back.insert(key);
      }
    }
    TRY_VOID(write_settings_file(value, file, loaded_file ? &held : nullptr));
    if (!loaded_file || !paths.is_working_folder_vault()) return {};
    // What this program wrote and put in force is trusted; what it wrote back stays held back.
    const nlohmann::json written = settings_to_value(settings);
    auto trusted = update_vault_trust_entry(trust, [&](nlohmann::json& entry) {
      for (std::string_view key : kVaultGatedMembers) {
        const std::string name(key);
        if (written_back.contains(name)) {
          entry.erase(name);
        } else if (auto it = written.find(key); it != written.end()) {
          entry[name] = member_fingerprint(key, *it);
        }
      }
    });
    // Without the record the members are in force now and held back again at the next start.
    if (!trusted) log::warn(kTarget, kVaultTrustNotSaved, {log::text("error", trusted.error())});
    for (auto it = held.held_values.begin(); it != held.held_values.end();) {
      if (written_back.contains(it.key())) {
        ++it;
      } else {
        held.substitutes.erase(it.key());
        it = held.held_values.erase(it);
      }
    }
    return {};
  });
}

SettingsResult<Settings> merge_settings_json(const Settings& current, const nlohmann::json& patch) {
  if (!patch.is_object()) return std::string(kPatchNotObject);
  nlohmann::json value = settings_to_value(current);
  if (!value.is_object()) return std::string(kCurrentNotObject);
  for (auto it = patch.begin(); it != patch.end(); ++it) value[it.key()] = it.value();
  auto read = settings_from_value(std::move(value));
  if (!read) return fmt::format(fmt::runtime(kInvalidSettings), read.error().display());
  return std::move(read).value();
}

SettingsResult<std::set<std::string>> settings_key_set(const Settings& settings) {
  const nlohmann::json value = settings_to_value(settings);
  if (!value.is_object()) return std::string(kNotSerialisedObject);
  std::set<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.insert(it.key());
  return keys;
}

std::vector<ToolDef> narrow_tools(const std::vector<ToolDef>& below,
                                  const std::vector<ToolDef>& override_tools) {
  std::vector<ToolDef> out;
  if (!below.empty()) {
    for (const ToolDef& wanted : override_tools) {
      auto match = std::find_if(below.begin(), below.end(),
                                [&](const ToolDef& tool) { return tool.name == wanted.name; });
      if (match == below.end()) continue;
      ToolDef kept = *match;
      kept.skip_approval = match->skip_approval && wanted.skip_approval;
      out.push_back(std::move(kept));
    }
    return out;
  }
  const auto catalogue = zor_core::agent::builtin_tool_catalogue();
  for (const ToolDef& wanted : override_tools) {
    ToolDef kept = wanted;
    bool builtin_default = false;
    for (const auto& row : catalogue) {
      if (row.name == wanted.name) {
        builtin_default = row.default_skip_approval;
        break;
      }
    }
    kept.skip_approval = !wanted.path && wanted.skip_approval && builtin_default;
    out.push_back(std::move(kept));
  }
  return out;
}

SettingsResult<fs::path> resolve_in_project(const fs::path& root, std::string_view path) {
  const fs::path given{std::string(path)};
  const fs::path joined = given.is_absolute() ? given : root / given;
  std::error_code ec;
  fs::path canonical = fs::canonical(joined, ec);
  if (ec) return fmt::format(fmt::runtime(kUnresolvable), path, ec.message());
  if (!inside(root, canonical)) return fmt::format(fmt::runtime(kOutsideProject), path);
  return canonical;
}

SettingsResult<void> validate_mcp_servers(const std::vector<McpServerConfig>& servers) {
  std::set<std::string> seen;
  for (const McpServerConfig& server : servers) {
    TRY_VOID(mcp::validate_mcp_config(server));
    if (!seen.insert(server.id).second) {
      return fmt::format(fmt::runtime(kDuplicateServer), server.id);
    }
  }
  return {};
}

SettingsResult<Settings> apply_settings_patch(const Settings& base, std::string_view root,
                                              const nlohmann::json& patch, bool is_task_scope) {
  TRY(std::set<std::string> keys, settings_key_set(base));
  if (patch.is_object()) {
    for (auto it = patch.begin(); it != patch.end(); ++it) {
      if (!keys.contains(it.key())) return fmt::format(fmt::runtime(kUnknownLocalKey), it.key());
    }
  }
  nlohmann::json value = settings_to_value(base);
  if (!value.is_object()) return std::string(kNotSerialisedObject);
  if (patch.is_object()) {
    for (auto it = patch.begin(); it != patch.end(); ++it) value[it.key()] = it.value();
  }
  auto read = settings_from_value(std::move(value));
  if (!read) return fmt::format(fmt::runtime(kBadLocalSettings), read.error().display());
  Settings s = std::move(read).value();
  s.provider = normalize_provider(s.provider);
  TRY_VOID(validate_mcp_servers(s.mcp_servers));
  auto has = [&](const char* key) { return patch.is_object() && patch.contains(key); };
  if (!is_task_scope && has("exec_enabled")) s.exec_enabled = base.exec_enabled && s.exec_enabled;
  if (has("pre_use_hooks")) {
    std::vector<PreUseHook> hooks = base.pre_use_hooks;
    hooks.insert(hooks.end(), s.pre_use_hooks.begin(), s.pre_use_hooks.end());
    s.pre_use_hooks = std::move(hooks);
  }
  if (!is_task_scope && has("tools")) s.tools = narrow_tools(base.tools, s.tools);
  TRY(fs::path canonical_root, project_root_dir(root));
  if (has("work_roots")) {
    for (std::string& work_root : s.work_roots) {
      TRY(fs::path resolved, resolve_in_project(canonical_root, work_root));
      work_root = resolved.string();
    }
  }
  if (has("mcp_servers")) {
    for (McpServerConfig& server : s.mcp_servers) {
      if (zor_core::text::is_blank(server.cwd)) continue;
      TRY(fs::path resolved, resolve_in_project(canonical_root, server.cwd));
      server.cwd = resolved.string();
    }
    std::vector<McpServerConfig> merged = base.mcp_servers;
    for (McpServerConfig& server : s.mcp_servers) {
      auto same = std::find_if(merged.begin(), merged.end(),
                               [&](const McpServerConfig& m) { return m.id == server.id; });
      if (same != merged.end()) {
        *same = std::move(server);
      } else {
        merged.push_back(std::move(server));
      }
    }
    s.mcp_servers = std::move(merged);
  }
  return s;
}

}  // namespace tarn_agent::infra::settings
