/*
 * Carries out the chat commands by passing the work to the session code and turning its errors
 * into refusals or faults. start_turn does the most: the conversation's settings feed the client
 * and the tool registry, all three go into a factory for the session's context, and the first
 * failure ends the call. The other commands work on the shared Sessions object and, apart from a
 * path that the guard refuses, reply without an error.
 */
#include "commands/chat/chat_commands.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/chat_client.h"
#include "app/context_window.h"
#include "infra/settings/local_settings.h"
#include "ipc/event_payloads.h"
#include "ipc/replies.h"
#include "session/adapters/approval.h"
#include "session/session.h"
#include "session/turn_context.h"
#include "session/turn_run.h"
#include "tools/path_guard.h"
#include "util/json_write.h"
#include "util/panic.h"

namespace tarn_agent::commands::chat {
namespace cfg = infra::settings;

namespace {

// No stored key for a provider that wants one is the user's to fix; a client that cannot be
// built is a fault.
CommandError client_failure(const app::ClientError& error) {
  if (error.kind == app::ClientError::Kind::kNoApiKey) return refused(error);
  return fault(error);
}

}  // namespace

Reply<void> start_turn(const CommandContext& context, const session::TurnServices& services,
                       const StartTurnArgs& args) {
  const std::string& conv_id = args.conv_id;
  const std::string& text = args.text;
  context.app.stop_sound();
  TRY(cfg::EffectiveSettings effective,
      fault_on_error(cfg::effective_project_settings(services.paths, *services.store,
                                                     services.settings.copy(), conv_id)));
  auto built = app::client_from_settings(effective.settings, *services.credentials);
  if (!built) return client_failure(built.error());
  std::shared_ptr<zor_core::llm::OpenAiCompatClient> client = std::move(built).value();
  std::shared_ptr<infra::mcp::McpRegistry> registry =
      app::mcp_registry_for(services.mcp, services.workspace, effective.project,
                            effective.local_mcp_or_runtime, effective.settings);
  // The session can outlive this call, and the plain reference in context.app would not keep the
  // handle alive. Its absence is a mistake of the calling code, hence no error reply.
  if (!context.app_handle) zor_core::panic("start_turn without a shared application handle");
  // Used only when the conversation has no session yet; otherwise these are dropped here.
  auto make_context = [&] {
    // The model connection lives as long as the process, so every session may keep it.
    app::ModelConnection* model = &services.model;
    // Captures just the pointer, by value: the probe moves into the session's context, so a
    // reference to this call's locals would dangle once the call returns.
    session::ContextWindowProbe probe = [model](const cfg::Settings& settings,
                                                std::string_view model_id, std::stop_token) {
      return app::probe_context_window(*model, settings, model_id);
    };
    return session::SessionContext{
        context.app_handle, services, client,           conv_id,
        effective.settings, registry, std::move(probe), services.tools.documents};
  };
  // Comes after the settings and client steps, so a failure there returns before the message is
  // stored or queued.
  TRY_VOID(fault_on_error(
      services.sessions.map.start_turn(conv_id, text, make_context, session::run_session_turn)));
  return {};
}

Reply<void> cancel_turn(session::Sessions& sessions, const ConvIdArgs& args) {
  sessions.map.cancel_turn(args.conv_id);
  return {};
}

Reply<std::vector<ipc::SessionStatus>> session_status(session::Sessions& sessions) {
  std::vector<ipc::SessionStatus> rows;
  // The ids are moved out of the list, which must therefore be the caller's own copy. With no busy
  // session the reply is an empty list.
  for (std::string& conv_id : sessions.map.busy_conversations()) {
    rows.push_back(ipc::SessionStatus{std::move(conv_id), kStreaming});
  }
  return rows;
}

Reply<std::optional<std::string>> get_session_cwd(session::Sessions& sessions,
                                                  const infra::DataPaths& paths,
                                                  app::GlobalSettings& settings,
                                                  zor_core::store::Store& store,
                                                  const ConvIdArgs& args) {
  auto cwd = session::resolve_session_cwd(sessions, paths, settings, store, args.conv_id);
  if (!cwd) return std::nullopt;
  // Stripped as in set_session_cwd, so the page gets the same form of path from both commands.
  return std::optional<std::string>(session::strip_verbatim_prefix(*cwd));
}

Reply<std::string> set_session_cwd(const CommandContext& context, session::Sessions& sessions,
                                   const infra::DataPaths& paths, app::GlobalSettings& settings,
                                   const SetSessionCwdArgs& args) {
  const std::string& conv_id = args.conv_id;
  const zor_core::tools::PathPolicy policy = session::current_path_policy(paths, settings);
  auto resolved = zor_core::tools::resolve_tool_path(policy, args.path);
  if (!resolved) return refused(std::string(zor_core::tools::refusal_text(resolved.error())));
  // One string serves the stored folder, the event and the reply, so they cannot differ. It is
  // stored before the event goes out, so a listener that asks back at once finds the new folder.
  const std::string cwd = session::strip_verbatim_prefix(*resolved);
  sessions.set_cwd(conv_id, cwd);
  ipc::emit_payload(context.app, ipc::kSessionCwdEvent, ipc::SessionCwdPayload{conv_id, cwd});
  return Reply<std::string>::text(cwd);
}

Reply<void> respond_tool_approval(const CommandContext& context, session::Sessions& sessions,
                                  const ToolApprovalArgs& args) {
  // The reply is null whether or not a call was waiting, so the page cannot tell a late answer
  // from one that counted.
  session::respond_tool_approval(context.app, sessions.approvals, args.call_id, args.allow);
  return {};
}

}  // namespace tarn_agent::commands::chat
