// The views of one conversation's state for the chat column, the status column and the trace
// panel: chat lines, messages, one traced tool call and the calls under it, the current issue,
// the plan and the token usage; and the renaming and deletion of an issue. Each body is one
// store call mapped to its reply record; a missing record replies null and a list of an
// unknown conversation is empty; a store failure replies the store error's display text.
// Each runs on the calling thread; thread-safe through the store's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.h"
#include "ipc/replies.h"
#include "store/messages.h"

namespace tarn_agent::commands::conversations {

// A chat line's author as the page shows it: "tool" or "error" for those rows, else the role.
std::string_view chat_author(std::string_view kind, std::string_view role);

// How a tool row's call ended, as load_chat gives it.
inline constexpr std::string_view kToolDone = "done";
inline constexpr std::string_view kToolRefused = "refused";
inline constexpr std::string_view kToolFailed = "failed";
std::optional<std::string> tool_call_status(zor_core::store::ToolCallEnd end);
ipc::MessageReply message_entry(zor_core::store::Message&& message);

// load_chat's page of the history: without `before` and `limit`, every row. The page asks for
// the newest rows first and then for those before the oldest it has (ChatPage in store/messages.h).
struct LoadChatArgs {
  std::string conv_id;
  std::optional<std::string> before;
  std::optional<std::uint32_t> limit;
  static const ArgFields<LoadChatArgs>& fields() {
    static const ArgFields<LoadChatArgs> table{arg::text("convId", &LoadChatArgs::conv_id),
                                               arg::optional_text("before", &LoadChatArgs::before),
                                               arg::optional_count("limit", &LoadChatArgs::limit)};
    return table;
  }
};

struct TraceArgs {
  std::string conv_id;
  std::string id;
  static const ArgFields<TraceArgs>& fields() {
    static const ArgFields<TraceArgs> table{arg::text("convId", &TraceArgs::conv_id),
                                            arg::text("id", &TraceArgs::id)};
    return table;
  }
};

struct ChildTracesArgs {
  std::string conv_id;
  std::string parent_id;
  static const ArgFields<ChildTracesArgs>& fields() {
    static const ArgFields<ChildTracesArgs> table{
        arg::text("convId", &ChildTracesArgs::conv_id),
        arg::text("parentId", &ChildTracesArgs::parent_id)};
    return table;
  }
};

struct UpdateIssueArgs {
  std::string issue_id;
  std::string title;
  static const ArgFields<UpdateIssueArgs>& fields() {
    static const ArgFields<UpdateIssueArgs> table{arg::text("issueId", &UpdateIssueArgs::issue_id),
                                                  arg::text("title", &UpdateIssueArgs::title)};
    return table;
  }
};

struct IssueIdArgs {
  std::string issue_id;
  static const ArgFields<IssueIdArgs>& fields() {
    static const ArgFields<IssueIdArgs> table{arg::text("issueId", &IssueIdArgs::issue_id)};
    return table;
  }
};

// Runs as a task: a long history must not hold up the window's other commands.
Reply<Written<std::vector<ipc::MessageReply>>> load_chat(zor_core::store::Store& db,
                                                         const LoadChatArgs& args);
Reply<std::vector<ipc::MessageReply>> load_messages(zor_core::store::Store& db,
                                                    const ConvIdArgs& args);
Reply<std::optional<zor_core::store::ToolTrace>> load_tool_trace(zor_core::store::Store& db,
                                                                 const TraceArgs& args);
Reply<std::vector<zor_core::store::ToolHistoryEntry>> load_child_traces(
    zor_core::store::Store& db, const ChildTracesArgs& args);
Reply<std::optional<zor_core::store::Issue>> get_current_issue(zor_core::store::Store& db,
                                                               const ConvIdArgs& args);
Reply<std::optional<zor_core::store::PlanState>> get_plan_state(zor_core::store::Store& db,
                                                                const ConvIdArgs& args);
Reply<std::optional<zor_core::store::UsageState>> get_usage_state(zor_core::store::Store& db,
                                                                  const ConvIdArgs& args);
Reply<void> update_issue(zor_core::store::Store& db, const UpdateIssueArgs& args);
Reply<void> delete_issue(zor_core::store::Store& db, const IssueIdArgs& args);

}  // namespace tarn_agent::commands::conversations
