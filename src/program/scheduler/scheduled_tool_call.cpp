/*
 * Runs a single agent tool for a scheduled task with no model involved. The payload becomes a tool
 * name and argument text, the task's settings shape an agent core, and a tool call made by hand
 * goes through run_tool_call as a model's call would. Failures on the way all leave through
 * failed(), which logs them and gives the text that the caller stores in the run record.
 */
#include "program/scheduler/scheduled_tool_call.h"

#include <fmt/format.h>

#include <utility>

#include "agent/core.h"
#include "agent/tool_round.h"
#include "app/tool_resources.h"
#include "program/scheduler/scheduled_run.h"
#include "session/adapters/exec_adapter.h"
#include "session/turn_context.h"
#include "util/json/record.h"
#include "util/json_write.h"
#include "util/log.h"
#include "util/text.h"

namespace tarn_agent::program::scheduler {

namespace agent = zor_core::agent;
namespace json = zor_core::json;
namespace log = zor_core::log;
namespace store = zor_core::store;

namespace {

struct ToolPayload {
  std::string name;
  // Any JSON value is accepted at this point; whether it suits the tool is decided when the call
  // runs.
  std::optional<nlohmann::json> args;
};

// The unnamed parameter only selects the overload for ToolPayload and is never read.
const json::Record<ToolPayload>& json_record(const ToolPayload*) {
  // Built once, on the first call; the language makes that initialisation thread-safe.
  static const json::Record<ToolPayload> record{
      "ToolPayload",
      "",
      {json::required("name", &ToolPayload::name), json::optional("args", &ToolPayload::args)}};
  return record;
}

ToolTaskOutcome failed(const store::Task& task, std::string output) {
  // Logged before the return moves the text into the outcome.
  log::error(kSchedulerLogTarget, fmt::format(fmt::runtime(kToolTaskFailed), output),
             {log::text("task", task.id)});
  return ToolTaskOutcome{"error", std::move(output)};
}

}  // namespace

zor_core::Result<TaskToolSpec, std::string> parse_task_tool_spec(std::string_view payload) {
  auto parsed = json::from_text<ToolPayload>(payload);
  if (!parsed) return fmt::format(fmt::runtime(kToolSpecUnreadable), parsed.error().display());
  ToolPayload spec = std::move(parsed).value();
  if (zor_core::text::is_blank(spec.name)) return std::string(kToolNameBlank);
  // The payload {"name":"x","args":{"n": 1}} gives the text {"n":1}, and {"name":"x"} gives {}, so
  // the call gets an object when no arguments were written.
  std::string arguments = spec.args ? json::write_compact(*spec.args) : std::string("{}");
  return TaskToolSpec{std::move(spec.name), std::move(arguments)};
}

bool DenyAllApprovals::request_approval(std::string_view /*call_id*/,
                                        std::string_view /*tool_name*/,
                                        std::string_view /*arguments*/, std::stop_token /*stop*/) {
  // Answers without waiting, so a tool that needs approval is refused instead of holding the
  // scheduler's thread for a person.
  return false;
}

ToolTaskOutcome run_tool_task(const session::TurnServices& services, const store::Task& task,
                              std::stop_token stop) {
  auto spec = parse_task_tool_spec(task.payload);
  if (!spec) return failed(task, std::move(spec).error());
  auto prepared = task_run_settings(services, task);
  if (!prepared) return failed(task, std::move(prepared).error());
  // Refers into prepared, which therefore has to stay in place until the call is done.
  const infra::settings::Settings& settings = prepared.value().settings;

  // The client is handed over bare: the call makes no model request of its own.
  agent::AgentCore core =
      agent::agent_core_new(*services.store, *prepared.value().client)
          .with_path_policy(session::build_path_policy(services.paths, settings))
          .with_cwd(resolve_task_cwd(task, prepared.value().project, settings))
          .with_approval_handler(std::make_shared<DenyAllApprovals>())
          .with_document_reader(services.tools.documents)
          .with_tool_defs(settings.tools);
  // The flag decides, not the length of the list: configured settings with an empty tool list
  // still clear the built-ins.
  if (settings.tools_configured) core = std::move(core).with_all_builtins_cleared();
  core = std::move(core).with_pre_use_hooks(settings.pre_use_hooks);
  // With exec disabled the core gets no exec adapter at all. A task without a project passes no
  // project id to the exec environment.
  if (settings.exec_enabled) {
    const auto& project = prepared.value().project;
    core = std::move(core).with_tool_exec(std::make_shared<session::ExecAdapter>(
        session::exec_environment(services.workspace, services.credentials, settings,
                                  project ? std::optional(project->id) : std::nullopt)));
  }

  // No model supplies a call id, so one is made from the name: tool "x" gets "task-x", the same at
  // every firing.
  zor_core::llm::ToolCall call{"task-" + spec.value().name, spec.value().name,
                               spec.value().arguments};
  // A fresh turn state for each run, so nothing counted in one firing carries over to the next.
  agent::TurnState turn_state = agent::turn_state_new(core);
  agent::ToolCallResult result = agent::run_tool_call(
      core, turn_state, call, [](const agent::ToolEvent&) {}, stop);
  if (!result.failure) return ToolTaskOutcome{"ok", std::move(result.output)};
  // The tool's output and the failure reason are joined into one text, so the log line and the run
  // record both show the two.
  return failed(task, fmt::format(fmt::runtime(kToolFailureForm), result.output, *result.failure));
}

}  // namespace tarn_agent::program::scheduler
