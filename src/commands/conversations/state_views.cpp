/*
 * Answers the page's questions about one conversation by calling the store and shaping its result
 * into reply records. The chat history takes a path of its own: its rows are written to JSON text
 * as the store visits them, while the message list is collected into a vector first. The other
 * reads hand the store's result to a shared reply helper, and a store error ends the command with
 * that error.
 */
#include "commands/conversations/state_views.h"

#include <string>
#include <utility>

#include "agent/tool_round.h"
#include "program/app_state.h"
#include "store/conversations.h"
#include "store/issues.h"
#include "store/plan.h"
#include "store/tool_events.h"
#include "store/usage.h"

namespace tarn_agent::commands::conversations {

namespace store = zor_core::store;

namespace {

constexpr std::string_view kToolKind = "tool";
constexpr std::string_view kErrorKind = "error";

// Maps store rows to reply entries in the store's order, or passes the store error on. It consumes
// the rows: each one is moved into `map`, which is why message_entry takes an rvalue.
template <typename T, typename Map>
Reply<std::vector<ipc::MessageReply>> reply_list(store::StoreResult<std::vector<T>>&& rows,
                                                 Map map) {
  if (!rows) return rows.error();
  std::vector<ipc::MessageReply> entries;
  entries.reserve(rows->size());
  for (T& row : *rows) entries.push_back(map(std::move(row)));
  return entries;
}

}  // namespace

// Only a row whose call has an end gets a status; kNone gives nullopt. The switch has no default,
// so a compiler can warn when a new ToolCallEnd value is not handled here.
std::optional<std::string> tool_call_status(store::ToolCallEnd end) {
  switch (end) {
    case store::ToolCallEnd::kDone:
      return std::string(kToolDone);
    case store::ToolCallEnd::kRefused:
      return std::string(kToolRefused);
    case store::ToolCallEnd::kFailed:
      return std::string(kToolFailed);
    case store::ToolCallEnd::kNone:
      break;
  }
  return std::nullopt;
}

// Kind "tool" with role "assistant" gives "tool"; a kind other than "tool" and "error" gives the
// role. The result views one of the two arguments, so it must not outlive their text.
std::string_view chat_author(std::string_view kind, std::string_view role) {
  return kind == kToolKind || kind == kErrorKind ? kind : role;
}

ipc::MessageReply message_entry(store::Message&& message) {
  // The status stays empty here; load_chat is the one that fills it, from the row's tool end.
  return {std::move(message.id), std::string(store::author_text(message.author)),
          std::move(message.text), std::move(message.model), std::nullopt};
}

Reply<Written<std::vector<ipc::MessageReply>>> load_chat(zor_core::store::Store& db,
                                                         const LoadChatArgs& args) {
  // Written straight from the rows: the history can be long, and the page waits for it.
  // One entry reused for every row, so its texts keep their capacity.
  std::string out = "[";
  ipc::MessageReply entry;
  auto visited = store::visit_chat_rows(
      db, args.conv_id,
      [&out, &entry](const store::ChatRowView& row) {
        // The text starts as "[", of length 1, so the first entry gets no comma and later ones do.
        // Two rows end as "[a,b]" and no rows as "[]".
        if (out.size() > 1) out += ',';
        entry.id.assign(row.id);
        entry.author.assign(chat_author(row.kind, row.role));
        entry.text.assign(row.text);
        if (row.model) {
          entry.model.emplace().assign(*row.model);
        } else {
          // The entry is reused, so without this reset a row with no model would show the model of
          // the row before it.
          entry.model.reset();
        }
        // Set for every row, also to nullopt, for the same reason.
        entry.status = tool_call_status(row.tool_end);
        zor_core::json::write(out, entry);
      },
      zor_core::agent::kApprovalRefused, store::ChatPage{args.before, args.limit});
  // On a store error the text written so far is dropped, so the page does not get half a list.
  if (!visited) return visited.error();
  out += ']';
  return Written<std::vector<ipc::MessageReply>>{std::move(out)};
}

Reply<std::vector<ipc::MessageReply>> load_messages(zor_core::store::Store& db,
                                                    const ConvIdArgs& args) {
  return reply_list(store::messages_of(db, args.conv_id), message_entry);
}

Reply<std::optional<zor_core::store::ToolTrace>> load_tool_trace(zor_core::store::Store& db,
                                                                 const TraceArgs& args) {
  return reply(store::tool_trace_by_id(db, args.conv_id, args.id));
}

Reply<std::vector<zor_core::store::ToolHistoryEntry>> load_child_traces(
    zor_core::store::Store& db, const ChildTracesArgs& args) {
  return reply(store::child_tool_events(db, args.conv_id, args.parent_id));
}

Reply<std::optional<zor_core::store::Issue>> get_current_issue(zor_core::store::Store& db,
                                                               const ConvIdArgs& args) {
  return reply(store::current_issue_of(db, args.conv_id));
}

Reply<std::optional<zor_core::store::PlanState>> get_plan_state(zor_core::store::Store& db,
                                                                const ConvIdArgs& args) {
  return reply(store::plan_state_of(db, args.conv_id));
}

Reply<std::optional<zor_core::store::UsageState>> get_usage_state(zor_core::store::Store& db,
                                                                  const ConvIdArgs& args) {
  return reply(store::usage_state_of(db, args.conv_id));
}

Reply<void> update_issue(zor_core::store::Store& db, const UpdateIssueArgs& args) {
  // Only a failure is passed on; a success replies with no value.
  auto renamed = store::rename_issue(db, args.issue_id, args.title);
  if (!renamed) return renamed.error();
  return {};
}

Reply<void> delete_issue(zor_core::store::Store& db, const IssueIdArgs& args) {
  return reply_null(store::delete_issue_cascade(db, args.issue_id));
}

}  // namespace tarn_agent::commands::conversations
