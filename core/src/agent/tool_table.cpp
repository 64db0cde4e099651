#include "agent/tool_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "agent/blocking.h"
#include "agent/session_history.h"
#include "tools/docx.h"
#include "tools/files.h"
#include "tools/search_files.h"
#include "tools/sql.h"
#include "util/panic.h"

namespace zor_core::agent {

namespace {

namespace tc = tool_calls;
using In = const BlockingInputs&;
using Args = std::string_view;
using S = ToolSummary;

// How each tool runs, by name; joined with the tool table's rows below.
struct Body {
  std::string_view name;
  InlineBody inline_body;
  BlockingBody blocking_body;
  ToolSummary summary;
  const SubagentRefusal* in_subagent = nullptr;
};

constexpr Body inline_tool(std::string_view name, InlineBody body, S summary = S::kNone) {
  return {name, body, nullptr, summary};
}
constexpr Body blocking_tool(std::string_view name, BlockingBody body, S summary = S::kNone) {
  return {name, nullptr, body, summary};
}

constexpr std::array<Body, 38> kBodies{{
    inline_tool("schedule_task", tc::schedule_task_branch),
    inline_tool("set_issue", tc::set_issue_branch),
    inline_tool("read_issue", tc::read_issue_branch),
    blocking_tool("update_issue", update_issue_body),
    inline_tool("summarise", tc::summarise_branch),
    inline_tool("next_session", tc::next_session_branch),
    blocking_tool("read_session_tree",
                  [](In in, Args a) { return read_session_tree(in.store, a); }),
    blocking_tool("search_sessions", [](In in, Args a) { return search_sessions(in.store, a); }),
    inline_tool("read_tool_history", tc::read_tool_history_branch),
    inline_tool("read_tool_trace", tc::read_tool_trace_branch),
    inline_tool("set_plan", tc::set_plan_branch),
    inline_tool("check_step", tc::check_step_branch),
    blocking_tool(
        "read_file",
        [](In in, Args a) {
          return tools::read_file_run(in.policy, in.budget, a, in.documents, in.stop);
        },
        S::kPath),
    blocking_tool(
        "search_files",
        [](In in, Args a) {
          return tools::search_files_run(in.policy, in.budget, a, in.documents, in.stop);
        },
        S::kPath),
    blocking_tool("query_sql",
                  [](In in, Args a) { return tools::query_sql_run(in.policy, in.budget, a); }),
    blocking_tool("exec_sql", [](In in, Args a) { return tools::exec_sql_run(in.policy, a); }),
    blocking_tool(
        "list_dir", [](In in, Args a) { return tools::list_dir_run(in.policy, in.budget, a); },
        S::kPath),
    blocking_tool("docx_create",
                  [](In in, Args a) { return tools::docx_create_run(in.policy, a); }),
    blocking_tool("docx_find",
                  [](In in, Args a) { return tools::docx_find_run(in.policy, in.budget, a); }),
    // The budget bounds the candidate list of an ambiguous target.
    blocking_tool("docx_edit",
                  [](In in, Args a) { return tools::docx_edit_run(in.policy, in.budget, a); }),
    blocking_tool(
        "write_file", [](In in, Args a) { return tools::write_file_run(in.policy, a); }, S::kPath),
    blocking_tool(
        "edit_file", [](In in, Args a) { return tools::edit_file_run(in.policy, a); }, S::kPath),
    blocking_tool(
        "create_dir", [](In in, Args a) { return tools::create_dir_run(in.policy, a); }, S::kPath),
    blocking_tool(
        "move_path", [](In in, Args a) { return tools::move_path_run(in.policy, a); }, S::kMove),
    blocking_tool(
        "delete_path", [](In in, Args a) { return tools::delete_path_run(in.policy, a); },
        S::kPath),
    // The parent turn shows the path: a sub-agent is refused.
    Body{"reveal_path", nullptr, reveal_path_body, S::kPath, &kRevealPathInSubagent},
    inline_tool("set_cwd", tc::set_cwd_branch, S::kPath),
    inline_tool("exec", tc::exec_branch, S::kProgram),
    inline_tool("web_search", tc::web_search_branch),
    inline_tool("fetch_url", tc::fetch_url_branch),
    inline_tool("help", tc::help_branch),
    inline_tool("read_log", tc::read_log_branch),
    inline_tool("read_settings", tc::read_settings_branch),
    inline_tool("edit_settings", tc::edit_settings_branch),
    inline_tool("edit_local_settings", tc::edit_local_settings_branch),
    inline_tool("list_models", tc::list_models_branch),
    inline_tool("spawn_subagent", tc::spawn_subagent_branch),
    inline_tool("use_skill", tc::use_skill_branch),
}};

std::vector<ToolDescriptor> build_descriptors() {
  const std::span<const tools::ToolTableEntry> rows = tools::builtin_tool_table();
  if (rows.size() != kBodies.size()) {
    panic(fmt::format("tool table: {} rows but {} bodies", rows.size(), kBodies.size()));
  }
  std::vector<ToolDescriptor> out;
  out.reserve(rows.size());
  for (const tools::ToolTableEntry& row : rows) {
    const auto body = std::find_if(kBodies.begin(), kBodies.end(),
                                   [&](const Body& b) { return b.name == row.name; });
    if (body == kBodies.end()) panic(fmt::format("tool table: no body for {}", row.name));
    out.push_back(ToolDescriptor{&row, body->inline_body, body->blocking_body, body->summary,
                                 body->in_subagent});
  }
  return out;
}

}  // namespace

std::span<const ToolDescriptor> tool_descriptors() {
  static const std::vector<ToolDescriptor> descriptors = build_descriptors();
  return descriptors;
}

const ToolDescriptor* find_tool_descriptor(std::string_view name) {
  const std::span<const ToolDescriptor> all = tool_descriptors();
  const auto found = std::find_if(all.begin(), all.end(),
                                  [&](const ToolDescriptor& d) { return d.name() == name; });
  return found == all.end() ? nullptr : &*found;
}

}  // namespace zor_core::agent
