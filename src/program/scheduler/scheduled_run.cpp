/*
 * Carries one firing of a task from its mark in the store to its closed run record. Failures
 * before the record is open end the firing with a log line; later ones become the record's status
 * and output. A prompt task is turned into a conversation and handed to the session map, while a
 * tool task goes to run_tool_task, which comes back here for task_run_settings and
 * resolve_task_cwd. Both kinds thus share one way of finding settings, project and client.
 */
#include "program/scheduler/scheduled_run.h"

#include <fmt/format.h>

#include <utility>

#include "app/chat_client.h"
#include "app/context_window.h"
#include "app/global_settings.h"
#include "app/mcp_servers.h"
#include "app/tool_resources.h"
#include "infra/settings/local_settings.h"
#include "program/scheduler/scheduled_tool_call.h"
#include "program/scheduler/texts.h"
#include "session/session.h"
#include "session/sessions.h"
#include "session/turn_context.h"
#include "session/turn_run.h"
#include "store/conversations.h"
#include "util/log.h"
#include "util/text.h"

namespace tarn_agent::program::scheduler {

namespace fs = std::filesystem;
namespace log = zor_core::log;
namespace store = zor_core::store;

std::optional<store::Project> task_project(store::Store& db, const store::Task& task) {
  if (!task.project_id) return std::nullopt;
  auto project = store::project_by_id(db, *task.project_id);
  // The task still runs in this case, but without the project's settings scope and root folder.
  if (!project) return std::nullopt;
  return std::move(project).value();
}

std::optional<fs::path> resolve_task_cwd(const store::Task& task,
                                         const std::optional<store::Project>& project,
                                         const infra::settings::Settings& settings) {
  // A cwd of two spaces counts as blank: with a project rooted at /w/p the result is then /w/p.
  if (task.cwd && !zor_core::text::is_blank(*task.cwd)) return fs::path(*task.cwd);
  if (project) return fs::path(project->root_path);
  auto roots = zor_core::tools::work_root_texts(session::work_root_policy(settings));
  if (roots.empty()) return std::nullopt;
  return fs::path(roots.front());
}

zor_core::Result<TaskRunSettings, std::string> task_run_settings(
    const session::TurnServices& services, const store::Task& task) {
  // Works on a copy, so the store and settings reads below run without the settings lock.
  infra::settings::Settings global = services.settings.copy();
  auto project = task_project(*services.store, task);
  std::optional<std::string> root;
  if (project) root = project->root_path;
  // An empty root leaves the project scope out; the task's own scope is found by its id.
  auto effective = infra::settings::effective_task_settings(services.paths, global, task.id, root);
  if (!effective) return std::move(effective).error();
  // Built from the merged settings, not the global ones, so a provider chosen in a narrower scope
  // takes effect. It has to come before the return, which moves those settings away.
  auto client = app::client_from_settings(effective.value(), *services.credentials);
  if (!client) return client.error().display();
  return TaskRunSettings{std::move(effective).value(), std::move(project),
                         std::move(client).value()};
}

namespace {

// What the run record is closed with. A started prompt has a conversation and no output, a failed
// prompt has only the error text, and a tool run has only its output.
struct RunEnd {
  std::string status;
  std::optional<std::string> conversation_id;
  std::optional<std::string> output;
};

// A type of its own keeps success and failure apart: with a plain string both sides of the Result
// would be std::string.
struct FiredConversation {
  std::string id;
};

// Steps that leave a conversation behind keep it when a later one fails.
zor_core::Result<FiredConversation, std::string> fire_prompt_task(
    const std::shared_ptr<ipc::AppHandle>& app, const session::TurnServices& services,
    const store::Task& task) {
  // Returns early on an error. Settings and client come first, so a bad configuration fails before
  // any conversation is created.
  TRY(auto prepared, task_run_settings(services, task));
  auto conversation =
      store::set_conversation_task(*services.store, task.title, task.project_id, task.id);
  if (!conversation) return conversation.error().display();
  const std::string conv_id = conversation.value().id;

  // Set before start_turn, so the first turn already finds its folder. When no folder resolves,
  // the session is left without one from here.
  if (auto cwd = resolve_task_cwd(task, task_project(*services.store, task), prepared.settings)) {
    services.sessions.set_cwd(conv_id, session::strip_verbatim_prefix(*cwd));
  }

  // The probe goes into the session context and can be called after this function has returned, so
  // it holds a pointer to the state's model connection and nothing from this frame.
  app::ModelConnection* model = &services.model;
  session::ContextWindowProbe probe = [model](const infra::settings::Settings& settings,
                                              std::string_view model_id, std::stop_token) {
    return probe_context_window(*model, settings, model_id);
  };
  // Captures this frame by reference, so it may be called only while start_turn is still running.
  auto make_context = [&] {
    return session::SessionContext{app,
                                   services,
                                   prepared.client,
                                   conv_id,
                                   prepared.settings,
                                   services.mcp.global,
                                   probe,
                                   services.tools.documents};
  };
  // The payload is the user text of the first turn. A refusal here leaves the new conversation in
  // the store.
  auto submitted = services.sessions.map.start_turn(conv_id, task.payload, make_context,
                                                    session::run_session_turn);
  if (!submitted) return std::move(submitted).error();
  return FiredConversation{conv_id};
}

RunEnd run_prompt_task(const std::shared_ptr<ipc::AppHandle>& app,
                       const session::TurnServices& services, const store::Task& task) {
  auto fired = fire_prompt_task(app, services, task);
  // "started" says only that the turn was handed over; how the turn ends is not written to the run
  // record.
  if (fired) return RunEnd{"started", std::move(fired).value().id, std::nullopt};
  // The format text is checked at run time only, so its placeholders must keep matching the one
  // argument. The error is read here before the return below moves it.
  log::error(kSchedulerLogTarget, fmt::format(fmt::runtime(kPromptFiringFailed), fired.error()),
             {log::text("task", task.id)});
  return RunEnd{"error", std::nullopt, std::move(fired).error()};
}

}  // namespace

void run_scheduled_task(const std::shared_ptr<ipc::AppHandle>& app,
                        const session::TurnServices& services, const store::Task& task,
                        std::string_view fire_time, std::stop_token stop) {
  store::Store& db = *services.store;

  // Marking comes first and a failure stops the firing, so no run is ever opened for a task whose
  // fire time was not stored.
  if (auto touched = store::touch_task_last_run(db, task.id, fire_time); !touched) {
    log::warn(kSchedulerLogTarget, kFiringNotRecorded,
              {log::text("task", task.id), log::text("error", touched.error().display())});
    return;
  }
  // A failure here still uses up the occurrence, because the fire time is already stored.
  auto run = store::start_task_run(db, task.id);
  if (!run) {
    log::warn(kSchedulerLogTarget, kRunNotOpened,
              {log::text("task", task.id), log::text("error", run.error().display())});
    return;
  }

  RunEnd end;
  // Any kind other than kTool is treated as a prompt. Only the tool call gets the stop token,
  // since it blocks this thread while it runs.
  if (task.kind == store::TaskKind::kTool) {
    ToolTaskOutcome outcome = run_tool_task(services, task, stop);
    end = RunEnd{std::move(outcome.status), std::nullopt, std::move(outcome.output)};
  } else {
    end = run_prompt_task(app, services, task);
  }

  // A run left open would read "running" for ever; the line at least says why.
  auto finished =
      store::finish_task_run(db, run.value().id, end.status, end.conversation_id, end.output);
  if (!finished) {
    log::warn(kSchedulerLogTarget, kRunNotClosed,
              {log::text("task", task.id), log::text("error", finished.error().display())});
  }
}

}  // namespace tarn_agent::program::scheduler
