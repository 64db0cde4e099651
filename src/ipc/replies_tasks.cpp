/*
 * Describes tasks, their runs, archive exports and the round and tool statistics to the
 * zor_core::json layer. Each json_record overload is chosen by the type of a pointer it never
 * reads, builds its record in a function-local static on the first call and returns a reference to
 * that one object from then on. avg_rounds_text stands apart: it turns a single number into text
 * and touches no shared state.
 */
#include "ipc/replies.h"

namespace tarn_agent::ipc {
namespace json = zor_core::json;

// run_at and cron are both required next to schedule, so a task carries both keys however it is
// scheduled. The optional keys cover a task with no project, one that has not run yet and one with
// no next run.
const json::Record<TaskReply>& json_record(const TaskReply*) {
  static const json::Record<TaskReply> record{
      "TaskReply",
      "",
      {json::required("id", &TaskReply::id), json::required("title", &TaskReply::title),
       json::required("kind", &TaskReply::kind), json::required("payload", &TaskReply::payload),
       json::required("schedule", &TaskReply::schedule),
       json::required("run_at", &TaskReply::run_at), json::required("cron", &TaskReply::cron),
       json::required("enabled", &TaskReply::enabled),
       json::optional("project_id", &TaskReply::project_id), json::required("cwd", &TaskReply::cwd),
       json::optional("last_run_at", &TaskReply::last_run_at),
       json::optional("next_run_at", &TaskReply::next_run_at)}};
  return record;
}

// Uses the JSON layer's own formatter, so no second set of rounding rules is introduced here.
std::string avg_rounds_text(double value) { return json::to_text(value); }

const json::Record<ArchiveExportResult>& json_record(const ArchiveExportResult*) {
  static const json::Record<ArchiveExportResult> record{
      "ArchiveExportResult",
      "",
      {json::required("moved", &ArchiveExportResult::moved),
       json::required("files", &ArchiveExportResult::files),
       json::required("bytes_before", &ArchiveExportResult::bytes_before),
       json::required("bytes_after", &ArchiveExportResult::bytes_after)}};
  return record;
}

}  // namespace tarn_agent::ipc

namespace zor_core::store {

// The record is named TaskRunReply although the C++ type is TaskRun; renaming the type does not
// change that string. finished_at is optional while started_at and status are required, so an
// unfinished run can be described.
const json::Record<TaskRun>& json_record(const TaskRun*) {
  static const json::Record<TaskRun> record{
      "TaskRunReply",
      "",
      {json::required("id", &TaskRun::id), json::required("started_at", &TaskRun::started_at),
       json::optional("finished_at", &TaskRun::finished_at),
       json::required("status", &TaskRun::status),
       json::optional("conversation_id", &TaskRun::conversation_id),
       json::optional("output", &TaskRun::output)}};
  return record;
}

const json::Record<RoundStat>& json_record(const RoundStat*) {
  static const json::Record<RoundStat> record{
      "RoundStat",
      "",
      {json::required("id", &RoundStat::id), json::required("rounds_used", &RoundStat::rounds_used),
       json::required("max_rounds", &RoundStat::max_rounds),
       json::required("created_at", &RoundStat::created_at)}};
  return record;
}

// The average, maximum and minimum are required keys, so they need values even when response_count
// is 0.
const json::Record<RoundStats>& json_record(const RoundStats*) {
  static const json::Record<RoundStats> record{
      "RoundStats",
      "",
      {json::required("response_count", &RoundStats::response_count),
       json::required("total_rounds", &RoundStats::total_rounds),
       json::required("avg_rounds", &RoundStats::avg_rounds),
       json::required("max_rounds_used", &RoundStats::max_rounds_used),
       json::required("min_rounds_used", &RoundStats::min_rounds_used),
       json::required("recent", &RoundStats::recent)}};
  return record;
}

// last_error is optional, which fits a tool whose failure_count is 0.
const json::Record<ToolStat>& json_record(const ToolStat*) {
  static const json::Record<ToolStat> record{
      "ToolStat",
      "",
      {json::required("tool_name", &ToolStat::tool_name),
       json::required("call_count", &ToolStat::call_count),
       json::required("failure_count", &ToolStat::failure_count),
       json::optional("last_error", &ToolStat::last_error),
       json::required("first_used_at", &ToolStat::first_used_at),
       json::required("last_used_at", &ToolStat::last_used_at)}};
  return record;
}

}  // namespace zor_core::store
