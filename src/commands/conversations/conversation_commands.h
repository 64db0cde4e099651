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

#include <string>
#include <vector>

#include "main/command_table.h"

namespace tarn_agent::commands::conversations {

// Appends the file name to the list unless an equal one (byte for byte) is there already.
void add_file_name_once(std::vector<std::string>& names, std::string name);

main::BodyResult list_conversations(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult create_conversation(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult rename_conversation(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult delete_conversation(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult move_conversation_to_project(const main::CommandContext& context,
                                              main::CommandArgs& args);
main::BodyResult set_conversation_archived(const main::CommandContext& context,
                                           main::CommandArgs& args);
main::BodyResult count_archived_conversations(const main::CommandContext& context,
                                              main::CommandArgs& args);
// Moves every archived conversation (newest updated first) into its year's archive file; the
// first failing move ends it with the store's text, the earlier moves staying done.
main::BodyResult export_archived_conversations(const main::CommandContext& context,
                                               main::CommandArgs& args);

}  // namespace tarn_agent::commands::conversations
