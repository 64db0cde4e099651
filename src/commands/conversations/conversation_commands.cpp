/*
 * Turns decoded arguments into store calls and the store's results into replies. Listing,
 * creating, renaming, moving between projects, archiving and counting end at the store, while
 * deletion and export also end the conversation's session before its rows are touched. Export ties
 * the pieces together: it lists the archived conversations, moves them one at a time, and reads
 * the database size before the first move and after the last. The code here holds no state of its
 * own.
 */
#include "commands/conversations/conversation_commands.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "ipc/replies.h"
#include "program/app_state.h"
#include "store/archive.h"
#include "store/conversations.h"
#include "util/text.h"

namespace tarn_agent::commands::conversations {

namespace store = zor_core::store;

namespace {

// The view borrows the argument's string, so the argument struct must outlive the store call. Only
// an absent id gives nullopt; an empty string is passed on as an id.
std::optional<std::string_view> project_filter(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  return std::string_view(*id);
}

// A queued or running turn of a conversation about to leave the main file would ask the model
// and write rows for a conversation that is gone: stop it, drop the queued ones, and let its
// session go. Other conversations' sessions are not touched.
void release_session(session::Sessions& sessions, const std::string& conv_id) {
  sessions.map.end_conversation(conv_id);
}

}  // namespace

// Keeps the order of first appearance: adding x.db, y.db and x.db in turn leaves x.db, y.db.
void add_file_name_once(std::vector<std::string>& names, std::string name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    names.push_back(std::move(name));
  }
}

Reply<std::vector<zor_core::store::Conversation>> list_conversations(
    zor_core::store::Store& db, const ListConversationsArgs& args) {
  // One query gives either the archived conversations or the others, not both; delete_project asks
  // twice for that reason.
  auto rows =
      store::query_conversations(db, project_filter(args.project_id),
                                 args.include_tasks.value_or(true), args.archived.value_or(false));
  if (!rows) return rows.error();
  return *rows;
}

Reply<zor_core::store::Conversation> create_conversation(zor_core::store::Store& db,
                                                         const OptionalProjectIdArgs& args) {
  auto created = store::insert_conversation(db, std::nullopt, project_filter(args.project_id));
  if (!created) return created.error();
  return *created;
}

Reply<void> rename_conversation(zor_core::store::Store& db, const RenameConversationArgs& args) {
  return reply_null(store::set_conversation_title(db, args.conv_id, args.title));
}

Reply<void> delete_conversation(zor_core::store::Store& db, session::Sessions& sessions,
                                const ConvIdArgs& args) {
  // The session has ended even when the delete below then fails, so an error reply does not mean
  // that nothing happened.
  release_session(sessions, args.conv_id);
  return reply_null(store::delete_conversation_cascade(db, args.conv_id));
}

Reply<void> move_conversation_to_project(zor_core::store::Store& db,
                                         const MoveConversationArgs& args) {
  return reply_null(
      store::set_conversation_project(db, args.conv_id, project_filter(args.project_id)));
}

Reply<void> set_conversation_archived(zor_core::store::Store& db,
                                      const SetConversationArchivedArgs& args) {
  return reply_null(store::set_archived_at(db, args.conv_id, args.archived));
}

Reply<std::uint64_t> count_archived_conversations(zor_core::store::Store& db,
                                                  const ArchivedConversationsArgs& args) {
  // The flag defaults as it does in the export, so the same arguments count the conversations that
  // an export would select.
  auto count = store::archived_conversation_count(db, project_filter(args.project_id),
                                                  args.include_tasks.value_or(true));
  if (!count) return count.error();
  return static_cast<std::uint64_t>(*count);
}

Reply<ipc::ArchiveExportResult> export_archived_conversations(
    zor_core::store::Store& db, session::Sessions& sessions,
    const ArchivedConversationsArgs& args) {
  auto listed = store::query_conversations(db, project_filter(args.project_id),
                                           args.include_tasks.value_or(true), true);
  if (!listed) return listed.error();
  auto before = store::database_size(db);
  if (!before) return before.error();
  ipc::ArchiveExportResult result;
  result.bytes_before = *before;
  // The loop walks the list read at the start, so a conversation archived meanwhile waits for the
  // next export. Each session ends just before its own move, and a failing move leaves the
  // sessions of the conversations not yet reached alone.
  for (const store::Conversation& conversation : *listed) {
    release_session(sessions, conversation.id);
    auto archive = store::move_to_archive_db(db, conversation.id);
    // The partly filled result is dropped here, so the caller learns neither the files nor the
    // number of moves already done.
    if (!archive) return archive.error();
    add_file_name_once(result.files, zor_core::text::lossy_utf8(archive->filename().native()));
  }
  auto after = store::database_size(db);
  if (!after) return after.error();
  // Reached only when no move failed, so the list's size is the number moved: three conversations
  // going into two files give moved 3 and two names.
  result.moved = listed->size();
  result.bytes_after = *after;
  return result;
}

}  // namespace tarn_agent::commands::conversations
