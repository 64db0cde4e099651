#include "main/command_table.h"

#include <fmt/format.h>

#include <string>
#include <unordered_map>
#include <utility>

#include "commands/chat/chat_commands.h"
#include "commands/conversations/agents_md_commands.h"
#include "commands/conversations/conversation_commands.h"
#include "commands/conversations/project_commands.h"
#include "commands/conversations/skill_commands.h"
#include "commands/conversations/state_views.h"
#include "commands/conversations/title_generation.h"
#include "commands/desktop/desktop_bodies.h"
#include "commands/handover/handover.h"
#include "commands/packages/package_bodies.h"
#include "commands/settings/connection_commands.h"
#include "commands/settings/mcp_status_commands.h"
#include "commands/settings/settings_commands.h"
#include "commands/tasks/task_commands.h"
#include "commands/update/update_commands.h"
#include "infra/settings/settings_codec.h"
#include "ipc/replies.h"
#include "main/table_bodies.h"
#include "util/json/error.h"

namespace tarn_agent::main {
namespace json = zor_core::json;
namespace tasks = commands::tasks;
namespace settings_cmds = commands::settings;
namespace packages = commands::packages;
namespace desktop = commands::desktop;
namespace update = commands::update;
namespace conv = commands::conversations;
namespace chat = commands::chat;

namespace {

ArgSpec text(std::string_view key) { return {key, ArgKind::kText}; }
ArgSpec optional_text(std::string_view key) { return {key, ArgKind::kOptionalText}; }
ArgSpec flag(std::string_view key) { return {key, ArgKind::kFlag}; }
ArgSpec optional_flag(std::string_view key) { return {key, ArgKind::kOptionalFlag}; }
ArgSpec json_value(std::string_view key) { return {key, ArgKind::kJson}; }
ArgSpec record(std::string_view key, const RecordKind& kind) {
  return {key, ArgKind::kRecord, &kind, nullptr};
}
ArgSpec choice(std::string_view key, const ChoiceKind& kind) {
  return {key, ArgKind::kChoice, nullptr, &kind};
}

constexpr CommandKind kSync = CommandKind::kSync;
constexpr CommandKind kAsync = CommandKind::kAsync;
constexpr Takes kNothing = Takes::kNothing;
constexpr Takes kApp = Takes::kApp;
constexpr Takes kState = Takes::kState;
constexpr Takes kAppState = Takes::kAppAndState;

std::vector<CommandEntry> build_table() {
  const ArgSpec manager = choice("manager", kPackageManagerChoice);
  const ArgSpec kind = choice("kind", kPackageKindChoice);
  return {
      // Conversations, turns and issues.
      {"create_conversation",
       kSync,
       kState,
       {optional_text("projectId")},
       conv::create_conversation},
      {"list_conversations",
       kSync,
       kState,
       {optional_text("projectId"), optional_flag("includeTasks"), optional_flag("archived")},
       conv::list_conversations},
      {"rename_conversation",
       kSync,
       kState,
       {text("convId"), text("title")},
       conv::rename_conversation},
      {"delete_conversation", kSync, kState, {text("convId")}, conv::delete_conversation},
      {"set_conversation_archived",
       kSync,
       kState,
       {text("convId"), flag("archived")},
       conv::set_conversation_archived},
      {"count_archived_conversations",
       kSync,
       kState,
       {optional_text("projectId"), optional_flag("includeTasks")},
       conv::count_archived_conversations},
      {"export_archived_conversations",
       kAsync,
       kState,
       {optional_text("projectId"), optional_flag("includeTasks")},
       conv::export_archived_conversations},
      {"move_conversation_to_project",
       kSync,
       kState,
       {text("convId"), optional_text("projectId")},
       conv::move_conversation_to_project},
      {"generate_title", kAsync, kState, {text("convId")}, conv::generate_title},
      {"summarise_session",
       kAsync,
       kAppState,
       {text("convId")},
       commands::handover::summarise_session},
      {"next_session", kAsync, kAppState, {text("convId")}, commands::handover::next_session},
      {"start_turn", kAsync, kAppState, {text("convId"), text("text")}, chat::start_turn},
      {"cancel_turn", kSync, kState, {text("convId")}, chat::cancel_turn},
      {"respond_tool_approval",
       kSync,
       kAppState,
       {text("callId"), flag("allow")},
       chat::respond_tool_approval},
      {"session_status", kSync, kState, {}, chat::session_status},
      {"set_session_cwd", kSync, kApp, {text("convId"), text("path")}, chat::set_session_cwd},
      {"get_session_cwd", kSync, kApp, {text("convId")}, chat::get_session_cwd},
      {"load_chat", kSync, kState, {text("convId")}, conv::load_chat},
      {"load_messages", kSync, kState, {text("convId")}, conv::load_messages},
      {"load_tool_trace", kSync, kState, {text("convId"), text("id")}, conv::load_tool_trace},
      {"load_child_traces",
       kSync,
       kState,
       {text("convId"), text("parentId")},
       conv::load_child_traces},
      {"get_plan_state", kSync, kState, {text("convId")}, conv::get_plan_state},
      {"get_usage_state", kSync, kState, {text("convId")}, conv::get_usage_state},
      {"get_current_issue", kSync, kState, {text("convId")}, conv::get_current_issue},
      {"update_issue", kSync, kState, {text("issueId"), text("title")}, conv::update_issue},
      {"delete_issue", kSync, kState, {text("issueId")}, conv::delete_issue},

      // Projects, skills and AGENTS.md.
      {"list_projects", kSync, kState, {}, bodies::list_projects},
      {"create_project", kSync, kState, {text("name"), text("rootPath")}, conv::create_project},
      {"update_project",
       kAsync,
       kState,
       {text("id"), text("name"), text("rootPath")},
       conv::update_project},
      {"delete_project", kAsync, kState, {text("id"), flag("deleteTasks")}, conv::delete_project},
      {"check_project_root_accessible",
       kSync,
       kState,
       {text("projectId")},
       conv::check_project_root_accessible},
      {"get_project_local_settings",
       kSync,
       kState,
       {text("projectId")},
       conv::get_project_local_settings},
      {"save_project_local_settings",
       kAsync,
       kState,
       {text("projectId"), json_value("overrides"), optional_flag("acceptUntrusted")},
       conv::save_project_local_settings},
      {"get_global_skills", kSync, kNothing, {}, conv::get_global_skills},
      {"get_project_skills", kSync, kState, {text("projectId")}, conv::get_project_skills},
      {"get_global_agents_md", kSync, kNothing, {}, conv::get_global_agents_md},
      {"save_global_agents_md", kSync, kState, {text("content")}, conv::save_global_agents_md},
      {"get_project_agents_md", kSync, kState, {text("projectId")}, conv::get_project_agents_md},
      {"save_project_agents_md",
       kSync,
       kState,
       {text("projectId"), text("content")},
       conv::save_project_agents_md},

      // Settings, secrets, models and tools.
      {"get_settings", kSync, kState, {}, settings_cmds::get_settings},
      {"get_data_folders", kSync, kNothing, {}, settings_cmds::get_data_folders},
      {"trust_vault_settings", kAsync, kState, {}, settings_cmds::trust_vault_settings},
      {"save_settings",
       kAsync,
       kState,
       {record("settings", kSettingsRecord)},
       settings_cmds::save_settings},
      {"set_model", kSync, kState, {text("model")}, settings_cmds::set_model},
      {"current_model", kSync, kState, {}, settings_cmds::current_model},
      {"list_models", kAsync, kState, {}, settings_cmds::list_models},
      {"get_context_window", kAsync, kState, {text("model")}, settings_cmds::get_context_window},
      {"test_connection",
       kAsync,
       kState,
       {text("provider"), text("baseUrl"), flag("requiresAuth"), text("model")},
       settings_cmds::test_connection},
      {"save_api_key", kAsync, kState, {text("key")}, settings_cmds::save_api_key},
      {"clear_api_key", kAsync, kState, {}, bodies::clear_api_key},
      {"api_key_registered", kAsync, kState, {}, bodies::api_key_registered},
      {"api_key_stored", kAsync, kState, {}, bodies::api_key_stored},
      {"set_secret",
       kAsync,
       kState,
       {optional_text("projectId"), text("key"), text("value")},
       settings_cmds::set_secret},
      {"delete_secret",
       kAsync,
       kState,
       {optional_text("projectId"), text("key")},
       settings_cmds::delete_secret},
      {"set_mcp_secret",
       kAsync,
       kState,
       {text("serverId"), text("key"), text("value")},
       settings_cmds::set_mcp_secret},
      {"delete_mcp_secret",
       kAsync,
       kState,
       {text("serverId"), text("key")},
       settings_cmds::delete_mcp_secret},
      {"preview_system_prompt",
       kSync,
       kApp,
       {flag("isSubagent")},
       settings_cmds::preview_system_prompt},
      {"get_builtin_tools", kSync, kNothing, {}, bodies::get_builtin_tools},
      {"detect_runtimes", kAsync, kState, {flag("force")}, settings_cmds::detect_runtimes},

      // MCP servers.
      {"get_mcp_statuses", kAsync, kState, {}, settings_cmds::get_mcp_statuses},
      {"test_mcp_server",
       kAsync,
       kState,
       {record("config", kMcpServerConfigRecord)},
       settings_cmds::test_mcp_server},

      // Scheduled tasks.
      {"list_tasks", kSync, kState, {optional_text("projectId")}, tasks::list_tasks},
      {"create_task",
       kSync,
       kState,
       {text("title"), text("kind"), text("payload"), text("schedule"), text("runAt"), text("cron"),
        optional_text("projectId"), optional_text("cwd"), optional_text("fromConvId")},
       tasks::create_task},
      {"delete_task", kSync, kState, {text("id")}, bodies::delete_task},
      {"set_task_enabled", kSync, kState, {text("id"), flag("enabled")}, bodies::set_task_enabled},
      {"task_runs", kSync, kState, {text("taskId")}, tasks::task_runs},
      {"get_task_local_settings", kSync, kState, {text("taskId")}, tasks::get_task_local_settings},
      {"save_task_local_settings",
       kSync,
       kState,
       {text("taskId"), json_value("overrides")},
       tasks::save_task_local_settings},

      // Usage statistics.
      {"get_tool_stats", kSync, kState, {}, bodies::get_tool_stats},
      {"reset_tool_stats", kSync, kState, {}, bodies::reset_tool_stats},
      {"get_round_stats", kSync, kState, {}, bodies::get_round_stats},
      {"reset_round_stats", kSync, kState, {}, bodies::reset_round_stats},

      // Updates and release notes.
      {"fetch_changelog", kAsync, kApp, {}, update::fetch_changelog_body},
      {"release_notes_target", kSync, kApp, {}, update::release_notes_target_body},
      {"mark_release_notes_seen", kSync, kApp, {}, update::mark_release_notes_seen_body},
      {"notify_update_available",
       kSync,
       kApp,
       {text("version")},
       update::notify_update_available_body},

      // Packages and runtimes.
      {"list_packages", kAsync, kState, {optional_text("projectId")}, packages::list_packages_body},
      {"install_package",
       kAsync,
       kAppState,
       {manager, kind, text("package"), optional_text("projectId")},
       packages::install_package_body},
      {"uninstall_package",
       kAsync,
       kAppState,
       {manager, kind, text("package"), optional_text("projectId")},
       packages::uninstall_package_body},
      {"bootstrap_scoop", kAsync, kApp, {}, packages::bootstrap_scoop_body},
      {"bootstrap_manager", kAsync, kApp, {text("manager")}, packages::bootstrap_manager_body},
      {"uninstall_manager", kAsync, kApp, {text("manager")}, packages::uninstall_manager_body},
      {"bootstrap_runtime",
       kAsync,
       kApp,
       {text("runtime"), text("version")},
       packages::bootstrap_runtime_body},
      {"package_manager_tool_defs", kSync, kState, {}, packages::package_manager_tool_defs_body},
      {"package_tool_def",
       kSync,
       kNothing,
       {text("name"), text("executable"), text("description")},
       packages::package_tool_def_body},

      // Desktop, help and logs.
      {"list_fonts", kAsync, kNothing, {}, desktop::list_fonts_body},
      {"open_terminal", kAsync, kNothing, {text("path")}, desktop::open_terminal_body},
      {"reveal_path", kAsync, kNothing, {text("path")}, desktop::reveal_path_body},
      {"open_log_location", kAsync, kNothing, {}, desktop::open_log_location_body},
      {"log_file_path", kSync, kNothing, {}, desktop::log_file_path_body},
      {"load_logs", kSync, kState, {}, bodies::load_logs},
      {"list_help_sections", kSync, kApp, {}, desktop::list_help_sections_body},
      {"get_help_section", kSync, kApp, {text("id")}, desktop::get_help_section_body},
      {"resolve_help_section", kAsync, kApp, {text("query")}, desktop::resolve_help_section_body},
  };
}

}  // namespace

const RecordKind kSettingsRecord{
    "Settings", [](const nlohmann::json& value) -> zor_core::Result<std::any, json::JsonError> {
      // The record's array form would let `[]` save the defaults over every setting.
      if (!value.is_object()) {
        return json::JsonError{json::invalid_type(json::found_value(value), "struct Settings")};
      }
      TRY(infra::settings::Settings settings, infra::settings::settings_from_borrowed_value(value));
      return std::any(std::move(settings));
    }};
const RecordKind kMcpServerConfigRecord{
    "McpServerConfig",
    [](const nlohmann::json& value) -> zor_core::Result<std::any, json::JsonError> {
      TRY(infra::settings::McpServerConfig config, infra::settings::read_mcp_server_config(value));
      return std::any(std::move(config));
    }};
const ChoiceKind kPackageManagerChoice{"PackageManager", {"pnpm", "uv", "cargo", "scoop"}};
const ChoiceKind kPackageKindChoice{"PackageKind", {"cli", "library"}};

bool takes_app(Takes takes) { return takes == Takes::kApp || takes == Takes::kAppAndState; }
bool takes_state(Takes takes) { return takes == Takes::kState || takes == Takes::kAppAndState; }

const std::vector<CommandEntry>& command_table() {
  static const std::vector<CommandEntry> table = build_table();
  return table;
}

const CommandEntry* find_command(std::string_view name) {
  // Every name is 9 to 29 bytes long; anything else needs no lookup.
  if (name.size() < 9 || name.size() > 29) return nullptr;
  static const std::unordered_map<std::string_view, const CommandEntry*> by_name = [] {
    std::unordered_map<std::string_view, const CommandEntry*> map;
    for (const CommandEntry& entry : command_table()) map.emplace(entry.name, &entry);
    return map;
  }();
  const auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

}  // namespace tarn_agent::main
