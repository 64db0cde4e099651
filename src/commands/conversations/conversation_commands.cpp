#include "commands/conversations/conversation_commands.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "app/app_state.h"
#include "ipc/replies.h"
#include "store/archive.h"
#include "store/conversations.h"
#include "util/text.h"

namespace tarn_agent::commands::conversations {

namespace store = zor_core::store;
using main::BodyResult;
using main::CommandArgs;
using main::CommandContext;
using main::ReplyJson;

namespace {

store::Store& store_of(const CommandContext& context) { return *context.state->store; }

BodyResult reply_null(const store::StoreResult<void>& result) {
  if (!result) return result.error().display();
  return ReplyJson{"null"};
}

std::optional<std::string_view> project_filter(const CommandArgs& args) {
  const std::optional<std::string>& id = args.optional_text("projectId");
  if (!id) return std::nullopt;
  return std::string_view(*id);
}

// A missing or null includeTasks counts as true.
bool include_tasks(const CommandArgs& args) {
  return args.optional_flag("includeTasks").value_or(true);
}

// A queued or running turn of a conversation about to leave the main file would ask the model
// and write rows for a conversation that is gone: stop it, drop the queued ones, and let its
// session go. Other conversations' sessions are not touched.
void release_session(app::AppState& state, const std::string& conv_id) {
  state.sessions.end_conversation(conv_id);
}

}  // namespace

void add_file_name_once(std::vector<std::string>& names, std::string name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    names.push_back(std::move(name));
  }
}

BodyResult list_conversations(const CommandContext& context, CommandArgs& args) {
  auto rows =
      store::query_conversations(store_of(context), project_filter(args), include_tasks(args),
                                 args.optional_flag("archived").value_or(false));
  if (!rows) return rows.error().display();
  return ReplyJson{ipc::reply_text(*rows)};
}

BodyResult create_conversation(const CommandContext& context, CommandArgs& args) {
  auto created = store::insert_conversation(store_of(context), std::nullopt, project_filter(args));
  if (!created) return created.error().display();
  return ReplyJson{ipc::reply_text(*created)};
}

BodyResult rename_conversation(const CommandContext& context, CommandArgs& args) {
  return reply_null(
      store::set_conversation_title(store_of(context), args.text("convId"), args.text("title")));
}

BodyResult delete_conversation(const CommandContext& context, CommandArgs& args) {
  const std::string& conv_id = args.text("convId");
  release_session(*context.state, conv_id);
  return reply_null(store::delete_conversation_cascade(store_of(context), conv_id));
}

BodyResult move_conversation_to_project(const CommandContext& context, CommandArgs& args) {
  return reply_null(store::set_conversation_project(store_of(context), args.text("convId"),
                                                    project_filter(args)));
}

BodyResult set_conversation_archived(const CommandContext& context, CommandArgs& args) {
  return reply_null(
      store::set_archived_at(store_of(context), args.text("convId"), args.flag("archived")));
}

BodyResult count_archived_conversations(const CommandContext& context, CommandArgs& args) {
  auto count = store::archived_conversation_count(store_of(context), project_filter(args),
                                                  include_tasks(args));
  if (!count) return count.error().display();
  return ReplyJson{std::to_string(*count)};
}

BodyResult export_archived_conversations(const CommandContext& context, CommandArgs& args) {
  store::Store& db = store_of(context);
  auto listed = store::query_conversations(db, project_filter(args), include_tasks(args), true);
  if (!listed) return listed.error().display();
  auto before = store::database_size(db);
  if (!before) return before.error().display();
  ipc::ArchiveExportResult result;
  result.bytes_before = *before;
  for (const store::Conversation& conversation : *listed) {
    release_session(*context.state, conversation.id);
    auto archive = store::move_to_archive_db(db, conversation.id);
    if (!archive) return archive.error().display();
    add_file_name_once(result.files, zor_core::text::lossy_utf8(archive->filename().native()));
  }
  auto after = store::database_size(db);
  if (!after) return after.error().display();
  result.moved = listed->size();
  result.bytes_after = *after;
  return ReplyJson{ipc::reply_text(result)};
}

}  // namespace tarn_agent::commands::conversations
