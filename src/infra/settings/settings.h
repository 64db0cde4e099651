// The settings record that configures the whole system, its nested records, and their defaults.
// Plain values: copied whole (a snapshot is a deep copy) and owned by whoever holds them. The
// field order is the key order of the JSON form (settings_codec.h). Maps are ordered by key so
// that files and replies come out the same on every write.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/tool_records.h"

namespace tarn_agent::infra::settings {

using ToolDef = zor_core::tools::ToolDef;
using PreUseHook = zor_core::tools::PreUseHook;

// A notification sound: kind "off", "preset", "system" or "file" (any other text plays
// nothing); preset one of "ambient", "bright", "japanese"; system a system sound name.
struct SoundSetting {
  std::string kind = "off";
  std::string preset = "ambient";
  std::string system = "SystemAsterisk";
  std::string path;
  bool repeat = false;
  friend bool operator==(const SoundSetting&, const SoundSetting&) = default;
};

// One MCP server started as a child process. `id` names its tools and stored secrets; `cwd`
// empty means no working folder (there is no separate absent state).
struct McpServerConfig {
  std::string id{};
  std::string name{};
  bool enabled = false;
  std::string command{};
  std::vector<std::string> args{};
  std::string cwd{};
  bool skip_approval_all = false;
  std::map<std::string, std::string> env{};
  std::vector<std::string> secret_env{};  // variables whose values come from stored secrets
  friend bool operator==(const McpServerConfig&, const McpServerConfig&) = default;
};

// The global settings; a project or a scheduled task lays overrides over a copy. The member
// initialisers are the default record (default_settings()).
struct Settings {
  bool setup_completed = false;
  std::string theme = "dark";
  std::string font_family;  // empty: the interface's own font
  std::uint8_t font_size = 14;
  bool compact = false;
  std::vector<std::string> work_roots;               // the path guard's allowed roots
  std::map<std::string, std::string> runtime_paths;  // runtime name -> chosen executable
  bool exec_enabled = false;                         // a project can switch it off, never on
  std::string system_instruction;
  bool reasoning_enabled = false;
  std::uint64_t max_rounds = 0;  // 0: the agent's default limit
  std::string model;             // empty: the provider's default model
  std::string base_url;          // empty: the provider's preset endpoint
  bool requires_auth = true;
  std::string provider = "opencode_zen";
  bool remember_last_model = true;
  bool notifications_enabled = true;
  SoundSetting sound_turn_end;
  SoundSetting sound_approval;
  std::optional<std::string> last_notified_update_version;
  std::optional<std::string> last_seen_release_notes_version;
  // Empty: every built-in tool with its default approval rule; else the built-in tools named
  // (entries without path) and the custom tools (entries with path).
  std::vector<ToolDef> tools;
  bool tools_configured = false;
  std::vector<PreUseHook> pre_use_hooks;
  std::vector<McpServerConfig> mcp_servers;
  std::string default_left_view = "sessions";
  std::vector<std::string> global_secret_keys;           // names of app-wide stored secrets
  std::vector<std::string> secret_keys;                  // names of a project's stored secrets
  std::map<std::string, std::uint64_t> context_windows;  // model -> tokens; 0 counts as unset
  friend bool operator==(const Settings&, const Settings&) = default;
};

// A fresh default record on every call.
Settings default_settings();
SoundSetting default_sound_setting();

// What a settings reader puts for one missing key: "opencode_go" (`provider`; the default
// record holds "opencode_zen" and the two stay apart), "sessions" (`default_left_view`),
// "ambient" (`preset` of a sound setting).
std::string default_provider();
std::string default_left_view_fallback();
std::string default_sound_preset();

}  // namespace tarn_agent::infra::settings
