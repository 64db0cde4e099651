#include "commands/chat/chat_commands.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/chat_client.h"
#include "app/context_window.h"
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
CommandError client_failure(std::string message) {
  if (message == app::kMissingApiKey) return refused(std::move(message));
  return fault(std::move(message));
}

}  // namespace

Reply<void> start_turn(const CommandContext& context, const StartTurnArgs& args) {
  app::AppState& state = state_of(context);
  const std::string& conv_id = args.conv_id;
  const std::string& text = args.text;
  context.app.stop_sound();
  TRY(cfg::EffectiveSettings effective,
      fault_on_error(app::effective_project_settings(state, conv_id)));
  auto built = app::client_from_settings(effective.settings, *state.credentials);
  if (!built) return client_failure(std::move(built).error());
  std::shared_ptr<zor_core::llm::OpenAiCompatClient> client = std::move(built).value();
  std::shared_ptr<infra::mcp::McpRegistry> registry = app::mcp_registry_for(
      state, effective.project, effective.local_mcp_or_runtime, effective.settings);
  if (!context.app_handle) zor_core::panic("start_turn without a shared application handle");
  // Used only when the conversation has no session yet; otherwise these are dropped here.
  auto make_context = [&] {
    session::SessionContext session;
    session.app = context.app_handle;
    session.store = state.store;
    session.client = client;
    session.conv_id = conv_id;
    session.settings = effective.settings;
    session.mcp = registry;
    // The state lives as long as the process, so every session may keep it.
    app::AppState* shared_state = &state;
    session.probe = [shared_state](const cfg::Settings& settings, std::string_view model,
                                   std::stop_token) {
      return app::probe_context_window(*shared_state, settings, model);
    };
    session.documents = state.documents;
    return session;
  };
  TRY_VOID(fault_on_error(
      state.sessions.start_turn(conv_id, text, make_context, session::run_session_turn)));
  return {};
}

Reply<void> cancel_turn(const CommandContext& context, const ConvIdArgs& args) {
  state_of(context).sessions.cancel_turn(args.conv_id);
  return {};
}

Reply<std::vector<ipc::SessionStatus>> session_status(const CommandContext& context) {
  std::vector<ipc::SessionStatus> rows;
  for (std::string& conv_id : state_of(context).sessions.busy_conversations()) {
    rows.push_back(ipc::SessionStatus{std::move(conv_id), kStreaming});
  }
  return rows;
}

Reply<std::optional<std::string>> get_session_cwd(const CommandContext& context,
                                                  const ConvIdArgs& args) {
  app::AppState& state = state_of(context);
  auto cwd = session::resolve_session_cwd(context.app, *state.store, args.conv_id);
  if (!cwd) return std::nullopt;
  return std::optional<std::string>(session::strip_verbatim_prefix(*cwd));
}

Reply<std::string> set_session_cwd(const CommandContext& context, const SetSessionCwdArgs& args) {
  app::AppState& state = state_of(context);
  const std::string& conv_id = args.conv_id;
  const zor_core::tools::PathPolicy policy = session::current_path_policy(context.app);
  auto resolved = zor_core::tools::resolve_tool_path(policy, args.path);
  if (!resolved) return refused(std::string(zor_core::tools::refusal_text(resolved.error())));
  const std::string cwd = session::strip_verbatim_prefix(*resolved);
  state.session_cwds.with([&](auto& cwds) { cwds[conv_id] = cwd; });
  (void)ipc::emit_payload(context.app, ipc::kSessionCwdEvent, ipc::SessionCwdPayload{conv_id, cwd});
  return Reply<std::string>::text(cwd);
}

Reply<void> respond_tool_approval(const CommandContext& context, const ToolApprovalArgs& args) {
  session::respond_tool_approval(context.app, args.call_id, args.allow);
  return {};
}

}  // namespace tarn_agent::commands::chat
