#include "commands/conversations/state_views.h"

#include <string>
#include <utility>

#include "app/app_state.h"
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

std::string_view chat_author(std::string_view kind, std::string_view role) {
  return kind == kToolKind || kind == kErrorKind ? kind : role;
}

ipc::MessageReply message_entry(store::Message&& message) {
  return {std::move(message.id), std::string(store::author_text(message.author)),
          std::move(message.text), std::move(message.model)};
}

Reply<Written<std::vector<ipc::MessageReply>>> load_chat(const CommandContext& context,
                                                         const ConvIdArgs& args) {
  // Written straight from the rows: the history can be long, and the page waits for it.
  // One entry reused for every row, so its texts keep their capacity.
  std::string out = "[";
  ipc::MessageReply entry;
  auto visited = store::visit_chat_rows(store_of(context), args.conv_id,
                                        [&out, &entry](const store::ChatRowView& row) {
                                          if (out.size() > 1) out += ',';
                                          entry.id.assign(row.id);
                                          entry.author.assign(chat_author(row.kind, row.role));
                                          entry.text.assign(row.text);
                                          if (row.model) {
                                            entry.model.emplace().assign(*row.model);
                                          } else {
                                            entry.model.reset();
                                          }
                                          zor_core::json::write(out, entry);
                                        });
  if (!visited) return visited.error();
  out += ']';
  return Written<std::vector<ipc::MessageReply>>{std::move(out)};
}

Reply<std::vector<ipc::MessageReply>> load_messages(const CommandContext& context,
                                                    const ConvIdArgs& args) {
  return reply_list(store::messages_of(store_of(context), args.conv_id), message_entry);
}

Reply<std::optional<zor_core::store::ToolTrace>> load_tool_trace(const CommandContext& context,
                                                                 const TraceArgs& args) {
  return reply(store::tool_trace_by_id(store_of(context), args.conv_id, args.id));
}

Reply<std::vector<zor_core::store::ToolHistoryEntry>> load_child_traces(
    const CommandContext& context, const ChildTracesArgs& args) {
  return reply(store::child_tool_events(store_of(context), args.conv_id, args.parent_id));
}

Reply<std::optional<zor_core::store::Issue>> get_current_issue(const CommandContext& context,
                                                               const ConvIdArgs& args) {
  return reply(store::current_issue_of(store_of(context), args.conv_id));
}

Reply<std::optional<zor_core::store::PlanState>> get_plan_state(const CommandContext& context,
                                                                const ConvIdArgs& args) {
  return reply(store::plan_state_of(store_of(context), args.conv_id));
}

Reply<std::optional<zor_core::store::UsageState>> get_usage_state(const CommandContext& context,
                                                                  const ConvIdArgs& args) {
  return reply(store::usage_state_of(store_of(context), args.conv_id));
}

Reply<void> update_issue(const CommandContext& context, const UpdateIssueArgs& args) {
  auto renamed = store::rename_issue(store_of(context), args.issue_id, args.title);
  if (!renamed) return renamed.error();
  return {};
}

Reply<void> delete_issue(const CommandContext& context, const IssueIdArgs& args) {
  return reply_null(store::delete_issue_cascade(store_of(context), args.issue_id));
}

}  // namespace tarn_agent::commands::conversations
