// The application and environment tools: running a program, the working folder, help, the log,
// settings, models, scheduled tasks and the record of earlier tool calls. Most are thin: check
// that the host gave the trait, call it, pass its text on. The web tools are in web_tools.cpp.
#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "agent/tool_calls/branches.h"
#include "tools/args/app_args.h"
#include "tools/args/delegation_args.h"
#include "tools/args/file_args.h"
#include "tools/args/program_args.h"
#include "tools/history.h"
#include "tools/path_guard.h"
#include "util/text.h"

namespace zor_core::agent::tool_calls {

namespace {

namespace args = tools::args;

// Reached only when the call's cwd is blank and the turn state holds no folder either.
constexpr std::string_view kExecNoCwd =
    "cwd が指定されておらず、カレント作業ディレクトリも未設定です";
constexpr std::string_view kExecDisabled = "コマンド実行は無効です";
constexpr std::string_view kNotAFolder = "指定パスはフォルダではありません";
constexpr std::string_view kCwdChanged = "作業ディレクトリを {} に変更しました";
constexpr std::string_view kHelpDisabled = "ヘルプは無効です";
constexpr std::string_view kHelpNotFound = "該当ヘルプが見つかりませんでした";
// Used twice in help_branch, as the limit given to the index and as the loop bound, so an index
// returning five hits would still give three passages.
constexpr size_t kHelpHits = 3;
constexpr std::string_view kLogDisabled = "ログ読込は無効です";
// Applies only when the call gives no limit.
constexpr uint64_t kDefaultLogLines = 100;
constexpr std::string_view kSettingsReadDisabled = "設定読込は無効です";
constexpr std::string_view kSettingsEditDisabled = "設定更新は無効です";
constexpr std::string_view kSettingsEdited = "アプリ全体の設定を更新しました";
constexpr std::string_view kLocalSettingsEdited = "プロジェクトの設定を更新しました";
constexpr std::string_view kModelsDisabled = "モデル一覧取得は無効です";
constexpr std::string_view kNoSchedule =
    "cron（繰り返し）か run_at（1 回だけ）のどちらかを指定してください";
constexpr std::string_view kSchedulingDisabled = "この文脈ではタスクを登録できません";
constexpr std::string_view kNoConversation =
    "このセッションでは過去のツール実行を引けません（会話が特定できません）";

// Shared ending of the two settings edits. A successful patch carries no text of its own, so the
// caller supplies the sentence to show; a refused one gives the host's error text behind "error:
// ".
ToolCallResult patch_answer(const Result<void, ErrorText>& patched, std::string_view success) {
  if (!patched) return branch_error(patched.error().text);
  return branch_result(std::string(success));
}

// exec's working folder: the canonical `cwd` when one is given, else the current folder as
// stored; a refusal is the ready result.
Result<std::filesystem::path, ToolCallResult> exec_cwd(const ToolCallContext& ctx,
                                                       const std::string& cwd) {
  if (!text::is_blank(cwd)) {
    // Goes through the same path policy as set_cwd, so a refused folder ends the call before the
    // exec host is looked up.
    tools::PathResult resolved = tools::resolve_tool_path(ctx.agent.path_policy(), cwd);
    if (!resolved) return error_result(tools::refusal_text(resolved.error()));
    return std::move(resolved).value();
  }
  // Calls of one reply can run at once, so this takes a copy: a set_cwd in a parallel call changes
  // the folder for later readers, not for the command being started.
  if (std::optional<std::filesystem::path> current = ctx.state.cwd().copy()) return *current;
  return error_result(kExecNoCwd);
}

using HistoryBody = tools::ToolResult<std::string> (*)(store::Store&, std::string_view, uint64_t,
                                                       std::string_view);

// Refused before the arguments are read: without a conversation there is nothing to look up.
ToolCallResult history_answer(const ToolCallContext& ctx, HistoryBody body) {
  const std::optional<std::string>& conversation_id = ctx.agent.conversation_id();
  if (!conversation_id) return branch_error(kNoConversation);
  // The argument text goes to the body unparsed, so a problem with the arguments comes back
  // through the same ToolResult as a failed lookup and gets the same "error: " form.
  tools::ToolResult<std::string> answer =
      body(ctx.agent.store(), *conversation_id, tool_output_budget(ctx.agent, ctx.state),
           ctx.call.arguments);
  if (!answer) return branch_error(answer.error().display());
  return branch_result(std::move(answer).value());
}

}  // namespace

// Checks run in the order arguments, folder, exec host, and the first problem is the answer. With
// no usable folder and no exec host, the call therefore reports the folder.
ToolCallResult exec_branch(const ToolCallContext& ctx) {
  auto parsed = branch_args(args::parse_exec_args(ctx.call.arguments));
  if (!parsed) return std::move(parsed).error();
  auto cwd = exec_cwd(ctx, parsed->cwd);
  if (!cwd) return std::move(cwd).error();
  const std::shared_ptr<ToolExec>& exec = ctx.agent.tool_exec();
  if (!exec) return error_result(kExecDisabled);
  // Handed back exactly as the host built it: run_command already returns a ToolCallResult, so the
  // "error:" rule is not applied to the program's output here.
  return exec->run_command(parsed->program, parsed->args, *cwd, parsed->env, ctx.stop);
}

// The path is resolved and checked before anything changes, so a refused path or a non-folder
// leaves the turn's working folder as it was and the observer is not called.
ToolCallResult set_cwd_branch(const ToolCallContext& ctx) {
  auto parsed = branch_args(args::parse_set_cwd_args(ctx.call.arguments));
  if (!parsed) return std::move(parsed).error();
  tools::PathResult resolved = tools::resolve_tool_path(ctx.agent.path_policy(), parsed->path);
  if (!resolved) return branch_error(tools::refusal_text(resolved.error()));
  std::error_code error;
  // The error_code overload does not throw. A path that is missing or cannot be examined yields
  // false and gets the same answer as a regular file.
  if (!std::filesystem::is_directory(*resolved, error)) return branch_error(kNotAFolder);
  // The state is replaced before the observer runs, so later calls in the turn see the new folder
  // even when there is no observer. Both receive the resolved path, while the answer below quotes
  // the path as the call wrote it.
  ctx.state.cwd().replace(*resolved);
  if (const std::shared_ptr<CwdObserver>& observer = ctx.agent.cwd_observer()) {
    observer->cwd_changed(*resolved, ctx.stop);
  }
  return branch_result(fmt::format(kCwdChanged, parsed->path));
}

ToolCallResult help_branch(const ToolCallContext& ctx) {
  auto parsed = branch_args(args::parse_help_args(ctx.call.arguments));
  if (!parsed) return std::move(parsed).error();
  const std::shared_ptr<help::HelpIndex>& index = ctx.agent.help_index();
  if (!index) return branch_error(kHelpDisabled);
  auto hits = index->help_search(parsed->query, kHelpHits, ctx.stop);
  if (!hits) return branch_error(hits.error().display());
  // Finding nothing is an ordinary answer, not an error; only a failed search goes through
  // branch_error.
  if (hits->empty()) return branch_result(std::string(kHelpNotFound));
  std::string output;
  for (size_t i = 0; i < hits->size() && i < kHelpHits; ++i) {
    // A blank line goes between passages but not before the first: three hits give two separators.
    if (i > 0) output += "\n\n";
    output += (*hits)[i].text;
  }
  return branch_result(std::move(output));
}

ToolCallResult read_log_branch(const ToolCallContext& ctx) {
  auto parsed = branch_args(args::parse_read_log_args(ctx.call.arguments));
  if (!parsed) return std::move(parsed).error();
  const std::shared_ptr<LogReader>& reader = ctx.agent.log_reader();
  if (!reader) return branch_error(kLogDisabled);
  // The view points into `parsed`, which must outlive the read below. A missing keyword stays
  // nullopt, so the reader can tell it from an empty one.
  std::optional<std::string_view> keyword;
  if (parsed->keyword) keyword = *parsed->keyword;
  return branch_result(
      reader->read_log_lines(keyword, parsed->limit.value_or(kDefaultLogLines), ctx.stop));
}

// Takes no arguments, so the call's argument text is not looked at and cannot cause an error.
ToolCallResult read_settings_branch(const ToolCallContext& ctx) {
  const std::shared_ptr<SettingsHost>& host = ctx.agent.settings_host();
  if (!host) return branch_error(kSettingsReadDisabled);
  return host_answer(host->settings_snapshot(ctx.stop));
}

ToolCallResult edit_settings_branch(const ToolCallContext& ctx) {
  // Parsed before the host is looked up, so malformed arguments are reported as such even in a
  // session without a settings host.
  auto parsed = branch_args(args::parse_edit_settings_args(ctx.call.arguments));
  if (!parsed) return std::move(parsed).error();
  const std::shared_ptr<SettingsHost>& host = ctx.agent.settings_host();
  if (!host) return branch_error(kSettingsEditDisabled);
  return patch_answer(host->patch_settings(parsed->settings, ctx.stop), kSettingsEdited);
}

// Whether the conversation has a project is the host's check (it refuses the patch).
ToolCallResult edit_local_settings_branch(const ToolCallContext& ctx) {
  auto parsed = branch_args(args::parse_edit_local_settings_args(ctx.call.arguments));
  if (!parsed) return std::move(parsed).error();
  const std::shared_ptr<SettingsHost>& host = ctx.agent.settings_host();
  if (!host) return branch_error(kSettingsEditDisabled);
  return patch_answer(host->patch_local_settings(parsed->settings, ctx.stop), kLocalSettingsEdited);
}

ToolCallResult list_models_branch(const ToolCallContext& ctx) {
  const std::shared_ptr<ModelLister>& lister = ctx.agent.model_lister();
  if (!lister) return branch_error(kModelsDisabled);
  return host_answer(lister->available_models(ctx.stop));
}

// A task that would be listed but never fire is not created. The host parses the schedule from
// the untrimmed texts.
ToolCallResult schedule_task_branch(const ToolCallContext& ctx) {
  auto parsed = branch_args(args::parse_schedule_task_args(ctx.call.arguments));
  if (!parsed) return std::move(parsed).error();
  // Stops only the case where both texts are blank. When both are filled in, this check lets them
  // through and the host receives both.
  if (text::is_blank(parsed->cron) && text::is_blank(parsed->run_at)) {
    return branch_error(kNoSchedule);
  }
  const std::shared_ptr<TaskScheduler>& scheduler = ctx.agent.task_scheduler();
  if (!scheduler) return branch_error(kSchedulingDisabled);
  return host_answer(scheduler->add_scheduled_task(parsed->title, parsed->prompt, parsed->cron,
                                                   parsed->run_at, ctx.stop));
}

// Differs from read_tool_history only in the body it passes; the conversation check, the output
// budget and the error form come from history_answer.
ToolCallResult read_tool_trace_branch(const ToolCallContext& ctx) {
  return history_answer(ctx, tools::read_tool_trace_run);
}

ToolCallResult read_tool_history_branch(const ToolCallContext& ctx) {
  return history_answer(ctx, tools::read_tool_history_run);
}

}  // namespace zor_core::agent::tool_calls
