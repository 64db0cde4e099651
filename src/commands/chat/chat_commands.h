// The chat commands: hand a message to its conversation's session, cancel the running turn,
// list the busy sessions, read and set a session's working folder, and answer a tool approval.
//
// start_turn stops any notification sound first, then works out the conversation's settings, its
// chat client and its MCP registry, finds or spawns its session and queues the message (stored
// before it is queued). It replies null as soon as the message is queued; the turn reports
// through events. Its errors are the texts of the step that failed, unchanged: the settings
// texts, the missing-key text or the client's own, "no available capacity", "channel closed", or
// the store's text. set_session_cwd replies the path guard's refusal text. The other four never
// fail. Thread-safe: every member of the state takes its own lock.
#pragma once

#include "main/command_table.h"

namespace tarn_agent::commands::chat {

inline constexpr const char* kStreaming = "streaming";

main::BodyResult start_turn(const main::CommandContext& context, main::CommandArgs& args);
// A conversation without a session is no error; queued messages still run afterwards.
main::BodyResult cancel_turn(const main::CommandContext& context, main::CommandArgs& args);
// One {conv_id, status "streaming"} per session running a turn.
main::BodyResult session_status(const main::CommandContext& context, main::CommandArgs& args);
// The folder set for the conversation, else its project's root, else the first work root; null.
main::BodyResult get_session_cwd(const main::CommandContext& context, main::CommandArgs& args);
// An existing path inside the work roots, stored canonical, announced as session:cwd and
// replied; no check that it is a folder.
main::BodyResult set_session_cwd(const main::CommandContext& context, main::CommandArgs& args);
// Stops the sound; answers the call waiting under callId ("<conversation id>/<call id>" as the
// approval event sent it). An unknown or answered key does nothing.
main::BodyResult respond_tool_approval(const main::CommandContext& context,
                                       main::CommandArgs& args);

}  // namespace tarn_agent::commands::chat
