// The conversation commands: list, create, rename, delete, move and archive conversations, count
// the archived ones and move them into the yearly archive databases. Each is a thin layer over
// the store (store/conversations.h, store/archive.h); a store failure replies the store error's
// display text unchanged. Replies carry conversations without created_at.
//
// Deleting a conversation or moving it into an archive first stops its running turn and lets
// its session go (the state's session map), so that no turn writes rows for a conversation that
// is gone.
//
// Each runs on the calling thread; thread-safe through the store's and the session map's locks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"

namespace tarn_agent::commands::conversations {

struct ListConversationsArgs {
  std::optional<std::string> project_id;
  std::optional<bool> include_tasks;  // absent: true
  std::optional<bool> archived;       // absent: false
  static const ArgFields<ListConversationsArgs>& fields() {
    static const ArgFields<ListConversationsArgs> table{
        arg::optional_text("projectId", &ListConversationsArgs::project_id),
        arg::optional_flag("includeTasks", &ListConversationsArgs::include_tasks),
        arg::optional_flag("archived", &ListConversationsArgs::archived)};
    return table;
  }
};

struct RenameConversationArgs {
  std::string conv_id;
  std::string title;
  static const ArgFields<RenameConversationArgs>& fields() {
    static const ArgFields<RenameConversationArgs> table{
        arg::text("convId", &RenameConversationArgs::conv_id),
        arg::text("title", &RenameConversationArgs::title)};
    return table;
  }
};

struct SetConversationArchivedArgs {
  std::string conv_id;
  bool archived = false;
  static const ArgFields<SetConversationArchivedArgs>& fields() {
    static const ArgFields<SetConversationArchivedArgs> table{
        arg::text("convId", &SetConversationArchivedArgs::conv_id),
        arg::flag("archived", &SetConversationArchivedArgs::archived)};
    return table;
  }
};

struct MoveConversationArgs {
  std::string conv_id;
  std::optional<std::string> project_id;
  static const ArgFields<MoveConversationArgs>& fields() {
    static const ArgFields<MoveConversationArgs> table{
        arg::text("convId", &MoveConversationArgs::conv_id),
        arg::optional_text("projectId", &MoveConversationArgs::project_id)};
    return table;
  }
};

// The archived conversations of one project or of all.
struct ArchivedConversationsArgs {
  std::optional<std::string> project_id;
  std::optional<bool> include_tasks;  // absent: true
  static const ArgFields<ArchivedConversationsArgs>& fields() {
    static const ArgFields<ArchivedConversationsArgs> table{
        arg::optional_text("projectId", &ArchivedConversationsArgs::project_id),
        arg::optional_flag("includeTasks", &ArchivedConversationsArgs::include_tasks)};
    return table;
  }
};

// Appends the file name to the list unless an equal one (byte for byte) is there already.
void add_file_name_once(std::vector<std::string>& names, std::string name);

Reply<std::vector<zor_core::store::Conversation>> list_conversations(
    zor_core::store::Store& db, const ListConversationsArgs& args);
Reply<zor_core::store::Conversation> create_conversation(zor_core::store::Store& db,
                                                         const OptionalProjectIdArgs& args);
Reply<void> rename_conversation(zor_core::store::Store& db, const RenameConversationArgs& args);
Reply<void> delete_conversation(zor_core::store::Store& db, session::Sessions& sessions,
                                const ConvIdArgs& args);
Reply<void> move_conversation_to_project(zor_core::store::Store& db,
                                         const MoveConversationArgs& args);
Reply<void> set_conversation_archived(zor_core::store::Store& db,
                                      const SetConversationArchivedArgs& args);
Reply<std::uint64_t> count_archived_conversations(zor_core::store::Store& db,
                                                  const ArchivedConversationsArgs& args);
// Moves every archived conversation (newest updated first) into its year's archive file; the
// first failing move ends it with the store's text, the earlier moves staying done.
Reply<ipc::ArchiveExportResult> export_archived_conversations(
    zor_core::store::Store& db, session::Sessions& sessions, const ArchivedConversationsArgs& args);

}  // namespace tarn_agent::commands::conversations
