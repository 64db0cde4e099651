/*
 * Reads the conversation's stored messages into chat history, assembles an AgentCore from
 * settings, store rows and host adapters, and makes one blocking run_turn call. Store failures
 * weigh differently: unreadable messages, or a partial-answer file that cannot be begun, end the
 * turn with chat:error, while a failed title write is logged and a failed plan or issue read just
 * leaves that piece out. The token sink and handle_turn_result share one ReplyBuffer and one
 * PartialAnswer, which is how streamed text survives a cancelled or failed turn. The partial
 * answer must be begun before the run and finished after the result is handled.
 */
#include "session/turn_run.h"

#include <fmt/format.h>

#include <set>
#include <utility>

#include "agent/core.h"
#include "agent/turn.h"
#include "app/context_window.h"
#include "app/global_settings.h"
#include "app/tool_resources.h"
#include "infra/data_paths.h"
#include "infra/mcp/registry.h"
#include "infra/settings/settings_file.h"
#include "llm/retry.h"
#include "session/adapters/exec_adapter.h"
#include "session/adapters/handover_adapter.h"
#include "session/adapters/model_adapter.h"
#include "session/adapters/session_adapters.h"
#include "session/adapters/settings_adapter.h"
#include "session/adapters/web_adapters.h"
#include "session/event_sinks.h"
#include "session/partial_answer.h"
#include "session/sessions.h"
#include "session/turn_context.h"
#include "session/turn_outcome.h"
#include "session/turn_result.h"
#include "store/conversations.h"
#include "store/messages.h"
#include "store/plan.h"
#include "util/log.h"

namespace tarn_agent::session {

namespace agent = zor_core::agent;
namespace store = zor_core::store;

// A project decides the shape first, even when cwd is empty, in which case the CWD line has no
// path after it. With no project, cwd "/w" and instruction "Be brief", the text is the Environment
// heading, "CWD: /w", a blank line and "Be brief". With neither, the instruction comes back
// unchanged.
std::string turn_instruction(std::string_view cwd, const std::optional<store::Project>& project,
                             std::string_view system_instruction) {
  if (project) {
    return fmt::format("## Environment\nCWD: {}\n\n## Current Project\nName: {}\nRoot: {}\n\n{}",
                       cwd, project->name, project->root_path, system_instruction);
  }
  if (!cwd.empty()) return fmt::format("## Environment\nCWD: {}\n\n{}", cwd, system_instruction);
  return std::string(system_instruction);
}

namespace {

// Leaves out the request's own message, because run_turn receives its text as a separate argument
// and would otherwise see the question twice. When the request's id is not among the messages, all
// of them are kept.
std::vector<zor_core::llm::ChatMessage> turn_history(const std::vector<store::Message>& messages,
                                                     const TurnRequest& request) {
  std::vector<zor_core::llm::ChatMessage> history;
  bool after_request = false;
  bool found = false;
  for (const auto& message : messages) {
    if (message.id == request.id) {
      found = true;
      break;
    }
  }
  for (const auto& message : messages) {
    if (found && message.id == request.id) {
      after_request = true;
      continue;
    }
    // Messages queued behind this turn are already stored, so later user rows must not leak into
    // it, while answers to earlier turns may sit after them. For rows q1, q2, q3, a1 and request
    // q2, the history is q1, a1.
    if (after_request && message.author != store::Author::kAssistant) continue;
    history.push_back(message_to_chat(message));
  }
  return history;
}

}  // namespace

// The app handle, client and store are dereferenced without a check, so the context must carry all
// three. Both early returns emit chat:error themselves, since handle_turn_result is not reached on
// those paths.
void run_session_turn(const SessionContext& context, const TurnRequest& request,
                      std::stop_token stop) {
  ipc::AppHandle& app = *context.app;
  const TurnServices& services = context.services;
  store::Store& db = *services.store;
  const std::string& conv_id = context.conv_id;
  const infra::settings::Settings& settings = context.settings;

  auto messages = store::messages_of(db, conv_id);
  if (!messages) {
    emit_chat_error(app, services.settings, db, conv_id, messages.error().display());
    return;
  }
  auto history = turn_history(messages.value(), request);
  // The history excludes the request, so an empty one means that no earlier message and no answer
  // exists: this is the conversation's first turn. It is still empty when further questions are
  // already queued behind it, so the title comes from the first question.
  if (history.empty()) {
    // The turn goes on without it: the list shows the id until a title is set.
    if (auto titled = store::set_conversation_title(db, conv_id, provisional_title(request.text));
        !titled) {
      zor_core::log::warn(kSessionLogTarget, kTitleNotSaved,
                          {zor_core::log::text("conv_id", conv_id),
                           zor_core::log::text("error", titled.error().display())});
    }
  }

  const infra::DataPaths& paths = services.paths;
  auto project = infra::settings::project_root_of(db, conv_id);
  auto cwd = resolve_turn_cwd(services.sessions, db, conv_id, settings);
  // Two forms of the folder are kept: this display text goes into the instruction, while the
  // unstripped cwd goes to the core through with_cwd.
  const std::string cwd_text = cwd ? strip_verbatim_prefix(*cwd) : std::string();
  const std::string instruction = turn_instruction(cwd_text, project, settings.system_instruction);

  agent::AgentConfig config;
  // A setting of 0 selects the default, so 0 gives 50 rounds and 8 gives 8.
  config.max_rounds =
      settings.max_rounds != 0 ? static_cast<uint32_t>(settings.max_rounds) : kDefaultMaxRounds;
  config.subagent_depth = kSessionSubagentDepth;
  config.tools_enabled = true;
  config.is_subagent = false;
  config.reasoning = settings.reasoning_enabled;
  // The setting `model` is empty when the provider's default is meant; the client knows the
  // model the turn really asks.
  config.context_window = context.probe(settings, context.client->config().model, stop);

  // Stays empty without a registry, and then no MCP router is attached further down.
  std::vector<zor_core::tools::McpToolEntry> mcp_tools;
  if (context.mcp) mcp_tools = infra::mcp::mcp_tool_entries(*context.mcp);

  std::vector<agent::InjectedSkill> facts = services.sessions.confirmed_facts(conv_id);
  // Each of these is a read result around an optional, so success of the read and presence of a
  // value are tested separately before use.
  auto plan = store::plan_state_of(db, conv_id);
  auto issue = store::current_issue_of(db, conv_id);

  // The core is given the dereferenced client, so this local must live through the whole turn;
  // declared before the core, it is destroyed after it. The handover and model adapters take
  // context.client directly and so go without this retry policy.
  auto retrying = std::make_shared<zor_core::llm::RetryingClient>(
      context.client, zor_core::llm::RetryPolicy::interactive());
  // One object serves as approval handler, cwd observer and context observer. Its window key is
  // built from the same settings and client model that the probe above was given.
  auto session_adapter = std::make_shared<SessionAdapter>(
      context.app, services, conv_id,
      app::learned_window_key(settings, context.client->config().model));
  auto store_adapter = std::make_shared<StoreAdapter>(context.app, services, conv_id);
  std::optional<std::string> project_id = project ? std::optional(project->id) : std::nullopt;

  // Only the exec adapter is left out when its tool is off: a host that is absent keeps its
  // tools out of the session. The MCP router comes with its tools (with_mcp_router below).
  agent::HostServices host{
      .approval_handler = session_adapter,
      .tool_exec = settings.exec_enabled
                       ? std::make_shared<ExecAdapter>(exec_environment(
                             services.workspace, services.credentials, settings, project_id))
                       : nullptr,
      .cwd_observer = session_adapter,
      .plan_observer = store_adapter,
      .issue_observer = store_adapter,
      .handover_host =
          std::make_shared<HandoverAdapter>(context.app, services.store, context.client, conv_id),
      .task_scheduler = store_adapter,
      .log_reader = std::make_shared<LogAdapter>(paths.log_path()),
      .web_searcher = std::make_shared<WebSearchAdapter>(services.credentials, project_id),
      .web_fetcher = std::make_shared<WebFetchAdapter>(services.tools.web_pages),
      .settings_host = std::make_shared<SettingsAdapter>(context.app, services, project_id),
      .model_lister = std::make_shared<ModelAdapter>(context.client),
      .mcp_router = nullptr,  // set with its tools, below
      .context_observer = session_adapter,
  };

  // Here facts and host are moved into the core and must not be read afterwards.
  agent::AgentCore core =
      agent::agent_core_new(db, *retrying)
          .with_config(config)
          .with_conversation_ids(conv_id, request.id)
          .with_injected_skills(std::move(facts))
          .with_path_policy(build_path_policy(paths, settings))
          .with_host_services(std::move(host))
          .with_document_reader(context.documents)
          .with_instruction(instruction)
          // An untrusted working-folder vault's AGENTS.md is a repository's text, not the user's.
          .with_agents_md(
              infra::settings::vault_agents_md_in_force(paths)
                  ? read_agents_md_context("global", conv_id, paths.global_agents_md_path())
                  : std::nullopt,
              load_project_agents_md(db, conv_id))
          .with_cwd(cwd)
          .with_tool_defs(settings.tools)
          .with_tool_overrides(settings.tools);
  // The with_ steps are called on an rvalue, so every optional step moves the core out and assigns
  // the result back. Without the assignment, later steps would work on a moved-from core.
  if (settings.tools_configured) core = std::move(core).with_all_builtins_cleared();
  core = std::move(core).with_pre_use_hooks(settings.pre_use_hooks);
  // Its skills likewise: an untrusted vault's skills are a repository's instructions.
  core = std::move(core).with_skills(merge_skills(infra::settings::vault_skills_in_force(paths),
                                                  conversation_skills(db, conv_id)));
  if (!mcp_tools.empty()) core = std::move(core).with_mcp_router(std::move(mcp_tools), context.mcp);
  if (plan && plan.value()) core = std::move(core).with_plan_state(*plan.value());
  if (issue && issue.value()) {
    core = std::move(core).with_current_issue(
        agent::CurrentIssue{issue.value()->id, issue.value()->title});
  }
  // Without an index the help tool stays off rather than failing every call.
  if (services.tools.help_index) core = std::move(core).with_help_index(services.tools.help_index);

  auto reply = std::make_shared<ReplyBuffer>();
  // The fresh id made here is the one the final answer is stored under, which ties the file on
  // disk to the message row.
  auto partial = std::make_shared<PartialAnswer>(paths, conv_id, store::new_id(db),
                                                 context.client->config().model, db.clock());
  // An answer the disk could not keep is not asked for: the user would read what a crash loses.
  if (auto begun = partial->begin(); !begun) {
    partial->finish();
    emit_chat_error(app, services.settings, db, conv_id,
                    fmt::format(kPartialAnswerNoRoom, begun.error().message()));
    return;
  }
  auto on_token = token_sink(TokenSinkContext{context.app, conv_id, reply, partial});
  // The call table is new for each turn, so tool events are never matched against calls of an
  // earlier turn.
  auto on_tool_event = tool_event_sink(ToolEventSinkContext{
      context.app, request.id, conv_id, services.store, std::make_shared<ToolCallTable>()});

  // A cancel during assembly left the token stopped, so the turn returns at its first wait.
  agent::TurnState turn_state = agent::turn_state_new(core);
  auto result =
      agent::run_turn(core, turn_state, history, request.text, on_token, on_tool_event, stop);
  // Cancellation is the default and wins over whatever run_turn returned. If the stop arrives just
  // as a complete answer does, the turn still counts as cancelled and keeps the streamed text; an
  // error caused by the stop is likewise not reported as a failure.
  TurnRaceResult race = TurnCancelled{};
  if (!stop.stop_requested()) {
    if (result)
      race = std::move(result.value());
    else
      race = std::move(result.error());
  }
  handle_turn_result(app, services, conv_id, race, turn_state, *reply,
                     context.client->config().model, partial.get());
  // Must come after handle_turn_result, which still needs the partial's answer id and settles
  // whether the file is removed or stays.
  partial->finish();
}

}  // namespace tarn_agent::session
