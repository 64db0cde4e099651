// The chat commands: hand a message to its conversation's session, cancel the running turn,
// list the busy sessions, read and set a session's working folder, and answer a tool approval.
//
// start_turn stops any notification sound first, then works out the conversation's settings, its
// chat client and its MCP registry, finds or spawns its session and queues the message (stored
// before it is queued). It replies null as soon as the message is queued; the turn reports
// through events. Its errors (all faults but the missing key, a refusal) are the texts of the step
// that failed, unchanged: the settings texts, the missing-key text or the client's own, "no
// available capacity", "channel closed", or "メッセージを保存できませんでした: " with the
// store's text. set_session_cwd replies the path guard's refusal text. The other four never fail.
// Thread-safe: every member of the state takes its own lock.
#pragma once

#include <string>

#include "commands/command.h"

namespace tarn_agent::commands::chat {

inline constexpr const char* kStreaming = "streaming";

struct StartTurnArgs {
  std::string conv_id;
  std::string text;
  static const ArgFields<StartTurnArgs>& fields() {
    static const ArgFields<StartTurnArgs> table{arg::text("convId", &StartTurnArgs::conv_id),
                                                arg::text("text", &StartTurnArgs::text)};
    return table;
  }
};

struct SetSessionCwdArgs {
  std::string conv_id;
  std::string path;
  static const ArgFields<SetSessionCwdArgs>& fields() {
    static const ArgFields<SetSessionCwdArgs> table{
        arg::text("convId", &SetSessionCwdArgs::conv_id),
        arg::text("path", &SetSessionCwdArgs::path)};
    return table;
  }
};

struct ToolApprovalArgs {
  std::string call_id;
  bool allow = false;
  static const ArgFields<ToolApprovalArgs>& fields() {
    static const ArgFields<ToolApprovalArgs> table{arg::text("callId", &ToolApprovalArgs::call_id),
                                                   arg::flag("allow", &ToolApprovalArgs::allow)};
    return table;
  }
};

Reply<void> start_turn(const CommandContext& context, const session::TurnServices& services,
                       const StartTurnArgs& args);
// A conversation without a session is no error; queued messages still run afterwards.
Reply<void> cancel_turn(session::Sessions& sessions, const ConvIdArgs& args);
// One {conv_id, status "streaming"} per session running a turn.
Reply<std::vector<ipc::SessionStatus>> session_status(session::Sessions& sessions);
// The folder set for the conversation, else its project's root, else the first work root; null.
Reply<std::optional<std::string>> get_session_cwd(session::Sessions& sessions,
                                                  const infra::DataPaths& paths,
                                                  app::GlobalSettings& settings,
                                                  zor_core::store::Store& store,
                                                  const ConvIdArgs& args);
// An existing path inside the work roots, stored canonical, announced as session:cwd and
// replied; no check that it is a folder.
Reply<std::string> set_session_cwd(const CommandContext& context, session::Sessions& sessions,
                                   const infra::DataPaths& paths, app::GlobalSettings& settings,
                                   const SetSessionCwdArgs& args);
// Stops the sound; answers the call waiting under callId ("<conversation id>/<call id>" as the
// approval event sent it). An unknown or answered key does nothing.
Reply<void> respond_tool_approval(const CommandContext& context, session::Sessions& sessions,
                                  const ToolApprovalArgs& args);

}  // namespace tarn_agent::commands::chat
