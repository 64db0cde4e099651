#include "infra/settings/settings_codec.h"

#include "util/json_write.h"

namespace tarn_agent::infra::settings {

namespace json = zor_core::json;
namespace tools = zor_core::tools;

namespace {

using McpList = json::List<json::RecordOf<McpServerConfig>>;

nlohmann::ordered_json text_map(const std::map<std::string, std::string>& map) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [name, value] : map) out[name] = value;
  return out;
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json();
}

// What a settings text or value without a key holds for it: the default record, but the
// provider a missing key stands for.
Settings missing_key_values() {
  Settings settings = default_settings();
  settings.provider = default_provider();
  settings.default_left_view = default_left_view_fallback();
  return settings;
}

}  // namespace

// ---- Record tables -------------------------------------------------------------------------

const json::Record<SoundSetting>& json_record(const SoundSetting*) {
  static const json::Record<SoundSetting> record{
      "SoundSetting",
      "",
      {json::required("kind", &SoundSetting::kind),
       json::defaulted("preset", &SoundSetting::preset),
       json::required("system", &SoundSetting::system), json::required("path", &SoundSetting::path),
       json::required("repeat", &SoundSetting::repeat)},
      [] {
        SoundSetting sound;
        sound.preset = default_sound_preset();
        return sound;
      }};
  return record;
}

const json::Record<McpServerConfig>& json_record(const McpServerConfig*) {
  static const json::Record<McpServerConfig> record{
      "McpServerConfig",
      "",
      {json::defaulted("id", &McpServerConfig::id), json::defaulted("name", &McpServerConfig::name),
       json::defaulted("enabled", &McpServerConfig::enabled),
       json::defaulted("command", &McpServerConfig::command),
       json::defaulted("args", &McpServerConfig::args),
       json::defaulted("cwd", &McpServerConfig::cwd),
       json::defaulted("skip_approval_all", &McpServerConfig::skip_approval_all),
       json::defaulted("env", &McpServerConfig::env),
       json::defaulted("secret_env", &McpServerConfig::secret_env)}};
  return record;
}

const json::Record<Settings>& json_record(const Settings*) {
  static const json::Record<Settings> record{
      "Settings",
      "",
      {json::defaulted("setup_completed", &Settings::setup_completed),
       json::defaulted("theme", &Settings::theme),
       json::defaulted("font_family", &Settings::font_family),
       json::defaulted("font_size", &Settings::font_size),
       json::defaulted("compact", &Settings::compact),
       json::defaulted("work_roots", &Settings::work_roots),
       json::defaulted("runtime_paths", &Settings::runtime_paths),
       json::defaulted("exec_enabled", &Settings::exec_enabled),
       json::defaulted("system_instruction", &Settings::system_instruction),
       json::defaulted("reasoning_enabled", &Settings::reasoning_enabled),
       json::defaulted<json::U64>("max_rounds", &Settings::max_rounds).alias("max_turns"),
       json::defaulted("model", &Settings::model),
       json::defaulted("base_url", &Settings::base_url),
       json::defaulted("requires_auth", &Settings::requires_auth),
       json::defaulted("provider", &Settings::provider),
       json::defaulted("remember_last_model", &Settings::remember_last_model),
       json::defaulted("notifications_enabled", &Settings::notifications_enabled),
       json::defaulted("sound_turn_end", &Settings::sound_turn_end),
       json::defaulted("sound_approval", &Settings::sound_approval),
       json::optional("last_notified_update_version", &Settings::last_notified_update_version),
       json::optional("last_seen_release_notes_version",
                      &Settings::last_seen_release_notes_version),
       json::defaulted("tools", &Settings::tools),
       json::defaulted("tools_configured", &Settings::tools_configured),
       json::defaulted("pre_use_hooks", &Settings::pre_use_hooks),
       json::defaulted("mcp_servers", &Settings::mcp_servers),
       json::defaulted("default_left_view", &Settings::default_left_view),
       json::defaulted("global_secret_keys", &Settings::global_secret_keys),
       json::defaulted("secret_keys", &Settings::secret_keys),
       json::defaulted<json::Map<json::U64>>("context_windows", &Settings::context_windows)},
      missing_key_values};
  return record;
}

// ---- Sound settings and MCP servers --------------------------------------------------------

JsonStatus read_sound_setting(json::TextReader& in, SoundSetting& out) {
  return json::RecordOf<SoundSetting>::read(in, out);
}
JsonResult<SoundSetting> read_sound_setting(nlohmann::json&& value) {
  return json::from_value<SoundSetting>(std::move(value));
}
JsonResult<SoundSetting> read_sound_setting(const nlohmann::json& value) {
  return json::from_value<SoundSetting>(value);
}

JsonStatus read_mcp_server_config(json::TextReader& in, McpServerConfig& out) {
  return json::RecordOf<McpServerConfig>::read(in, out);
}
JsonResult<McpServerConfig> read_mcp_server_config(nlohmann::json&& value) {
  return json::from_value<McpServerConfig>(std::move(value));
}
JsonResult<McpServerConfig> read_mcp_server_config(const nlohmann::json& value) {
  return json::from_value<McpServerConfig>(value);
}
JsonStatus read_mcp_server_config_list(json::TextReader& in, std::vector<McpServerConfig>& out) {
  return McpList::read(in, out);
}
JsonResult<std::vector<McpServerConfig>> read_mcp_server_config_list(nlohmann::json&& value) {
  return json::from_value<std::vector<McpServerConfig>, McpList>(std::move(value));
}
JsonResult<std::vector<McpServerConfig>> read_mcp_server_config_list(const nlohmann::json& value) {
  return json::from_value<std::vector<McpServerConfig>, McpList>(value);
}

nlohmann::ordered_json sound_setting_value(const SoundSetting& sound) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = sound.kind;
  out["preset"] = sound.preset;
  out["system"] = sound.system;
  out["path"] = sound.path;
  out["repeat"] = sound.repeat;
  return out;
}

nlohmann::ordered_json mcp_server_config_value(const McpServerConfig& server) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = server.id;
  out["name"] = server.name;
  out["enabled"] = server.enabled;
  out["command"] = server.command;
  out["args"] = server.args;
  out["cwd"] = server.cwd;
  out["skip_approval_all"] = server.skip_approval_all;
  out["env"] = text_map(server.env);
  out["secret_env"] = server.secret_env;
  return out;
}

std::string write_sound_setting(const SoundSetting& sound, JsonForm form, int depth) {
  return json::write_in_form(sound_setting_value(sound), form, depth);
}

std::string write_mcp_server_config(const McpServerConfig& server, JsonForm form, int depth) {
  return json::write_in_form(mcp_server_config_value(server), form, depth);
}

// ---- Settings ------------------------------------------------------------------------------

SettingsField settings_field_of_key(std::string_view key) {
  const auto& fields = json_record(static_cast<const Settings*>(nullptr)).info().fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == key) return static_cast<SettingsField>(i);
    for (const std::string& alias : fields[i].aliases) {
      if (alias == key) return static_cast<SettingsField>(i);
    }
  }
  return SettingsField::kIgnore;
}

std::string_view settings_key_of_field(SettingsField field) {
  const auto& fields = json_record(static_cast<const Settings*>(nullptr)).info().fields;
  const auto i = static_cast<std::size_t>(field);
  return i < fields.size() ? std::string_view(fields[i].name) : std::string_view();
}

JsonResult<Settings> settings_from_text(std::string_view text) {
  return json::from_text<Settings>(text);
}

JsonResult<Settings> settings_from_value(nlohmann::json value) {
  return json::from_value<Settings>(std::move(value));
}

JsonResult<Settings> settings_from_borrowed_value(const nlohmann::json& value) {
  return json::from_value<Settings>(value);
}

nlohmann::ordered_json settings_ordered_value(const Settings& s) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["setup_completed"] = s.setup_completed;
  out["theme"] = s.theme;
  out["font_family"] = s.font_family;
  out["font_size"] = static_cast<std::uint64_t>(s.font_size);
  out["compact"] = s.compact;
  out["work_roots"] = s.work_roots;
  out["runtime_paths"] = text_map(s.runtime_paths);
  out["exec_enabled"] = s.exec_enabled;
  out["system_instruction"] = s.system_instruction;
  out["reasoning_enabled"] = s.reasoning_enabled;
  out["max_rounds"] = s.max_rounds;
  out["model"] = s.model;
  out["base_url"] = s.base_url;
  out["requires_auth"] = s.requires_auth;
  out["provider"] = s.provider;
  out["remember_last_model"] = s.remember_last_model;
  out["notifications_enabled"] = s.notifications_enabled;
  out["sound_turn_end"] = sound_setting_value(s.sound_turn_end);
  out["sound_approval"] = sound_setting_value(s.sound_approval);
  out["last_notified_update_version"] = optional_text(s.last_notified_update_version);
  out["last_seen_release_notes_version"] = optional_text(s.last_seen_release_notes_version);
  nlohmann::ordered_json tool_list = nlohmann::ordered_json::array();
  for (const ToolDef& tool : s.tools) tool_list.push_back(tools::tool_def_value(tool));
  out["tools"] = std::move(tool_list);
  out["tools_configured"] = s.tools_configured;
  nlohmann::ordered_json hooks = nlohmann::ordered_json::array();
  for (const PreUseHook& hook : s.pre_use_hooks) hooks.push_back(tools::pre_use_hook_value(hook));
  out["pre_use_hooks"] = std::move(hooks);
  nlohmann::ordered_json servers = nlohmann::ordered_json::array();
  for (const McpServerConfig& server : s.mcp_servers) {
    servers.push_back(mcp_server_config_value(server));
  }
  out["mcp_servers"] = std::move(servers);
  out["default_left_view"] = s.default_left_view;
  out["global_secret_keys"] = s.global_secret_keys;
  out["secret_keys"] = s.secret_keys;
  nlohmann::ordered_json windows = nlohmann::ordered_json::object();
  for (const auto& [model, tokens] : s.context_windows) windows[model] = tokens;
  out["context_windows"] = std::move(windows);
  return out;
}

nlohmann::json settings_to_value(const Settings& settings) {
  return nlohmann::json(settings_ordered_value(settings));
}

std::string write_settings_json(const Settings& settings, JsonForm form) {
  return json::write_in_form(settings_ordered_value(settings), form);
}

// ---- Small replies -------------------------------------------------------------------------

std::string write_local_settings_reply(const LocalSettingsReply& reply) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["project_id"] = reply.project_id;
  out["path"] = reply.path;
  out["overrides"] = nlohmann::ordered_json(reply.overrides);
  out["effective"] = settings_ordered_value(reply.effective);
  out["untrusted"] = reply.untrusted;
  return json::write_compact(out);
}

std::string write_task_local_settings_reply(const TaskLocalSettingsReply& reply) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["task_id"] = reply.task_id;
  out["path"] = reply.path;
  out["overrides"] = nlohmann::ordered_json(reply.overrides);
  out["effective"] = settings_ordered_value(reply.effective);
  return json::write_compact(out);
}

void write_int_field(nlohmann::ordered_json& object, std::string_view key,
                     std::optional<std::uint32_t> value) {
  object[std::string(key)] = value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

}  // namespace tarn_agent::infra::settings
