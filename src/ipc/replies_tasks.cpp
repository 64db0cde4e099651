#include "ipc/replies.h"

namespace tarn_agent::ipc {
namespace json = zor_core::json;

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

}  // namespace tarn_agent::ipc

namespace zor_core::store {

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

}  // namespace zor_core::store
