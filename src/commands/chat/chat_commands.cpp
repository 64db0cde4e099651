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
using main::BodyResult;
using main::CommandArgs;
using main::CommandContext;
using main::ReplyJson;
namespace cfg = infra::settings;

namespace {

app::AppState& state_of(const CommandContext& context) {
  app::AppState* state = context.state ? context.state : context.app.state();
  if (!state) zor_core::panic("called `Result::unwrap()` on an `Err` value");
  return *state;
}

ReplyJson null_reply() { return ReplyJson{"null"}; }

ReplyJson text_reply(const std::string& text) {
  return ReplyJson{zor_core::json::write_compact(nlohmann::ordered_json(text))};
}

}  // namespace

BodyResult start_turn(const CommandContext& context, CommandArgs& args) {
  app::AppState& state = state_of(context);
  const std::string& conv_id = args.text("convId");
  const std::string& text = args.text("text");
  context.app.stop_sound();
  TRY(cfg::EffectiveSettings effective, app::effective_project_settings(state, conv_id));
  TRY(std::shared_ptr<zor_core::llm::OpenAiCompatClient> client,
      app::client_from_settings(effective.settings, *state.credentials));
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
  TRY_VOID(state.sessions.start_turn(conv_id, text, make_context, session::run_session_turn));
  return null_reply();
}

BodyResult cancel_turn(const CommandContext& context, CommandArgs& args) {
  state_of(context).sessions.cancel_turn(args.text("convId"));
  return null_reply();
}

BodyResult session_status(const CommandContext& context, CommandArgs&) {
  std::vector<ipc::SessionStatus> rows;
  for (std::string& conv_id : state_of(context).sessions.busy_conversations()) {
    rows.push_back(ipc::SessionStatus{std::move(conv_id), kStreaming});
  }
  return ReplyJson{ipc::reply_text(rows)};
}

BodyResult get_session_cwd(const CommandContext& context, CommandArgs& args) {
  app::AppState& state = state_of(context);
  auto cwd = session::resolve_session_cwd(context.app, *state.store, args.text("convId"));
  if (!cwd) return null_reply();
  return text_reply(session::strip_verbatim_prefix(*cwd));
}

BodyResult set_session_cwd(const CommandContext& context, CommandArgs& args) {
  app::AppState& state = state_of(context);
  const std::string& conv_id = args.text("convId");
  const zor_core::tools::PathPolicy policy = session::current_path_policy(context.app);
  auto resolved = zor_core::tools::resolve_tool_path(policy, args.text("path"));
  if (!resolved) return std::string(zor_core::tools::refusal_text(resolved.error()));
  const std::string cwd = session::strip_verbatim_prefix(*resolved);
  state.session_cwds.with([&](auto& cwds) { cwds[conv_id] = cwd; });
  (void)ipc::emit_payload(context.app, ipc::kSessionCwdEvent, ipc::SessionCwdPayload{conv_id, cwd});
  return text_reply(cwd);
}

BodyResult respond_tool_approval(const CommandContext& context, CommandArgs& args) {
  session::respond_tool_approval(context.app, args.text("callId"), args.flag("allow"));
  return null_reply();
}

}  // namespace tarn_agent::commands::chat
