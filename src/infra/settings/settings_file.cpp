#include "infra/settings/settings_file.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "infra/file_locations.h"
#include "infra/mcp/mcp_config.h"
#include "infra/settings/settings_codec.h"
#include "tools/registry.h"
#include "util/file_replace.h"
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

void debug_line(std::string_view line) {
  std::fprintf(stderr, "[DEBUG] %.*s\n", static_cast<int>(line.size()), line.data());
}

bool metadata_readable(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// The settings text for the diagnostic line: environment values may hold tokens.
std::string masked_json(const Settings& settings) {
  Settings shown = settings;
  for (ToolDef& tool : shown.tools) {
    for (auto& [name, value] : tool.env) value = "***";
  }
  for (McpServerConfig& server : shown.mcp_servers) {
    for (auto& [name, value] : server.env) value = "***";
  }
  return write_settings_json(shown, JsonForm::kPretty);
}

void reconcile_tools(std::vector<ToolDef>& tools) {
  if (tools.empty()) return;
  const auto catalogue = zor_core::tools::builtin_tool_catalogue();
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

Settings load_settings(LoadMode mode) { return load_settings_from(settings_json_path(), mode); }

Settings load_settings_from(const fs::path& file, LoadMode mode) {
  Settings settings = default_settings();
  std::error_code ec;
  if (fs::exists(file, ec)) {
    std::ifstream in(file, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof()) {
      if (mode == LoadMode::kSetAsideBroken) {
        log::warn(kTarget, "settings file cannot be read; defaults are used",
                  {log::text("path", file.string()), log::text("error", std::strerror(errno))});
      }
    } else if (!zor_core::text::is_valid_utf8(text)) {
      if (mode == LoadMode::kSetAsideBroken) set_aside(file, "not valid UTF-8");
    } else if (auto read = settings_from_text(text)) {
      settings = std::move(read).value();
    } else if (mode == LoadMode::kSetAsideBroken) {
      set_aside(file, read.error().display());
    }
  }
  settings.provider = normalize_provider(settings.provider);
  reconcile_tools(settings.tools);
  return settings;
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

SettingsResult<void> save_settings_to_disk(const Settings& settings) {
  return save_settings_to_file(settings, settings_json_path());
}

SettingsResult<void> save_settings_to_file(const Settings& settings, const fs::path& file) {
  const std::string text = write_settings_json(settings, JsonForm::kPretty);
  debug_line("save_settings_to_disk path=" + zor_core::text::debug_quoted(file.string()));
  if (file.has_parent_path()) {
    const fs::path parent = file.parent_path();
    debug_line(fmt::format("parent={}, exists={}", zor_core::text::debug_quoted(parent.string()),
                           metadata_readable(parent)));
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return ec.message();
  }
  debug_line("json=" + masked_json(settings));
  debug_line(fmt::format("file exists before write: {}", metadata_readable(file)));
  if (auto written = replace_file(file, text); !written) {
    const std::string message = fmt::format(fmt::runtime(kWriteError), written.error());
    debug_line(message);
    return message;
  }
  debug_line("write OK");
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  debug_line(fmt::format("file exists after write: {}, size: {}", metadata_readable(file),
                         ec ? std::string("unknown") : std::to_string(size)));
  return {};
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
  const auto catalogue = zor_core::tools::builtin_tool_catalogue();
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
