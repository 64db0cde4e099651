/*
 * Declares the built-in tools once, in kTools, and derives from it the two arrays that callers
 * see. kRows copies out the registry entries, and kDescriptors joins a pointer into kRows with the
 * body, the summary and the sub-agent refusal. The three arrays share one index, so position i is
 * the same tool in each, and moving a row in kTools moves it everywhere. The accessors return
 * views and pointers into these static arrays, which stay valid for the whole run and need no
 * lock; only the catalogue is built anew on each call.
 */
#include "agent/tool_table.h"

#include <algorithm>
#include <array>

#include "agent/blocking.h"
#include "agent/session_history.h"
#include "tools/args/app_args.h"
#include "tools/args/delegation_args.h"
#include "tools/args/docx_args.h"
#include "tools/args/file_args.h"
#include "tools/args/program_args.h"
#include "tools/args/schema.h"
#include "tools/args/state_args.h"
#include "tools/docx.h"
#include "tools/files.h"
#include "tools/search_files.h"
#include "tools/sql.h"

namespace zor_core::agent {

namespace {

namespace args = tools::args;
namespace tc = tool_calls;
using In = const BlockingInputs&;
using Args = std::string_view;
using G = tools::ToolGroup;
using Gate = tools::ToolGate;
using S = ToolSummary;

// A tool's parameters schema is that of its argument record: the record's root document from a
// fresh generator, so every call builds an equal value and nothing is cached.
template <json::DeclaredRecord Record>
nlohmann::json schema_of() {
  // A row stores this function, not its result, so the JSON is built when the schema is asked for
  // and the table itself can be constexpr.
  args::SchemaGenerator generator;
  return generator.root_schema<Record>();
}

// One built-in tool: its row of the tool table (name, schema, gate, group, approval) and how a
// call runs.
struct Row {
  tools::ToolTableEntry entry;
  // Exactly one of the two bodies is set in each row. The helpers below see to that, and
  // ToolDescriptor::runs_inline relies on it, since it looks at inline_body alone.
  InlineBody inline_body = nullptr;
  BlockingBody blocking_body = nullptr;
  // With kNone, the call's arguments add nothing to its summary, which fits tools whose arguments
  // include neither a path nor a program.
  ToolSummary summary = S::kNone;
  // Null means the table does not refuse the tool to a sub-agent. The pointer goes to a constant
  // with static lifetime, so the row owns nothing.
  const SubagentRefusal* in_subagent = nullptr;
};

// Takes no refusal, so a row made here leaves in_subagent null. The two body types have different
// signatures, so handing a blocking body to this helper does not compile.
constexpr Row inline_tool(tools::ToolTableEntry entry, InlineBody body, S summary = S::kNone) {
  return {entry, body, nullptr, summary};
}
// The refusal comes last and defaults to null, so a row that sets it must also spell out its
// summary, as reveal_path does.
constexpr Row blocking_tool(tools::ToolTableEntry entry, BlockingBody body, S summary = S::kNone,
                            const SubagentRefusal* in_subagent = nullptr) {
  return {entry, nullptr, body, summary, in_subagent};
}

// The built-in tools, in the order they are offered.
constexpr auto kTools = std::to_array<Row>({
    inline_tool(
        {"schedule_task", schema_of<args::ScheduleTaskArgs>, Gate::kSchedule, G::kApp, false},
        tc::schedule_task_branch),
    inline_tool(
        {"set_issue", schema_of<args::SetIssueArgs>, Gate::kAlways, G::kCurrentTopic, false},
        tc::set_issue_branch),
    inline_tool(
        {"read_issue", schema_of<args::ReadIssueArgs>, Gate::kAlways, G::kCurrentTopic, false},
        tc::read_issue_branch),
    blocking_tool(
        {"update_issue", schema_of<args::UpdateIssueArgs>, Gate::kAlways, G::kCurrentTopic, false},
        update_issue_body),
    inline_tool({"summarise", schema_of<args::SummariseArgs>, Gate::kHandover, G::kHandover, false},
                tc::summarise_branch),
    inline_tool(
        {"next_session", schema_of<args::NextSessionArgs>, Gate::kHandover, G::kHandover, false},
        tc::next_session_branch),
    blocking_tool({"read_session_tree", schema_of<args::ReadSessionTreeArgs>, Gate::kAlways,
                   G::kLookBack, false},
                  [](In in, Args a) { return read_session_tree(in.store, a); }),
    blocking_tool({"search_sessions", schema_of<args::SearchSessionsArgs>, Gate::kAlways,
                   G::kLookBack, false},
                  [](In in, Args a) { return search_sessions(in.store, a); }),
    inline_tool({"read_tool_history", schema_of<args::ReadToolHistoryArgs>, Gate::kToolHistory,
                 G::kLookBack, false},
                tc::read_tool_history_branch),
    inline_tool({"read_tool_trace", schema_of<args::ReadToolTraceArgs>, Gate::kToolHistory,
                 G::kLookBack, false},
                tc::read_tool_trace_branch),
    inline_tool({"set_plan", schema_of<args::SetPlanArgs>, Gate::kAlways, G::kPlan, false},
                tc::set_plan_branch),
    inline_tool({"check_step", schema_of<args::CheckStepArgs>, Gate::kAlways, G::kPlan, false},
                tc::check_step_branch),
    blocking_tool(
        {"read_file", schema_of<args::ReadFileArgs>, Gate::kWorkRoot, G::kWorkRoot, false},
        [](In in, Args a) {
          // The lambdas in this table capture nothing, which lets them convert to the plain
          // function pointer BlockingBody. Each adapts the common inputs to what its tool takes.
          // Among them, only this one and the one for search_files pass on the document reader and
          // the turn's stop token.
          return tools::read_file_run(in.policy, in.budget, a, in.documents, in.stop);
        },
        S::kPath),
    blocking_tool(
        {"search_files", schema_of<args::SearchFilesArgs>, Gate::kWorkRoot, G::kWorkRoot, false},
        [](In in, Args a) {
          // The row's kPath summary covers the path alone, so searches with different patterns
          // under one path share a summary.
          return tools::search_files_run(in.policy, in.budget, a, in.documents, in.stop);
        },
        S::kPath),
    blocking_tool(
        {"query_sql", schema_of<args::QuerySqlArgs>, Gate::kWorkRoot, G::kWorkRoot, false},
        [](In in, Args a) { return tools::query_sql_run(in.policy, in.budget, a); }),
    blocking_tool({"exec_sql", schema_of<args::ExecSqlArgs>, Gate::kWorkRoot, G::kWorkRoot, true},
                  [](In in, Args a) { return tools::exec_sql_run(in.policy, a); }),
    blocking_tool(
        {"list_dir", schema_of<args::ListDirArgs>, Gate::kWorkRoot, G::kWorkRoot, false},
        [](In in, Args a) { return tools::list_dir_run(in.policy, in.budget, a); }, S::kPath),
    blocking_tool(
        {"docx_create", schema_of<args::DocxCreateArgs>, Gate::kWorkRoot, G::kWorkRoot, true},
        [](In in, Args a) { return tools::docx_create_run(in.policy, a); }),
    blocking_tool(
        {"docx_find", schema_of<args::DocxFindArgs>, Gate::kWorkRoot, G::kWorkRoot, false},
        [](In in, Args a) { return tools::docx_find_run(in.policy, in.budget, a); }),
    // The budget bounds the candidate list of an ambiguous target.
    blocking_tool({"docx_edit", schema_of<args::DocxEditArgs>, Gate::kWorkRoot, G::kWorkRoot, true},
                  [](In in, Args a) { return tools::docx_edit_run(in.policy, in.budget, a); }),
    blocking_tool(
        {"write_file", schema_of<args::WriteFileArgs>, Gate::kWorkRoot, G::kWorkRoot, true},
        [](In in, Args a) { return tools::write_file_run(in.policy, a); }, S::kPath),
    blocking_tool(
        {"edit_file", schema_of<args::EditFileArgs>, Gate::kWorkRoot, G::kWorkRoot, true},
        [](In in, Args a) { return tools::edit_file_run(in.policy, a); }, S::kPath),
    blocking_tool(
        {"create_dir", schema_of<args::CreateDirArgs>, Gate::kWorkRoot, G::kWorkRoot, true},
        [](In in, Args a) { return tools::create_dir_run(in.policy, a); }, S::kPath),
    blocking_tool(
        {"move_path", schema_of<args::MovePathArgs>, Gate::kWorkRoot, G::kWorkRoot, true},
        [](In in, Args a) { return tools::move_path_run(in.policy, a); }, S::kMove),
    blocking_tool(
        {"delete_path", schema_of<args::DeletePathArgs>, Gate::kWorkRoot, G::kWorkRoot, true},
        [](In in, Args a) { return tools::delete_path_run(in.policy, a); }, S::kPath),
    // The parent turn shows the path: a sub-agent is refused.
    blocking_tool(
        {"reveal_path", schema_of<args::RevealPathArgs>, Gate::kWorkRoot, G::kWorkRoot, false},
        reveal_path_body, S::kPath, &kRevealPathInSubagent),
    inline_tool({"set_cwd", schema_of<args::SetCwdArgs>, Gate::kWorkRoot, G::kWorkRoot, false},
                tc::set_cwd_branch, S::kPath),
    inline_tool({"exec", schema_of<args::ExecArgs>, Gate::kExec, G::kWorkRoot, true},
                tc::exec_branch, S::kProgram),
    inline_tool(
        {"web_search", schema_of<args::WebSearchArgs>, Gate::kWebSearch, G::kExternal, false},
        tc::web_search_branch),
    inline_tool({"fetch_url", schema_of<args::FetchUrlArgs>, Gate::kFetchUrl, G::kExternal, false},
                tc::fetch_url_branch),
    inline_tool({"help", schema_of<args::HelpArgs>, Gate::kHelp, G::kApp, false}, tc::help_branch),
    inline_tool({"read_log", schema_of<args::ReadLogArgs>, Gate::kReadLog, G::kApp, false},
                tc::read_log_branch),
    inline_tool(
        {"read_settings", schema_of<args::ReadSettingsArgs>, Gate::kSettings, G::kApp, false},
        tc::read_settings_branch),
    inline_tool(
        {"edit_settings", schema_of<args::EditSettingsArgs>, Gate::kSettings, G::kApp, true},
        tc::edit_settings_branch),
    inline_tool({"edit_local_settings", schema_of<args::EditLocalSettingsArgs>,
                 Gate::kLocalSettings, G::kApp, true},
                tc::edit_local_settings_branch),
    inline_tool({"list_models", schema_of<args::ListModelsArgs>, Gate::kListModels, G::kApp, false},
                tc::list_models_branch),
    inline_tool({"spawn_subagent", schema_of<args::SpawnSubagentArgs>, Gate::kSubagents,
                 G::kDelegation, false},
                tc::spawn_subagent_branch),
    inline_tool({"use_skill", schema_of<args::UseSkillArgs>, Gate::kSkills, G::kDelegation, false},
                tc::use_skill_branch),
});

// The tool table's rows on their own, as the registry reads them.
constexpr auto kRows = [] {
  // The entries are copied into an array of their own because a span needs them side by side,
  // while in kTools the other fields of Row lie between them. The size comes from kTools, so a new
  // row there needs no change here.
  std::array<tools::ToolTableEntry, kTools.size()> rows{};
  for (size_t i = 0; i < kTools.size(); ++i) rows[i] = kTools[i].entry;
  return rows;
}();

// Has to follow kRows, whose elements it points to. Both are namespace-scope constants, which is
// what makes those addresses usable at compile time.
constexpr auto kDescriptors = [] {
  std::array<ToolDescriptor, kTools.size()> out{};
  for (size_t i = 0; i < kTools.size(); ++i) {
    const Row& tool = kTools[i];
    // Filled by position, so the order here must match the members of ToolDescriptor. For i = 2,
    // read_issue, row is &kRows[2], inline_body is read_issue_branch and blocking_body is null.
    // Pointing into kRows makes the descriptor's row the same object that builtin_tool_table()
    // returns, so name, gate and approval cannot differ between the two.
    out[i] = ToolDescriptor{&kRows[i], tool.inline_body, tool.blocking_body, tool.summary,
                            tool.in_subagent};
  }
  return out;
}();

}  // namespace

// The array converts to a span without copying. Element i belongs to the same tool as element i of
// tool_descriptors().
std::span<const tools::ToolTableEntry> builtin_tool_table() { return kRows; }

// Passes the whole table and no session, so tools whose gate is closed in some session are listed
// as well. The caller owns the returned vector.
std::vector<tools::BuiltinToolInfo> builtin_tool_catalogue() {
  return tools::builtin_tool_catalogue(kRows);
}

// Gates are not applied here: a descriptor says how a tool runs, not whether the current session
// offers it.
std::span<const ToolDescriptor> tool_descriptors() { return kDescriptors; }

// Compares the whole name by exact case, so "Read_File" finds nothing. A null result is the normal
// answer for a custom or MCP tool's name, and callers must test for it before reading the
// descriptor.
const ToolDescriptor* find_tool_descriptor(std::string_view name) {
  // A linear scan that stops at the first match, so a name used by two rows would reach only the
  // earlier one.
  const auto found = std::find_if(kDescriptors.begin(), kDescriptors.end(),
                                  [&](const ToolDescriptor& d) { return d.name() == name; });
  // The end iterator must not be dereferenced, hence the test first. &*found turns the iterator
  // into a plain pointer into kDescriptors, which the caller may keep but does not own.
  return found == kDescriptors.end() ? nullptr : &*found;
}

}  // namespace zor_core::agent
