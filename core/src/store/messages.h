// Messages and the chat view. A message is written once and never changed; it goes with its
// conversation. Storing one also moves the conversation's updated_at, writes its search row
// (kind "message", whatever its text), links it to the conversation's current issue of that
// moment ("hook"), and appends it to the conversation's log in the vault mirror.
//
// Locking: add_message's insert, updated_at change and search row run under one hold of the
// store lock with no transaction (what a later step fails on leaves the earlier rows); the issue
// link and the mirror follow as separate steps. Lists are read whole or not at all; an unknown
// conversation gives empty lists.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "store/error.h"

namespace zor_core::store {

enum class Author { kUser, kAssistant };
std::string_view author_text(Author author);  // "user", "assistant"
// Exactly "assistant" reads as kAssistant; every other text as kUser.
Author author_from_text(std::string_view text);

struct Message {
  std::string id;
  std::string conversation_id;
  Author author = Author::kUser;
  std::string text;
  std::string created_at;
  std::string device;  // "local" for every message this system writes
  std::optional<std::string> model;
  bool operator==(const Message&) const = default;
};

// One row of chat_view: kind "message" (role the author text, model the message's), "tool" (a
// tool event without a parent; text its name) or "error" (text the error message).
struct ChatRow {
  std::string id;
  std::string kind;
  std::string role;
  std::string text;
  std::optional<std::string> model;
  bool operator==(const ChatRow&) const = default;
};

// How a "tool" row's call ended, from its trace: kNone for other rows and for a call without a
// trace (still running, or cut off before it ended).
enum class ToolCallEnd { kNone, kDone, kRefused, kFailed };

// A chat row borrowed from the running statement; valid only during the visit.
struct ChatRowView {
  std::string_view id;
  std::string_view kind;
  std::string_view role;
  std::string_view text;
  std::optional<std::string_view> model;
  ToolCallEnd tool_end = ToolCallEnd::kNone;
};

// The Message of a "SELECT *" row of messages (columns by name).
Message message_from_row(Row& row);

// Returns the message as messages_of reads it. A conversation that does not exist fails with the
// foreign-key error and writes nothing.
StoreResult<Message> add_message(Store& store, std::string_view conversation_id, Author author,
                                 std::string_view text, std::optional<std::string_view> model);
// add_message with its search row queued on the store instead of written: the caller can answer
// before the tokenizing and the full-text inserts, and runs write_pending_search_rows (search.h)
// after; every search writes the queue first, so none misses the message.
StoreResult<Message> add_message_index_later(Store& store, std::string_view conversation_id,
                                             Author author, std::string_view text,
                                             std::optional<std::string_view> model);
// add_message (add_message_index_later when index_later) under an id the caller drew beforehand
// with new_id, so that a writer cut off between this commit and its own bookkeeping can tell
// afterwards whether the message went in (message_exists).
StoreResult<Message> add_message_with_id(Store& store, std::string_view id,
                                         std::string_view conversation_id, Author author,
                                         std::string_view text,
                                         std::optional<std::string_view> model, bool index_later);
StoreResult<bool> message_exists(Store& store, std::string_view id);
// add_message without a model.
StoreResult<Message> add_plain_message(Store& store, std::string_view conversation_id,
                                       Author author, std::string_view text);
// Oldest first.
StoreResult<std::vector<Message>> messages_of(Store& store, std::string_view conversation_id);
// Oldest first; rows of the same instant by id.
StoreResult<std::vector<ChatRow>> chat_rows_of(Store& store, std::string_view conversation_id);

// Which of a conversation's chat rows a read takes, in chat_rows_of's order: those before the
// row `before` (all rows when it has none), and of them only the `limit` newest (all when it has
// none). Paging back from the end, each page's first row is the next page's `before`, and the
// pages together hold every row once. A `before` that is not a row of the conversation takes
// nothing.
struct ChatPage {
  std::optional<std::string> before;
  std::optional<std::uint32_t> limit;
};

// The rows of `page` in chat_rows_of's order (oldest first), each handed to visit under the
// store's lock, uncopied, with how each tool call ended: a failed trace whose output is exactly
// `refusal_output` (the agent's text for a call the user did not approve) is kRefused. The lock
// is held for the one query, so a page costs the other store users only its own rows.
StoreResult<void> visit_chat_rows(Store& store, std::string_view conversation_id,
                                  const std::function<void(const ChatRowView&)>& visit,
                                  std::string_view refusal_output = {}, const ChatPage& page = {});

}  // namespace zor_core::store
