// The parameters schema of each of the 38 built-in tools: the root JSON Schema document of the
// tool's argument record, generated anew by a fresh generator on every call (nothing is cached,
// so every call returns an equal value). The document's top-level "description" is the tool's
// description; the tool table takes it out when the tool is offered. Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>

namespace zor_core::tools {

nlohmann::json schedule_task_tool_schema();
nlohmann::json set_issue_tool_schema();
nlohmann::json read_issue_tool_schema();
nlohmann::json update_issue_tool_schema();
nlohmann::json summarise_tool_schema();
nlohmann::json next_session_tool_schema();
nlohmann::json read_session_tree_tool_schema();
nlohmann::json search_sessions_tool_schema();
nlohmann::json read_tool_history_tool_schema();
nlohmann::json read_tool_trace_tool_schema();
nlohmann::json set_plan_tool_schema();
nlohmann::json check_step_tool_schema();
nlohmann::json read_file_tool_schema();
nlohmann::json search_files_tool_schema();
nlohmann::json query_sql_tool_schema();
nlohmann::json exec_sql_tool_schema();
nlohmann::json list_dir_tool_schema();
nlohmann::json docx_create_tool_schema();
nlohmann::json docx_find_tool_schema();
nlohmann::json docx_edit_tool_schema();
nlohmann::json write_file_tool_schema();
nlohmann::json edit_file_tool_schema();
nlohmann::json create_dir_tool_schema();
nlohmann::json move_path_tool_schema();
nlohmann::json delete_path_tool_schema();
nlohmann::json reveal_path_tool_schema();
nlohmann::json set_cwd_tool_schema();
nlohmann::json exec_tool_schema();
nlohmann::json web_search_tool_schema();
nlohmann::json fetch_url_tool_schema();
nlohmann::json help_tool_schema();
nlohmann::json read_log_tool_schema();
nlohmann::json read_settings_tool_schema();
nlohmann::json edit_settings_tool_schema();
nlohmann::json edit_local_settings_tool_schema();
nlohmann::json list_models_tool_schema();
nlohmann::json spawn_subagent_tool_schema();
nlohmann::json use_skill_tool_schema();

}  // namespace zor_core::tools
