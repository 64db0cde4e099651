#include "infra/settings/local_settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>

#include "infra/file_locations.h"
#include "infra/settings/settings_codec.h"
#include "infra/settings/settings_file.h"
#include "infra/settings/trust_record.h"
#include "store/conversations.h"
#include "tools/tool_record_codec.h"
#include "util/file_read.h"
#include "util/json/text_reader.h"
#include "util/json_write.h"
#include "util/log.h"

namespace tarn_agent::infra::settings {

namespace fs = std::filesystem;
namespace log = zor_core::log;
namespace store = zor_core::store;

namespace {

constexpr std::string_view kTarget = "tarn_agent::infra::settings";
constexpr std::string_view kCannotRead = "{} を読めません: {}";
constexpr std::string_view kBadJson = "{} のJSONが不正です: {}";
constexpr std::string_view kNotObject = "settings.local.json はJSON objectである必要があります";
constexpr std::string_view kNoSchemaVersion = "schema_version がありません";
constexpr std::string_view kUnsupportedSchema = "未対応のschema_versionです: {}（対応: 1）";
constexpr std::string_view kUnknownLocalKey = "不明またはローカル設定不可のキーです: {}";
constexpr std::string_view kNoFolder = "ローカル設定フォルダを解決できません";
constexpr std::string_view kOverridesNotObject = "overrides はJSON objectである必要があります";
constexpr std::string_view kUnreadableBeforeSave =
    "{} を読めないため保存しませんでした（信頼済みの項目を確かめられません）: {}";
constexpr std::string_view kRefusedHeading =
    "次の設定はプロジェクト設定では反映できないため保存しませんでした:\n- ";
constexpr std::string_view kToolRefused =
    "tools: `{}` はグローバル設定にありません。プロジェクト設定は権限を狭めることしかできないため、"
    "ここからツールを追加することはできません。\n"
    "  追加するには設定画面から行ってください: 設定 →「ライブラリ」で対象コマンドの「ツール化」、"
    "または 設定 →「ツール・権限」→「+ カスタムツール追加」。\n"
    "  （プロジェクトに紐付いたセッションでは edit_settings "
    "の書き込み先は常にプロジェクト設定です。同じ内容で再試行しても成功しません。"
    "ユーザーに操作を依頼してください）";
constexpr std::string_view kExecRefused =
    "exec_enabled: グローバル設定で無効です。プロジェクト設定は権限を狭めることしかできないため、"
    "ここから有効にはできません。\n"
    "  有効にするには設定 →「ランタイム」の「コマンド実行（exec）を許可する」を ON "
    "にしてください。\n"
    "  （同じ内容で再試行しても成功しません。ユーザーに操作を依頼してください）";

struct ScopeFile {
  fs::path path;
  std::string bytes;      // empty when there is no file
  nlohmann::json object;  // the overrides, schema_version removed
};

SettingsResult<ScopeFile> read_scope_file(std::string_view root, const Settings& settings) {
  TRY(fs::path path, local_settings_path(root));
  ScopeFile file{path, {}, nlohmann::json::object()};
  // A folder, a pipe or /dev/zero in the file's place is refused, never waited on or read whole.
  auto bytes = zor_core::files::read_small_file(path);
  if (!bytes) {
    if (bytes.error().kind == zor_core::files::ReadError::Kind::kMissing) return file;
    return fmt::format(fmt::runtime(kCannotRead), path.string(), bytes.error().display());
  }
  file.bytes = std::move(*bytes);
  auto value = zor_core::json::parse_value(file.bytes);
  if (!value) return fmt::format(fmt::runtime(kBadJson), path.string(), value.error().display());
  if (!value->is_object()) return std::string(kNotObject);
  auto version = value->find("schema_version");
  if (version == value->end() || !version->is_number_unsigned()) {
    return std::string(kNoSchemaVersion);
  }
  if (const auto n = version->get<std::uint64_t>(); n != 1) {
    return fmt::format(fmt::runtime(kUnsupportedSchema), n);
  }
  value->erase(version);
  TRY(std::set<std::string> keys, settings_key_set(settings));
  for (auto it = value->begin(); it != value->end(); ++it) {
    if (!keys.contains(it.key())) return fmt::format(fmt::runtime(kUnknownLocalKey), it.key());
  }
  file.object = std::move(*value);
  return file;
}

bool tool_entry_has_path(const nlohmann::json& entry) {
  if (entry.is_object()) {
    auto path = entry.find("path");
    return path != entry.end() && !path->is_null();
  }
  return entry.is_array() && entry.size() > 3 && !entry[3].is_null();
}

// Which file a scope file is: a project's, or a scheduled task's own (its folder standing for the
// root), whose exec_enabled and tool approvals are not narrowed and so are gated too.
enum class Scope { kProject, kTask };

// The record's name for the tools of a task file that skip approval.
constexpr std::string_view kToolApprovals = "tool_approvals";

// The names of the tools that skip approval, as the settings reader reads the entries, sorted;
// none when no entry does.
std::optional<nlohmann::json> approval_names(const nlohmann::json& tools) {
  auto read = settings_from_value(nlohmann::json{{"tools", tools}});
  if (!read) return std::nullopt;
  std::vector<std::string> names;
  for (const ToolDef& tool : read->tools) {
    if (tool.skip_approval) names.push_back(tool.name);
  }
  if (names.empty()) return std::nullopt;
  std::sort(names.begin(), names.end());
  return nlohmann::json(names);
}

// The members that could start programs or send the API key elsewhere, as the file holds them:
// base_url, mcp_servers, runtime_paths, and "tools" standing for its entries with a path; in a
// task's file also exec_enabled when on and kToolApprovals for the tools that skip approval.
std::map<std::string, nlohmann::json> gated_members(const nlohmann::json& overrides,
                                                    Scope scope = Scope::kProject) {
  std::map<std::string, nlohmann::json> out;
  for (const char* key : {"base_url", "mcp_servers", "runtime_paths"}) {
    if (auto it = overrides.find(key); it != overrides.end()) out[key] = *it;
  }
  auto tools = overrides.find("tools");
  if (tools != overrides.end() && tools->is_array()) {
    nlohmann::json custom = nlohmann::json::array();
    for (const auto& entry : *tools) {
      if (tool_entry_has_path(entry)) custom.push_back(entry);
    }
    if (!custom.empty()) out["tools"] = std::move(custom);
  }
  if (scope == Scope::kTask) {
    if (auto exec = overrides.find("exec_enabled");
        exec != overrides.end() && exec->is_boolean() && exec->get<bool>()) {
      out["exec_enabled"] = *exec;
    }
    if (tools != overrides.end()) {
      if (auto names = approval_names(*tools)) out[std::string(kToolApprovals)] = std::move(*names);
    }
  }
  return out;
}

// Which gated members the user accepted, per canonical project root: member -> SHA-256 of the
// accepted value. Kept in the user's standard data folder, out of the agent's reach and out of
// a working-folder vault a repository may bring (TrustKind::kProject).
nlohmann::json read_trust_record(const DataPaths& paths) {
  return TrustRecord::read_file(paths, TrustKind::kProject);
}

// The members of the file under the root whose values the user accepted.
std::set<std::string> trusted_members(const nlohmann::json& record, const fs::path& canonical_root,
                                      const std::map<std::string, nlohmann::json>& gated) {
  std::set<std::string> out;
  auto entry = record.find(canonical_root.string());
  // An older record (a string: the SHA-256 of a whole file) names no member and trusts none.
  if (entry == record.end() || !entry->is_object()) return out;
  for (const auto& [key, value] : gated) {
    auto print = entry->find(key);
    if (print != entry->end() && print->is_string() && *print == member_fingerprint(key, value)) {
      out.insert(key);
    }
  }
  return out;
}

// The prints of the gated members of a scope file that the user has not accepted.
std::map<std::string, std::string> untrusted_prints(const DataPaths& paths,
                                                    const fs::path& canonical_root,
                                                    const nlohmann::json& overrides) {
  const auto gated = gated_members(overrides);
  const std::set<std::string> trusted =
      trusted_members(read_trust_record(paths), canonical_root, gated);
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : gated) {
    if (!trusted.contains(key)) out[key] = member_fingerprint(key, value);
  }
  return out;
}

std::string joined(const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& key : keys) out += (out.empty() ? "" : ", ") + key;
  return out;
}

// Leaves out the gated members the user has not accepted; their names, in key order.
// In a task's file, exec_enabled and the tool approvals stay for the caller to narrow.
std::vector<std::string> drop_untrusted(const fs::path& file, nlohmann::json& overrides,
                                        const std::set<std::string>& trusted,
                                        Scope scope = Scope::kProject) {
  std::vector<std::string> dropped;
  for (const auto& [key, value] : gated_members(overrides, scope)) {
    if (trusted.contains(key)) continue;
    dropped.push_back(key);
    if (key == "exec_enabled" || key == kToolApprovals) continue;
    if (key != "tools") {
      overrides.erase(key);
      continue;
    }
    nlohmann::json kept = nlohmann::json::array();
    for (auto& entry : overrides["tools"]) {
      if (!tool_entry_has_path(entry)) kept.push_back(std::move(entry));
    }
    overrides["tools"] = std::move(kept);
  }
  if (!dropped.empty()) {
    log::warn(kTarget,
              "project settings members that start programs or redirect requests are left out "
              "until the user accepts them in the settings screen",
              {log::text("path", file.string()), log::text("keys", joined(dropped))});
  }
  return dropped;
}

SettingsResult<void> write_scope_file(const fs::path& path, const nlohmann::json& object) {
  return replace_file(path, zor_core::json::write_pretty(object));
}

}  // namespace

SettingsResult<nlohmann::json> load_local_settings(std::string_view root,
                                                   const Settings& settings) {
  TRY(ScopeFile file, read_scope_file(root, settings));
  return std::move(file.object);
}

SettingsResult<fs::path> ensure_local_settings_file(std::string_view root) {
  TRY(fs::path path, local_settings_path(root));
  if (!path.has_parent_path()) return std::string(kNoFolder);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return ec.message();
  if (fs::exists(path, ec)) return path;
  TRY_VOID(write_scope_file(path, nlohmann::json{{"schema_version", 1}}));
  return path;
}

namespace {

// Writes the overrides unchanged with schema_version 1 under `root` and records which gated
// members are trusted (see ProjectSave); `effective` is what the caller worked out they give.
SettingsResult<StoredOverrides> store_scope_file(TrustRecord& trust, std::string_view project_root,
                                                 const Settings& global,
                                                 const nlohmann::json& overrides,
                                                 ProjectSave origin, const ShownUntrusted& shown,
                                                 Scope scope, Settings effective) {
  TRY(fs::path canonical_root, project_root_dir(project_root));
  // What the file holds now decides what stays held back, so a file that does not read (one
  // byte appended by a tool, say) refuses the save rather than count as empty.
  auto read_before = read_scope_file(project_root, global);
  if (!read_before) {
    TRY(fs::path path, local_settings_path(project_root));
    return fmt::format(fmt::runtime(kUnreadableBeforeSave), path.string(), read_before.error());
  }
  const ScopeFile before = std::move(*read_before);
  fs::path path;
  auto stored =
      trust.update(TrustKind::kProject, [&](nlohmann::json& record) -> SettingsResult<void> {
        const auto old_gated = gated_members(before.object, scope);
        const std::set<std::string> old_trusted =
            trusted_members(record, canonical_root, old_gated);
        const nlohmann::json* old_entry = nullptr;
        if (auto it = record.find(canonical_root.string()); it != record.end() && it->is_object()) {
          old_entry = &*it;
        }

        TRY(path, ensure_local_settings_file(project_root));
        nlohmann::json object = overrides;
        object["schema_version"] = 1;
        const std::string bytes = zor_core::json::write_pretty(object);
        TRY_VOID(replace_file(path, bytes));

        // A value the user accepted before for this root stays accepted. Otherwise a member the
        // page showed as held back, or that the file holds held back, stays held back whatever the
        // save sends: the page's copy may be older than the file, and an edited list still carries
        // what the repository put in it. The agent's values are never trusted.
        nlohmann::json accepted = nlohmann::json::object();
        for (const auto& [key, value] : gated_members(overrides, scope)) {
          const std::string print = member_fingerprint(key, value);
          bool trusted = false;
          if (old_entry != nullptr) {
            auto known = old_entry->find(key);
            trusted = known != old_entry->end() && known->is_string() && *known == print;
          }
          const bool held_in_file = old_gated.contains(key) && !old_trusted.contains(key);
          switch (origin) {
            case ProjectSave::kUserAcceptingAll:
              trusted = true;
              break;
            case ProjectSave::kUser:
              trusted = trusted || (!shown.contains(key) && !held_in_file);
              break;
            case ProjectSave::kAgent:
              break;
          }
          if (trusted) accepted[key] = print;
        }
        record[canonical_root.string()] = std::move(accepted);
        return {};
      });
  TRY_VOID(stored);
  return StoredOverrides{std::move(path), std::move(effective)};
}

}  // namespace

SettingsResult<StoredOverrides> store_project_overrides(
    TrustRecord& trust, std::string_view project_root, const Settings& global,
    const nlohmann::json& overrides, ProjectSave origin, const ShownUntrusted& shown) {
  if (!overrides.is_object()) return std::string(kOverridesNotObject);
  TRY(Settings effective, apply_settings_patch(global, project_root, overrides, false));
  std::vector<std::string> refusals;
  if (auto tools = overrides.find("tools"); tools != overrides.end() && tools->is_array()) {
    for (const nlohmann::json& entry : *tools) {
      if (!entry.is_object()) continue;
      auto name = entry.find("name");
      if (name == entry.end() || !name->is_string()) continue;
      const auto& wanted = name->get_ref<const std::string&>();
      const bool granted = std::any_of(effective.tools.begin(), effective.tools.end(),
                                       [&](const ToolDef& tool) { return tool.name == wanted; });
      if (!granted) refusals.push_back(fmt::format(fmt::runtime(kToolRefused), wanted));
    }
  }
  if (auto exec = overrides.find("exec_enabled"); exec != overrides.end() && exec->is_boolean() &&
                                                  exec->get<bool>() && !global.exec_enabled &&
                                                  !effective.exec_enabled) {
    refusals.emplace_back(kExecRefused);
  }
  if (!refusals.empty()) {
    std::string text(kRefusedHeading);
    for (std::size_t i = 0; i < refusals.size(); ++i) text += (i ? "\n- " : "") + refusals[i];
    return text;
  }
  return store_scope_file(trust, project_root, global, overrides, origin, shown, Scope::kProject,
                          std::move(effective));
}

SettingsResult<std::map<std::string, std::string>> untrusted_project_fingerprints(
    const DataPaths& paths, std::string_view project_root, const Settings& global) {
  TRY(ScopeFile file, read_scope_file(project_root, global));
  if (file.bytes.empty()) return std::map<std::string, std::string>{};
  TRY(fs::path canonical_root, project_root_dir(project_root));
  return untrusted_prints(paths, canonical_root, file.object);
}

SettingsResult<std::vector<std::string>> untrusted_project_members(const DataPaths& paths,
                                                                   std::string_view project_root,
                                                                   const Settings& global) {
  TRY(auto prints, untrusted_project_fingerprints(paths, project_root, global));
  std::vector<std::string> out;
  for (const auto& [key, print] : prints) out.push_back(key);
  return out;
}

SettingsResult<nlohmann::json> project_overrides_in_force(const DataPaths& paths,
                                                          std::string_view project_root,
                                                          const Settings& global) {
  TRY(ScopeFile file, read_scope_file(project_root, global));
  if (!file.bytes.empty()) {
    TRY(fs::path canonical_root, project_root_dir(project_root));
    std::set<std::string> trusted;
    trusted = trusted_members(read_trust_record(paths), canonical_root, gated_members(file.object));
    drop_untrusted(file.path, file.object, trusted);
  }
  return std::move(file.object);
}

SettingsResult<Settings> effective_root_settings(const DataPaths& paths, const Settings& global,
                                                 std::string_view project_root) {
  TRY(nlohmann::json overrides, project_overrides_in_force(paths, project_root, global));
  return apply_settings_patch(global, project_root, overrides, false);
}

std::optional<store::Project> project_root_of(store::Store& store,
                                              std::string_view conversation_id) {
  auto conversation = store::conversation_by_id(store, conversation_id);
  if (!conversation || !conversation->project_id) return std::nullopt;
  auto project = store::project_by_id(store, *conversation->project_id);
  if (!project) return std::nullopt;
  return std::move(project).value();
}

SettingsResult<EffectiveSettings> effective_project_settings(const DataPaths& paths,
                                                             store::Store& store,
                                                             const Settings& global,
                                                             std::string_view conversation_id) {
  EffectiveSettings out{global, project_root_of(store, conversation_id), false};
  if (!out.project) return out;
  TRY(nlohmann::json overrides, project_overrides_in_force(paths, out.project->root_path, global));
  out.local_mcp_or_runtime =
      overrides.contains("mcp_servers") || overrides.contains("runtime_paths");
  TRY(out.settings, apply_settings_patch(global, out.project->root_path, overrides, false));
  return out;
}

namespace {

// A tool list whose approvals the user has not trusted as they are: each tool skips approval
// only where the settings below let it (narrow_tools' rule, the list itself kept).
void narrow_approvals(std::vector<ToolDef>& tools, const std::vector<ToolDef>& below) {
  for (ToolDef& tool : tools) {
    if (below.empty()) {
      tool.skip_approval = narrow_tools({}, {tool}).front().skip_approval;
      continue;
    }
    auto match = std::find_if(below.begin(), below.end(),
                              [&](const ToolDef& other) { return other.name == tool.name; });
    tool.skip_approval = tool.skip_approval && match != below.end() && match->skip_approval;
  }
}

}  // namespace

SettingsResult<Settings> effective_task_settings(const DataPaths& paths, const Settings& base,
                                                 std::string_view task_id,
                                                 const std::optional<std::string>& project_root) {
  Settings below = base;
  if (project_root) {
    TRY(below, effective_root_settings(paths, base, *project_root));
  }
  TRY(fs::path folder, paths.task_dir(task_id));
  TRY(ScopeFile file, read_scope_file(folder.string(), below));
  std::vector<std::string> held;
  if (!file.bytes.empty()) {
    TRY(fs::path canonical_root, project_root_dir(folder.string()));
    std::set<std::string> trusted;
    trusted = trusted_members(read_trust_record(paths), canonical_root,
                              gated_members(file.object, Scope::kTask));
    held = drop_untrusted(file.path, file.object, trusted, Scope::kTask);
  }
  // The task's own values apply as saved; what was changed outside the program since is held
  // back: exec_enabled and the approvals then go no further than the settings below.
  TRY(Settings s, apply_settings_patch(below, folder.string(), file.object, true));
  const auto is_held = [&](std::string_view key) {
    return std::find(held.begin(), held.end(), key) != held.end();
  };
  if (is_held("exec_enabled")) s.exec_enabled = s.exec_enabled && below.exec_enabled;
  if (is_held(kToolApprovals)) narrow_approvals(s.tools, below.tools);
  return s;
}

SettingsResult<void> write_task_overrides(TrustRecord& trust, std::string_view task_id,
                                          const Settings& settings) {
  TRY(fs::path folder, trust.paths().task_dir(task_id));
  TRY(fs::path path, ensure_local_settings_file(folder.string()));
  nlohmann::json object{{"schema_version", 1},
                        {"provider", settings.provider},
                        {"model", settings.model},
                        {"tools", std::move(settings_to_value(settings)["tools"])}};
  TRY_VOID(write_scope_file(path, object));
  // The tools come from settings in force: the custom ones among them were trusted already.
  TRY(fs::path canonical_root, project_root_dir(folder.string()));
  nlohmann::json accepted = nlohmann::json::object();
  for (const auto& [key, value] : gated_members(object, Scope::kTask)) {
    accepted[key] = member_fingerprint(key, value);
  }
  return trust.update(TrustKind::kProject, [&](nlohmann::json& record) -> SettingsResult<void> {
    record[canonical_root.string()] = std::move(accepted);
    return {};
  });
}

SettingsResult<StoredOverrides> store_task_overrides(TrustRecord& trust, std::string_view task_id,
                                                     const Settings& global,
                                                     const nlohmann::json& overrides) {
  TRY(fs::path folder, trust.paths().task_dir(task_id));
  if (!overrides.is_object()) return std::string(kOverridesNotObject);
  TRY(Settings effective, apply_settings_patch(global, folder.string(), overrides, true));
  // Stored as passed and in force as saved: the user wrote the whole file on the task's screen.
  return store_scope_file(trust, folder.string(), global, overrides, ProjectSave::kUserAcceptingAll,
                          {}, Scope::kTask, std::move(effective));
}

std::vector<ProjectSecretNames> project_secret_names(const std::vector<store::Project>& projects) {
  std::vector<ProjectSecretNames> out;
  for (const store::Project& project : projects) {
    ProjectSecretNames names{project.id, {}, {}};
    const fs::path file = fs::path(project.root_path) / kLocalSettingsFolder / kLocalSettingsFile;
    auto text = zor_core::files::read_small_file(file);
    auto value = text ? zor_core::json::parse_value(*text)
                      : zor_core::json::JsonResult<nlohmann::json>(nlohmann::json());
    if (value && value->is_object()) {
      if (auto keys = value->find("secret_keys"); keys != value->end() && keys->is_array()) {
        for (const auto& key : *keys) {
          if (key.is_string()) names.secret_keys.push_back(key.get<std::string>());
        }
      }
      if (auto servers = value->find("mcp_servers");
          servers != value->end() && servers->is_array()) {
        for (const auto& server : *servers) {
          if (!server.is_object()) continue;
          auto id = server.find("id");
          auto env = server.find("secret_env");
          if (id == server.end() || !id->is_string() || env == server.end() || !env->is_array()) {
            continue;
          }
          for (const auto& name : *env) {
            if (name.is_string()) {
              names.mcp_secret_env.emplace_back(id->get<std::string>(), name.get<std::string>());
            }
          }
        }
      }
    }
    out.push_back(std::move(names));
  }
  return out;
}

}  // namespace tarn_agent::infra::settings
