// The views of one conversation's state for the chat column, the status column and the trace
// panel: chat lines, messages, one traced tool call and the calls under it, the current issue,
// the plan and the token usage; and the renaming and deletion of an issue. Each body is one
// store call mapped to its reply record; a missing record replies null and a list of an
// unknown conversation is empty; a store failure replies the store error's display text.
// Each runs on the calling thread; thread-safe through the store's lock.
#pragma once

#include <string_view>
#include <vector>

#include "ipc/replies.h"
#include "main/command_table.h"
#include "store/messages.h"

namespace tarn_agent::commands::conversations {

// A chat line's author as the page shows it: "tool" or "error" for those rows, else the role.
std::string_view chat_author(std::string_view kind, std::string_view role);
ipc::MessageReply message_entry(zor_core::store::Message&& message);

main::BodyResult load_chat(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult load_messages(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult load_tool_trace(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult load_child_traces(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult get_current_issue(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult get_plan_state(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult get_usage_state(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult update_issue(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult delete_issue(const main::CommandContext& context, main::CommandArgs& args);

}  // namespace tarn_agent::commands::conversations
