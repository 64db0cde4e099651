/*
 * Builds the list of callable commands and resolves a call's name to its entry. Each row pairs a
 * name and a thread choice with a body function, and the command template derives the rest of the
 * descriptor from that function's signature. The list is built once, on first use, and a hash
 * index of pointers into it is built on the first lookup. The dispatcher calls find_command, then
 * either runs the entry at once or lets a worker task keep the pointer. That only works because
 * the list is neither changed nor moved after it is built.
 */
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

// A body with this kind runs to its reply inside invoke_handler, so whatever it waits for holds up
// the calling thread. Nothing checks the choice: the static_asserts in command() look at
// parameters, not at the kind.
constexpr CommandKind kSync = CommandKind::kSync;
// With this kind invoke_handler returns before the body has run, and the call is moved into the
// worker's task. Two async commands sent one after the other may therefore overlap or finish in
// the other order, and a body listed this way must cope with that.
constexpr CommandKind kAsync = CommandKind::kAsync;

// Assembles the rows by value; command_table() calls it for its one lasting copy. To add a
// command, add a row here: its arguments and reply type follow from the body's signature. For
// example, delete_task takes a Store& and a const IdArgs&, so its descriptor gets takes_app false,
// takes_state true, the keys of IdArgs::fields() and a reply that is always null.
// get_builtin_tools has no parameters, so both flags are false and its argument list is empty.
std::vector<CommandDescriptor> build_table() {
  // The braces form an initializer list, whose elements the vector copies, so CommandDescriptor
  // has to stay copyable. Each body is named without a call and deduced as a function pointer, so
  // an overloaded body name would not compile here. Row order has no effect on lookup, but the
  // names must differ, since the index keeps one entry per name.
  return {
      // Conversations, turns and issues.
      command("create_conversation", kSync, conv::create_conversation),
      command("list_conversations", kSync, conv::list_conversations),
      command("rename_conversation", kSync, conv::rename_conversation),
      command("delete_conversation", kSync, conv::delete_conversation),
      command("set_conversation_archived", kSync, conv::set_conversation_archived),
      command("count_archived_conversations", kSync, conv::count_archived_conversations),
      command("export_archived_conversations", kAsync, conv::export_archived_conversations),
      command("move_conversation_to_project", kSync, conv::move_conversation_to_project),
      command("generate_title", kAsync, conv::generate_title),
      command("summarise_session", kAsync, commands::handover::summarise_session),
      command("next_session", kAsync, commands::handover::next_session),
      command("start_turn", kAsync, chat::start_turn),
      command("cancel_turn", kSync, chat::cancel_turn),
      command("respond_tool_approval", kSync, chat::respond_tool_approval),
      command("session_status", kSync, chat::session_status),
      command("set_session_cwd", kSync, chat::set_session_cwd),
      command("get_session_cwd", kSync, chat::get_session_cwd),
      command("load_chat", kAsync, conv::load_chat),
      command("load_messages", kSync, conv::load_messages),
      command("load_tool_trace", kSync, conv::load_tool_trace),
      command("load_child_traces", kSync, conv::load_child_traces),
      command("get_plan_state", kSync, conv::get_plan_state),
      command("get_usage_state", kSync, conv::get_usage_state),
      command("get_current_issue", kSync, conv::get_current_issue),
      command("update_issue", kSync, conv::update_issue),
      command("delete_issue", kSync, conv::delete_issue),

      // Projects, skills and AGENTS.md.
      command("list_projects", kSync, bodies::list_projects),
      command("create_project", kSync, conv::create_project),
      command("update_project", kAsync, conv::update_project),
      command("delete_project", kAsync, conv::delete_project),
      command("check_project_root_accessible", kSync, conv::check_project_root_accessible),
      command("get_project_local_settings", kSync, conv::get_project_local_settings),
      command("save_project_local_settings", kAsync, conv::save_project_local_settings),
      command("get_global_skills", kSync, conv::get_global_skills),
      command("get_project_skills", kSync, conv::get_project_skills),
      command("get_global_agents_md", kSync, conv::get_global_agents_md),
      command("save_global_agents_md", kSync, conv::save_global_agents_md),
      command("get_project_agents_md", kSync, conv::get_project_agents_md),
      command("save_project_agents_md", kSync, conv::save_project_agents_md),

      // Settings, secrets, models and tools.
      command("get_settings", kSync, settings_cmds::get_settings),
      command("get_data_folders", kSync, settings_cmds::get_data_folders),
      command("trust_vault_settings", kAsync, settings_cmds::trust_vault_settings),
      command("trust_dotenv", kAsync, settings_cmds::trust_dotenv),
      command("save_settings", kAsync, settings_cmds::save_settings),
      command("set_model", kSync, settings_cmds::set_model),
      command("current_model", kSync, settings_cmds::current_model),
      command("list_models", kAsync, settings_cmds::list_models),
      command("get_context_window", kAsync, settings_cmds::get_context_window),
      command("test_connection", kAsync, settings_cmds::test_connection),
      command("save_api_key", kAsync, settings_cmds::save_api_key),
      command("clear_api_key", kAsync, bodies::clear_api_key),
      command("api_key_registered", kAsync, bodies::api_key_registered),
      command("api_key_stored", kAsync, bodies::api_key_stored),
      command("unlock_keyring", kAsync, bodies::unlock_keyring),
      command("set_secret", kAsync, settings_cmds::set_secret),
      command("delete_secret", kAsync, settings_cmds::delete_secret),
      command("set_mcp_secret", kAsync, settings_cmds::set_mcp_secret),
      command("delete_mcp_secret", kAsync, settings_cmds::delete_mcp_secret),
      command("preview_system_prompt", kSync, settings_cmds::preview_system_prompt),
      command("get_builtin_tools", kSync, bodies::get_builtin_tools),
      command("detect_runtimes", kAsync, settings_cmds::detect_runtimes),

      // MCP servers.
      command("get_mcp_statuses", kAsync, settings_cmds::get_mcp_statuses),
      command("test_mcp_server", kAsync, settings_cmds::test_mcp_server),

      // Scheduled tasks.
      command("list_tasks", kSync, tasks::list_tasks),
      command("create_task", kSync, tasks::create_task),
      command("delete_task", kSync, bodies::delete_task),
      command("set_task_enabled", kSync, bodies::set_task_enabled),
      command("task_runs", kSync, tasks::task_runs),
      command("get_task_local_settings", kSync, tasks::get_task_local_settings),
      command("save_task_local_settings", kSync, tasks::save_task_local_settings),

      // Usage statistics.
      command("get_tool_stats", kSync, bodies::get_tool_stats),
      command("reset_tool_stats", kSync, bodies::reset_tool_stats),
      command("get_round_stats", kSync, bodies::get_round_stats),
      command("reset_round_stats", kSync, bodies::reset_round_stats),

      // Updates and release notes.
      command("fetch_changelog", kAsync, update::fetch_changelog_body),
      command("release_notes_target", kSync, update::release_notes_target_body),
      command("mark_release_notes_seen", kSync, update::mark_release_notes_seen_body),
      command("notify_update_available", kSync, update::notify_update_available_body),

      // Packages and runtimes.
      command("list_packages", kAsync, packages::list_packages_body),
      command("install_package", kAsync, packages::install_package_body),
      command("uninstall_package", kAsync, packages::uninstall_package_body),
      command("bootstrap_scoop", kAsync, packages::bootstrap_scoop_body),
      command("bootstrap_manager", kAsync, packages::bootstrap_manager_body),
      command("uninstall_manager", kAsync, packages::uninstall_manager_body),
      command("bootstrap_runtime", kAsync, packages::bootstrap_runtime_body),
      command("package_manager_tool_defs", kSync, packages::package_manager_tool_defs_body),
      command("package_tool_def", kSync, packages::package_tool_def_body),

      // Desktop, help and logs.
      command("list_fonts", kAsync, desktop::list_fonts_body),
      command("open_terminal", kAsync, desktop::open_terminal_body),
      command("reveal_path", kAsync, desktop::reveal_path_body),
      command("open_log_location", kAsync, desktop::open_log_location_body),
      command("log_file_path", kSync, desktop::log_file_path_body),
      command("load_logs", kSync, bodies::load_logs),
      command("list_help_sections", kSync, desktop::list_help_sections_body),
      command("get_help_section", kSync, desktop::get_help_section_body),
      command("resolve_help_section", kAsync, desktop::resolve_help_section_body),
  };
}

}  // namespace

// Hands out the same vector on every call, so references and pointers to its elements stay valid
// between calls.
const std::vector<CommandDescriptor>& command_table() {
  // Initialization of a local static is thread-safe: callers arriving together wait for one build
  // and then share it. The object is const because growing it would reallocate the elements and
  // leave the index and running tasks with dangling pointers.
  static const std::vector<CommandDescriptor> table = build_table();
  return table;
}

// The result points into the table and is not the caller's to free. It does not depend on the
// storage behind the name passed in, so invoke_handler can move the call away and still use the
// entry.
const CommandDescriptor* find_command(std::string_view name) {
  // Built once by the lambda, under the same thread-safe initialization. Because the lambda calls
  // command_table(), the table is complete before this map is, and at exit the map is destroyed
  // first, so its pointers do not outlive their targets.
  static const std::unordered_map<std::string_view, const CommandDescriptor*> by_name = [] {
    std::unordered_map<std::string_view, const CommandDescriptor*> map;
    // The loop must bind by reference: a copied entry would leave the map with the address of a
    // loop variable. The keys are views of the string literals in the rows, so no text is copied.
    // emplace keeps the first entry for a repeated name, so a second row with that name would be
    // listed in the table but never found.
    for (const CommandDescriptor& entry : command_table()) map.emplace(entry.name, &entry);
    return map;
  }();
  // "load_logs" finds its row, while "Load_Logs" or an empty name ends at end(). A find, unlike
  // operator[], adds nothing, so concurrent lookups only read the map.
  const auto it = by_name.find(name);
  // Null is the normal answer for an unknown name; invoke_handler turns it into false and leaves
  // the call unused.
  return it == by_name.end() ? nullptr : it->second;
}

}  // namespace tarn_agent::main
