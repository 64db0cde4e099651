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
#include "main/table_bodies.h"

namespace tarn_agent::main {
namespace tasks = commands::tasks;
namespace settings_cmds = commands::settings;
namespace packages = commands::packages;
namespace desktop = commands::desktop;
namespace update = commands::update;
namespace conv = commands::conversations;
namespace chat = commands::chat;

namespace {

constexpr CommandKind kSync = CommandKind::kSync;
constexpr CommandKind kAsync = CommandKind::kAsync;
constexpr Takes kNothing = Takes::kNothing;
constexpr Takes kApp = Takes::kApp;
constexpr Takes kState = Takes::kState;
constexpr Takes kAppState = Takes::kAppAndState;

std::vector<CommandDescriptor> build_table() {
  return {
      // Conversations, turns and issues.
      command("create_conversation", kSync, kState, conv::create_conversation),
      command("list_conversations", kSync, kState, conv::list_conversations),
      command("rename_conversation", kSync, kState, conv::rename_conversation),
      command("delete_conversation", kSync, kState, conv::delete_conversation),
      command("set_conversation_archived", kSync, kState, conv::set_conversation_archived),
      command("count_archived_conversations", kSync, kState, conv::count_archived_conversations),
      command("export_archived_conversations", kAsync, kState, conv::export_archived_conversations),
      command("move_conversation_to_project", kSync, kState, conv::move_conversation_to_project),
      command("generate_title", kAsync, kState, conv::generate_title),
      command("summarise_session", kAsync, kAppState, commands::handover::summarise_session),
      command("next_session", kAsync, kAppState, commands::handover::next_session),
      command("start_turn", kAsync, kAppState, chat::start_turn),
      command("cancel_turn", kSync, kState, chat::cancel_turn),
      command("respond_tool_approval", kSync, kAppState, chat::respond_tool_approval),
      command("session_status", kSync, kState, chat::session_status),
      command("set_session_cwd", kSync, kApp, chat::set_session_cwd),
      command("get_session_cwd", kSync, kApp, chat::get_session_cwd),
      command("load_chat", kSync, kState, conv::load_chat),
      command("load_messages", kSync, kState, conv::load_messages),
      command("load_tool_trace", kSync, kState, conv::load_tool_trace),
      command("load_child_traces", kSync, kState, conv::load_child_traces),
      command("get_plan_state", kSync, kState, conv::get_plan_state),
      command("get_usage_state", kSync, kState, conv::get_usage_state),
      command("get_current_issue", kSync, kState, conv::get_current_issue),
      command("update_issue", kSync, kState, conv::update_issue),
      command("delete_issue", kSync, kState, conv::delete_issue),

      // Projects, skills and AGENTS.md.
      command("list_projects", kSync, kState, bodies::list_projects),
      command("create_project", kSync, kState, conv::create_project),
      command("update_project", kAsync, kState, conv::update_project),
      command("delete_project", kAsync, kState, conv::delete_project),
      command("check_project_root_accessible", kSync, kState, conv::check_project_root_accessible),
      command("get_project_local_settings", kSync, kState, conv::get_project_local_settings),
      command("save_project_local_settings", kAsync, kState, conv::save_project_local_settings),
      command("get_global_skills", kSync, kNothing, conv::get_global_skills),
      command("get_project_skills", kSync, kState, conv::get_project_skills),
      command("get_global_agents_md", kSync, kNothing, conv::get_global_agents_md),
      command("save_global_agents_md", kSync, kState, conv::save_global_agents_md),
      command("get_project_agents_md", kSync, kState, conv::get_project_agents_md),
      command("save_project_agents_md", kSync, kState, conv::save_project_agents_md),

      // Settings, secrets, models and tools.
      command("get_settings", kSync, kState, settings_cmds::get_settings),
      command("get_data_folders", kSync, kNothing, settings_cmds::get_data_folders),
      command("trust_vault_settings", kAsync, kState, settings_cmds::trust_vault_settings),
      command("save_settings", kAsync, kState, settings_cmds::save_settings),
      command("set_model", kSync, kState, settings_cmds::set_model),
      command("current_model", kSync, kState, settings_cmds::current_model),
      command("list_models", kAsync, kState, settings_cmds::list_models),
      command("get_context_window", kAsync, kState, settings_cmds::get_context_window),
      command("test_connection", kAsync, kState, settings_cmds::test_connection),
      command("save_api_key", kAsync, kState, settings_cmds::save_api_key),
      command("clear_api_key", kAsync, kState, bodies::clear_api_key),
      command("api_key_registered", kAsync, kState, bodies::api_key_registered),
      command("api_key_stored", kAsync, kState, bodies::api_key_stored),
      command("set_secret", kAsync, kState, settings_cmds::set_secret),
      command("delete_secret", kAsync, kState, settings_cmds::delete_secret),
      command("set_mcp_secret", kAsync, kState, settings_cmds::set_mcp_secret),
      command("delete_mcp_secret", kAsync, kState, settings_cmds::delete_mcp_secret),
      command("preview_system_prompt", kSync, kApp, settings_cmds::preview_system_prompt),
      command("get_builtin_tools", kSync, kNothing, bodies::get_builtin_tools),
      command("detect_runtimes", kAsync, kState, settings_cmds::detect_runtimes),

      // MCP servers.
      command("get_mcp_statuses", kAsync, kState, settings_cmds::get_mcp_statuses),
      command("test_mcp_server", kAsync, kState, settings_cmds::test_mcp_server),

      // Scheduled tasks.
      command("list_tasks", kSync, kState, tasks::list_tasks),
      command("create_task", kSync, kState, tasks::create_task),
      command("delete_task", kSync, kState, bodies::delete_task),
      command("set_task_enabled", kSync, kState, bodies::set_task_enabled),
      command("task_runs", kSync, kState, tasks::task_runs),
      command("get_task_local_settings", kSync, kState, tasks::get_task_local_settings),
      command("save_task_local_settings", kSync, kState, tasks::save_task_local_settings),

      // Usage statistics.
      command("get_tool_stats", kSync, kState, bodies::get_tool_stats),
      command("reset_tool_stats", kSync, kState, bodies::reset_tool_stats),
      command("get_round_stats", kSync, kState, bodies::get_round_stats),
      command("reset_round_stats", kSync, kState, bodies::reset_round_stats),

      // Updates and release notes.
      command("fetch_changelog", kAsync, kApp, update::fetch_changelog_body),
      command("release_notes_target", kSync, kApp, update::release_notes_target_body),
      command("mark_release_notes_seen", kSync, kApp, update::mark_release_notes_seen_body),
      command("notify_update_available", kSync, kApp, update::notify_update_available_body),

      // Packages and runtimes.
      command("list_packages", kAsync, kState, packages::list_packages_body),
      command("install_package", kAsync, kAppState, packages::install_package_body),
      command("uninstall_package", kAsync, kAppState, packages::uninstall_package_body),
      command("bootstrap_scoop", kAsync, kApp, packages::bootstrap_scoop_body),
      command("bootstrap_manager", kAsync, kApp, packages::bootstrap_manager_body),
      command("uninstall_manager", kAsync, kApp, packages::uninstall_manager_body),
      command("bootstrap_runtime", kAsync, kApp, packages::bootstrap_runtime_body),
      command("package_manager_tool_defs", kSync, kState, packages::package_manager_tool_defs_body),
      command("package_tool_def", kSync, kNothing, packages::package_tool_def_body),

      // Desktop, help and logs.
      command("list_fonts", kAsync, kNothing, desktop::list_fonts_body),
      command("open_terminal", kAsync, kNothing, desktop::open_terminal_body),
      command("reveal_path", kAsync, kNothing, desktop::reveal_path_body),
      command("open_log_location", kAsync, kNothing, desktop::open_log_location_body),
      command("log_file_path", kSync, kNothing, desktop::log_file_path_body),
      command("load_logs", kSync, kState, bodies::load_logs),
      command("list_help_sections", kSync, kApp, desktop::list_help_sections_body),
      command("get_help_section", kSync, kApp, desktop::get_help_section_body),
      command("resolve_help_section", kAsync, kApp, desktop::resolve_help_section_body),
  };
}

}  // namespace

const std::vector<CommandDescriptor>& command_table() {
  static const std::vector<CommandDescriptor> table = build_table();
  return table;
}

const CommandDescriptor* find_command(std::string_view name) {
  static const std::unordered_map<std::string_view, const CommandDescriptor*> by_name = [] {
    std::unordered_map<std::string_view, const CommandDescriptor*> map;
    for (const CommandDescriptor& entry : command_table()) map.emplace(entry.name, &entry);
    return map;
  }();
  const auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

}  // namespace tarn_agent::main
