// The JSON form of the settings record and its nested records: readers from the settings-file
// text, from a JSON value (consumed) and from a command argument (borrowed), and the record as
// text (compact for the page, pretty for the file) and as a JSON value.
//
// The form: one object with the 29 keys of Settings in declaration order (`max_turns` is read
// as `max_rounds`, never written), or an array of the values by position. Keys are matched
// exactly; unknown keys are skipped whatever they hold (in text, still well-formed, and without
// the nesting limit). A missing key takes the default record's value, except `provider`, which
// reads as default_provider(). The first failure ends a read; no part of a record survives.
// Error texts are the strict reader's (util/json/error.h); errors of a text carry
// " at line L column C", errors of a value none. Integers are named "u8" (`font_size`) and
// "u64" (`max_rounds`, `context_windows` values) in them.
//
// Nested records:
//   SoundSetting:    kind, preset ("ambient" when missing), system, path, repeat; all but preset
//                    required ("missing field `system`", "invalid length 2, expected struct
//                    SoundSetting with 5 elements").
//   McpServerConfig: id, name, enabled, command, args, cwd, skip_approval_all, env, secret_env;
//                    every key may be missing (empty texts, lists and maps, false flags).
//   ToolDef, PreUseHook: agent/tools/tool_record_codec.h.
//
// Writing: the tables' one writer (util/json/record.h), so the replies, the event payload and
// the file all come out of the same field tables. Never fails. Pure, thread-safe.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/settings/settings.h"
#include "tools/tool_record_codec.h"
#include "util/json/form.h"
#include "util/json/record.h"
#include "util/result.h"

namespace tarn_agent::infra::settings {

using zor_core::json::JsonForm;
using zor_core::json::JsonResult;
using zor_core::json::JsonStatus;

const zor_core::json::Record<SoundSetting>& json_record(const SoundSetting*);
const zor_core::json::Record<McpServerConfig>& json_record(const McpServerConfig*);
const zor_core::json::Record<Settings>& json_record(const Settings*);

// ---- Sound settings and MCP servers --------------------------------------------------------

JsonStatus read_sound_setting(zor_core::json::TextReader& in, SoundSetting& out);
JsonResult<SoundSetting> read_sound_setting(nlohmann::json&& value);
JsonResult<SoundSetting> read_sound_setting(const nlohmann::json& value);

JsonStatus read_mcp_server_config(zor_core::json::TextReader& in, McpServerConfig& out);
JsonResult<McpServerConfig> read_mcp_server_config(nlohmann::json&& value);
JsonResult<McpServerConfig> read_mcp_server_config(const nlohmann::json& value);
// A JSON array of records; ids are not looked at (duplicates are both read).
JsonStatus read_mcp_server_config_list(zor_core::json::TextReader& in,
                                       std::vector<McpServerConfig>& out);
JsonResult<std::vector<McpServerConfig>> read_mcp_server_config_list(nlohmann::json&& value);
JsonResult<std::vector<McpServerConfig>> read_mcp_server_config_list(const nlohmann::json& value);

// ---- Settings ------------------------------------------------------------------------------

// The 29 field slots in declaration order, or kIgnore for a key that is none of them.
enum class SettingsField : std::uint8_t {
  kSetupCompleted,
  kTheme,
  kFontFamily,
  kFontSize,
  kCompact,
  kWorkRoots,
  kRuntimePaths,
  kExecEnabled,
  kSystemInstruction,
  kReasoningEnabled,
  kMaxRounds,
  kModel,
  kBaseUrl,
  kRequiresAuth,
  kProvider,
  kRememberLastModel,
  kNotificationsEnabled,
  kSoundTurnEnd,
  kSoundApproval,
  kLastNotifiedUpdateVersion,
  kLastSeenReleaseNotesVersion,
  kTools,
  kToolsConfigured,
  kPreUseHooks,
  kMcpServers,
  kDefaultLeftView,
  kGlobalSecretKeys,
  kSecretKeys,
  kContextWindows,
  kIgnore,
};

// Byte-for-byte, case-sensitive; `max_turns` gives kMaxRounds. Never fails.
SettingsField settings_field_of_key(std::string_view key);
// The key written for a slot ("" for kIgnore).
std::string_view settings_key_of_field(SettingsField field);

// The whole text of a settings file: white space, one object or array, white space. A leading
// byte-order mark is no white space ("expected value at line 1 column 1").
JsonResult<Settings> settings_from_text(std::string_view text);
// A value already held; its texts, lists and maps are moved into the record. Object members
// are read in ascending key order, so of several faults the first key's is reported; an array
// of more than 29 fails "invalid length {n}, expected fewer elements in array".
JsonResult<Settings> settings_from_value(nlohmann::json value);
// The same rules on a value that is only read.
JsonResult<Settings> settings_from_borrowed_value(const nlohmann::json& value);

// The record as a JSON value (what patches are laid over): the 29 keys, integers unsigned,
// absent optionals null; keys sorted, like every nlohmann::json object.
nlohmann::json settings_to_value(const Settings& settings);
// The same in declaration order, for writers that add members of their own.
nlohmann::ordered_json settings_ordered_value(const Settings& settings);
// Every key in declaration order; `context_windows` in ascending key order; the pretty form is
// the settings file's.
std::string write_settings_json(const Settings& settings, JsonForm form);

// ---- Small replies -------------------------------------------------------------------------

// The view of a project's settings file.
struct LocalSettingsReply {
  std::string project_id;
  std::string path;
  nlohmann::json overrides = nlohmann::json::object();
  Settings effective;
  // Members of `overrides` held back until the user accepts them (local_settings.h), and the
  // fingerprint of each, which the page sends back with its save.
  std::vector<std::string> untrusted;
  std::map<std::string, std::string> untrusted_fingerprints;
};

// The view of a scheduled task's settings file.
struct TaskLocalSettingsReply {
  std::string task_id;
  std::string path;
  nlohmann::json overrides = nlohmann::json::object();
  Settings effective;
};

// The view of an AGENTS.md file.
struct AgentsMdReply {
  std::string path;
  std::string content;
};

}  // namespace tarn_agent::infra::settings
