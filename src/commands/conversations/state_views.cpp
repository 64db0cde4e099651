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
using main::BodyResult;
using main::CommandArgs;
using main::CommandContext;
using main::ReplyJson;

namespace {

constexpr std::string_view kToolKind = "tool";
constexpr std::string_view kErrorKind = "error";

store::Store& store_of(const CommandContext& context) { return *context.state->store; }

template <typename T>
BodyResult reply(const store::StoreResult<T>& result) {
  if (!result) return result.error().display();
  return ReplyJson{ipc::reply_text(*result)};
}

template <typename T, typename Map>
BodyResult reply_list(store::StoreResult<std::vector<T>>&& rows, Map map) {
  if (!rows) return rows.error().display();
  std::vector<ipc::MessageReply> entries;
  entries.reserve(rows->size());
  for (T& row : *rows) entries.push_back(map(std::move(row)));
  return ReplyJson{ipc::reply_text(entries)};
}

BodyResult reply_null(const store::StoreResult<void>& result) {
  if (!result) return result.error().display();
  return ReplyJson{"null"};
}

}  // namespace

std::string_view chat_author(std::string_view kind, std::string_view role) {
  return kind == kToolKind || kind == kErrorKind ? kind : role;
}

ipc::MessageReply message_entry(store::Message&& message) {
  return {std::move(message.id), std::string(store::author_text(message.author)),
          std::move(message.text), std::move(message.model)};
}

BodyResult load_chat(const CommandContext& context, CommandArgs& args) {
  // Written straight from the rows: the history can be long, and the page waits for it.
  std::string out = "[";
  auto visited = store::visit_chat_rows(
      store_of(context), args.text("convId"), [&out](const store::ChatRowView& row) {
        if (out.size() > 1) out += ',';
        ipc::write_message_reply(out, row.id, chat_author(row.kind, row.role), row.text, row.model);
      });
  if (!visited) return visited.error().display();
  out += ']';
  return ReplyJson{std::move(out)};
}

BodyResult load_messages(const CommandContext& context, CommandArgs& args) {
  return reply_list(store::messages_of(store_of(context), args.text("convId")), message_entry);
}

BodyResult load_tool_trace(const CommandContext& context, CommandArgs& args) {
  return reply(store::tool_trace_by_id(store_of(context), args.text("convId"), args.text("id")));
}

BodyResult load_child_traces(const CommandContext& context, CommandArgs& args) {
  return reply(
      store::child_tool_events(store_of(context), args.text("convId"), args.text("parentId")));
}

BodyResult get_current_issue(const CommandContext& context, CommandArgs& args) {
  return reply(store::current_issue_of(store_of(context), args.text("convId")));
}

BodyResult get_plan_state(const CommandContext& context, CommandArgs& args) {
  return reply(store::plan_state_of(store_of(context), args.text("convId")));
}

BodyResult get_usage_state(const CommandContext& context, CommandArgs& args) {
  return reply(store::usage_state_of(store_of(context), args.text("convId")));
}

BodyResult update_issue(const CommandContext& context, CommandArgs& args) {
  auto renamed = store::rename_issue(store_of(context), args.text("issueId"), args.text("title"));
  if (!renamed) return renamed.error().display();
  return ReplyJson{"null"};
}

BodyResult delete_issue(const CommandContext& context, CommandArgs& args) {
  return reply_null(store::delete_issue_cascade(store_of(context), args.text("issueId")));
}

}  // namespace tarn_agent::commands::conversations
