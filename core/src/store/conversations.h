// Conversations (sessions in the user interface): the rows of the table conversations, their
// search row (kind "conversation", the title; none while the title is blank) and their meta
// record in the vault mirror.
//
// updated_at moves on creation, a title change, a move to another project and every new message;
// archiving, the fork link, the current issue and the task tag leave it alone. Lists are newest
// updated first and are read whole or not at all.
//
// Locking: each operation takes the store lock for each database step and writes the mirror
// with it released. A missing conversation is kNotFound "conversation <id>", and nothing is
// changed. A project, issue, source conversation or task id that matches no row fails with the
// database's foreign-key error. A mirror failure after a change is kVault; the change stays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "store/error.h"
#include "store/issues.h"

namespace zor_core::store {

struct Conversation {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> project_id;
  std::optional<std::string> forked_from;
  std::optional<std::string> archived_at;
  std::string created_at;
  std::string updated_at;
  bool operator==(const Conversation&) const = default;
};

// The Conversation of a "SELECT *" row of conversations (columns by name).
Conversation conversation_from_row(Row& row);

// The record as stored: forked_from and archived_at absent, created_at == updated_at. A title
// given here gets no search row until the title is set again.
StoreResult<Conversation> insert_conversation(Store& store, std::optional<std::string_view> title,
                                              std::optional<std::string_view> project_id);
StoreResult<Conversation> conversation_by_id(Store& store, std::string_view id);
// Every conversation, archived and task ones included.
StoreResult<std::vector<Conversation>> all_conversations(Store& store);
// project_id: that project only, or every conversation with none given; task conversations only
// with include_tasks; archived ones only when archived, else only the others.
StoreResult<std::vector<Conversation>> query_conversations(
    Store& store, std::optional<std::string_view> project_id, bool include_tasks, bool archived);
StoreResult<int64_t> archived_conversation_count(Store& store,
                                                 std::optional<std::string_view> project_id,
                                                 bool include_tasks);
// Stores the title as given and replaces the search row (none for a blank title). The two are
// separate steps: a failing search-row change leaves the new title in place.
StoreResult<void> set_conversation_title(Store& store, std::string_view id, std::string_view title);
// Stamps archived_at now, or clears it.
StoreResult<void> set_archived_at(Store& store, std::string_view id, bool archived);
// None takes the conversation out of every project. The mirror is not touched.
StoreResult<void> set_conversation_project(Store& store, std::string_view id,
                                           std::optional<std::string_view> project_id);
StoreResult<void> set_forked_from(Store& store, std::string_view id, std::string_view from_id);
// None clears it. The mirror is not touched.
StoreResult<void> set_current_issue(Store& store, std::string_view id,
                                    std::optional<std::string_view> issue_id);
// None both for no current issue and for an id that matches no conversation.
StoreResult<std::optional<std::string>> current_issue_id_of(Store& store, std::string_view id);
StoreResult<std::optional<Issue>> current_issue_of(Store& store, std::string_view id);
// Every issue linked to a message of the conversation, once each, oldest change first.
StoreResult<std::vector<Issue>> issues_of_conversation(Store& store, std::string_view id);
// A new conversation tagged with the task; an untagged conversation stays when tagging fails.
StoreResult<Conversation> set_conversation_task(Store& store, std::optional<std::string_view> title,
                                                std::optional<std::string_view> project_id,
                                                std::string_view task_id);
// Deletes the conversation with its messages, their issue links and search rows, traces, tool
// and error events, plan, usage and title row, in one transaction. The issues linked to its
// messages go with their history and search rows, except an issue that another conversation
// still uses (its messages link to it, or it is that conversation's current issue): that one
// stays. Conversations forked from it lose forked_from; task runs lose their conversation.
// Then the mirror drops the conversation's folder and the deleted issues' files.
StoreResult<void> delete_conversation_cascade(Store& store, std::string_view id);

}  // namespace zor_core::store
