// A task of kind tool: one call of one agent tool, outside any conversation and without a model
// turn. The payload {"name": ..., "args": ...} names the tool and its arguments; the call runs
// through the agent's whole gate chain (pre-use hooks, availability, arguments, approval, the
// tool, statistics) on an agent with the task's settings, in which every approval is refused
// and no event is recorded or shown. Thread-safe; blocks the caller for the tool's run.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "agent/host_traits.h"
#include "ipc/app_handle.h"
#include "program/scheduler/texts.h"
#include "session/turn_services.h"
#include "store/tasks.h"
#include "util/result.h"

namespace tarn_agent::program::scheduler {

struct TaskToolSpec {
  std::string name;       // as written, not trimmed
  std::string arguments;  // "{}" for absent or null args, else the value's compact JSON text
  bool operator==(const TaskToolSpec&) const = default;
};

// Reads the payload with the strict reader: a key given twice or text after the object is an
// error carrying the reader's message; other keys are ignored.
zor_core::Result<TaskToolSpec, std::string> parse_task_tool_spec(std::string_view payload);

// Refuses every call at once, without an event, a notification or a sound.
class DenyAllApprovals final : public zor_core::agent::ApprovalHandler {
 public:
  bool request_approval(std::string_view call_id, std::string_view tool_name,
                        std::string_view arguments, std::stop_token stop) override;
};

struct ToolTaskOutcome {
  std::string status;  // "ok" or "error"
  std::string output;
  bool operator==(const ToolTaskOutcome&) const = default;
};

// Parses the payload (before any settings are read), builds the agent from the task's settings
// and runs the call. An "error" outcome is logged at ERROR ("タスクの実行に失敗: {e}", field
// task).
ToolTaskOutcome run_tool_task(const session::TurnServices& services,
                              const zor_core::store::Task& task, std::stop_token stop);

}  // namespace tarn_agent::program::scheduler
