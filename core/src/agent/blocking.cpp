#include "agent/blocking.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "agent/session_history.h"
#include "store/issues.h"
#include "tools/args/file_args.h"
#include "tools/args/state_args.h"
#include "tools/docx.h"
#include "tools/files.h"
#include "tools/search_files.h"
#include "tools/sql.h"

namespace zor_core::agent {

namespace {

// What a body receives besides its argument text.
struct BodyInputs {
  store::Store& store;
  const tools::PathPolicy& policy;
  size_t budget;
};

using Body = tools::ToolResult<std::string> (*)(const BodyInputs&, std::string_view);

tools::ToolResult<std::string> reveal_path_body(const BodyInputs& /*in*/,
                                                std::string_view arguments) {
  TRY(tools::args::RevealPathArgs args, tools::args::parse_reveal_path_args(arguments));
  return fmt::format("「{}」の場所リンクをユーザーに提示しました", args.path);
}

tools::ToolResult<std::string> update_issue_body(const BodyInputs& in, std::string_view arguments) {
  TRY(tools::args::UpdateIssueArgs args, tools::args::parse_update_issue_args(arguments));
  auto issue = store::rename_issue(in.store, args.id, args.title);
  if (!issue) return tools::ToolError::from_store(std::move(issue).error());
  return fmt::format("updated issue {}: {}", issue->id, issue->title);
}

struct NamedBody {
  std::string_view name;
  Body body;
};

// The 17 synchronous tools.
constexpr std::array<NamedBody, 17> kBodies{{
    {"exec_sql",
     [](const BodyInputs& in, std::string_view a) { return tools::exec_sql_run(in.policy, a); }},
    {"list_dir", [](const BodyInputs& in,
                    std::string_view a) { return tools::list_dir_run(in.policy, in.budget, a); }},
    {"read_file", [](const BodyInputs& in,
                     std::string_view a) { return tools::read_file_run(in.policy, in.budget, a); }},
    {"query_sql", [](const BodyInputs& in,
                     std::string_view a) { return tools::query_sql_run(in.policy, in.budget, a); }},
    {"docx_find", [](const BodyInputs& in,
                     std::string_view a) { return tools::docx_find_run(in.policy, in.budget, a); }},
    // The budget bounds the candidate list of an ambiguous target.
    {"docx_edit", [](const BodyInputs& in,
                     std::string_view a) { return tools::docx_edit_run(in.policy, in.budget, a); }},
    {"edit_file",
     [](const BodyInputs& in, std::string_view a) { return tools::edit_file_run(in.policy, a); }},
    {"move_path",
     [](const BodyInputs& in, std::string_view a) { return tools::move_path_run(in.policy, a); }},
    {"write_file",
     [](const BodyInputs& in, std::string_view a) { return tools::write_file_run(in.policy, a); }},
    {"create_dir",
     [](const BodyInputs& in, std::string_view a) { return tools::create_dir_run(in.policy, a); }},
    {"docx_create",
     [](const BodyInputs& in, std::string_view a) { return tools::docx_create_run(in.policy, a); }},
    {"delete_path",
     [](const BodyInputs& in, std::string_view a) { return tools::delete_path_run(in.policy, a); }},
    {"search_files",
     [](const BodyInputs& in, std::string_view a) {
       return tools::search_files_run(in.policy, in.budget, a);
     }},
    {"reveal_path", reveal_path_body},
    {"update_issue", update_issue_body},
    {"search_sessions",
     [](const BodyInputs& in, std::string_view a) { return search_sessions(in.store, a); }},
    {"read_session_tree",
     [](const BodyInputs& in, std::string_view a) { return read_session_tree(in.store, a); }},
}};

}  // namespace

AgentResult<std::string> run_blocking_tool(store::Store& store, const tools::PathPolicy& policy,
                                           size_t budget, std::string_view tool_name,
                                           std::string_view argument_text) {
  const auto named = std::find_if(kBodies.begin(), kBodies.end(),
                                  [&](const NamedBody& b) { return b.name == tool_name; });
  if (named == kBodies.end()) return AgentError::unknown_tool(std::string(tool_name));
  return named->body(BodyInputs{store, policy, budget}, argument_text)
      .transform_error(AgentError::from_tool);
}

AgentResult<std::string> run_blocking(const AgentCore& agent, const llm::ToolCall& call) {
  const size_t budget = static_cast<size_t>(tool_output_budget(agent));
  std::lock_guard lock(agent.blocking_lock());
  return run_blocking_tool(agent.store(), agent.path_policy(), budget, call.name, call.arguments);
}

}  // namespace zor_core::agent
