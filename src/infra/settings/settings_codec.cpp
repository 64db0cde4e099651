/*
 * Turns the settings record and its nested records into JSON and back, with one static field table
 * per record type describing keys, missing-key rules and order. The read functions hand their
 * input to the generic json reader, which works from these tables. Writing goes through
 * json::to_text, and the two functions that return a JSON value parse that text again instead of
 * building the value field by field. Lookups between keys and slots rely on positions in the
 * Settings table.
 */
#include "infra/settings/settings_codec.h"

#include "util/panic.h"

namespace tarn_agent::infra::settings {

namespace json = zor_core::json;

namespace {

using McpList = json::List<json::RecordOf<McpServerConfig>>;

// What a settings text or value without a key holds for it: the default record, but the
// provider a missing key stands for.
Settings missing_key_values() {
  Settings settings = default_settings();
  // The default record holds "opencode_zen", so without this line a file lacking `provider` would
  // read as that instead of "opencode_go".
  settings.provider = default_provider();
  // Equal to the record's own initialiser, but set here so that a missing key follows the fallback
  // function should the two ever differ.
  settings.default_left_view = default_left_view_fallback();
  return settings;
}

// The writer's own text as a value: it is always well-formed.
template <typename J>
J read_own_text(const std::string& text) {
  // J decides the key order of the result: nlohmann::ordered_json keeps the order of the text,
  // nlohmann::json sorts by key.
  auto value = json::from_text<J>(text);
  // Callers return a plain value and have no way to report an error, so a failed parse panics
  // instead of yielding a partial value.
  if (!value)
    zor_core::panic("the settings writer's text does not read back: " + value.error().display());
  return std::move(value).value();
}

}  // namespace

// ---- Record tables -------------------------------------------------------------------------

const json::Record<SoundSetting>& json_record(const SoundSetting*) {
  // Built on the first call and kept from then on; the unnamed pointer only selects the overload
  // by type, so null will do.
  static const json::Record<SoundSetting> record{
      "SoundSetting",
      "",
      {json::required("kind", &SoundSetting::kind),
       json::defaulted("preset", &SoundSetting::preset),
       json::required("system", &SoundSetting::system), json::required("path", &SoundSetting::path),
       json::required("repeat", &SoundSetting::repeat)},
      [] {
        // Only `preset` may be missing from an object, so the other initialisers, such as kind
        // "off", never stand in for a missing key.
        SoundSetting sound;
        sound.preset = default_sound_preset();
        return sound;
      }};
  return record;
}

// With every field defaulted, `{}` reads as a disabled server with an empty id and command; a
// caller that needs either must check for it.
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

// Entry i must match SettingsField value i, and the array form is read by position. A new field
// therefore goes at the same place in Settings, SettingsField and this table: inserted here alone
// before `theme`, it would move "theme" to entry 2, which is kFontFamily.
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
  // McpList is named explicitly because the field table belongs to the element type, not to the
  // vector.
  return json::from_value<std::vector<McpServerConfig>, McpList>(std::move(value));
}
JsonResult<std::vector<McpServerConfig>> read_mcp_server_config_list(const nlohmann::json& value) {
  return json::from_value<std::vector<McpServerConfig>, McpList>(value);
}

// ---- Settings ------------------------------------------------------------------------------

SettingsField settings_field_of_key(std::string_view key) {
  const auto& fields = json_record(static_cast<const Settings*>(nullptr)).info().fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // The position is the slot number: "theme" is entry 1, which is kTheme.
    if (fields[i].name == key) return static_cast<SettingsField>(i);
    for (const std::string& alias : fields[i].aliases) {
      // "max_turns" matches here under entry 10 and so shares the slot of "max_rounds".
      if (alias == key) return static_cast<SettingsField>(i);
    }
  }
  return SettingsField::kIgnore;
}

std::string_view settings_key_of_field(SettingsField field) {
  const auto& fields = json_record(static_cast<const Settings*>(nullptr)).info().fields;
  const auto i = static_cast<std::size_t>(field);
  // kIgnore is 29, one past the last entry, so the bound check turns it into an empty view. Other
  // views point into the static table, so they do not dangle after the return.
  return i < fields.size() ? std::string_view(fields[i].name) : std::string_view();
}

JsonResult<Settings> settings_from_text(std::string_view text) {
  return json::from_text<Settings>(text);
}

JsonResult<Settings> settings_from_value(nlohmann::json value) {
  // Passing a named value without std::move costs a deep copy; settings_from_borrowed_value avoids
  // it.
  return json::from_value<Settings>(std::move(value));
}

JsonResult<Settings> settings_from_borrowed_value(const nlohmann::json& value) {
  return json::from_value<Settings>(value);
}

nlohmann::ordered_json settings_ordered_value(const Settings& settings) {
  return read_own_text<nlohmann::ordered_json>(json::to_text(settings));
}

nlohmann::json settings_to_value(const Settings& settings) {
  return read_own_text<nlohmann::json>(json::to_text(settings));
}

std::string write_settings_json(const Settings& settings, JsonForm form) {
  return json::to_text(settings, form);
}

}  // namespace tarn_agent::infra::settings
