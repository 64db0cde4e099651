#include "store/messages.h"

#include <utility>

#include "store/conversations.h"
#include "store/issues.h"
#include "store/search.h"
#include "store/vault_sync.h"

namespace zor_core::store {

std::string_view author_text(Author author) {
  return author == Author::kAssistant ? "assistant" : "user";
}

Author author_from_text(std::string_view text) {
  return text == "assistant" ? Author::kAssistant : Author::kUser;
}

Message message_from_row(Row& row) {
  return Message{
      row.text("id"),       row.text("conversation_id"), author_from_text(row.text("author")),
      row.text("text"),     row.text("created_at"),      row.text("device"),
      row.opt_text("model")};
}

namespace {

StoreResult<Message> insert_message(Store& store, std::string id, std::string_view conversation_id,
                                    Author author, std::string_view text,
                                    std::optional<std::string_view> model, bool index_later) {
  Message message{std::move(id),     std::string(conversation_id), author,
                  std::string(text), now_rfc3339(store),           "local",
                  std::nullopt};
  if (model) message.model = std::string(*model);
  TRY_VOID(note_mirror_change(store, MirrorEntry::kConversation, conversation_id));
  {
    auto conn = store.lock_connection();
    TRY_VOID(conn->execute(
        "INSERT INTO messages(id, conversation_id, author, text, created_at, model) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        message.id, conversation_id, author_text(author), text, message.created_at, model));
    TRY_VOID(conn->execute("UPDATE conversations SET updated_at=?2 WHERE id=?1", conversation_id,
                           message.created_at));
    // Behind a queued row this one waits its turn (the queue's writer takes it too), so the
    // indexed messages stay the oldest ones.
    if (index_later || !store.pending_search_rows().idle()) {
      store.pending_search_rows().push(
          PendingSearchRows::Entry{std::string(kKindMessage), std::string(text), message.id});
    } else {
      TRY_VOID(index_searchable(*conn, kKindMessage, text, message.id));
    }
  }
  TRY(auto issue_id, current_issue_id_of(store, conversation_id));
  if (issue_id) TRY_VOID(link_message_issue(store, message.id, *issue_id, LinkedBy::kHook));
  if (!store.vault()) return message;
  TRY_VOID(mirror_append_message(store, message));
  TRY(Conversation conversation, conversation_by_id(store, conversation_id));
  TRY_VOID(mirror_conversation_meta(store, conversation));
  return message;
}

}  // namespace

StoreResult<Message> add_message(Store& store, std::string_view conversation_id, Author author,
                                 std::string_view text, std::optional<std::string_view> model) {
  return insert_message(store, new_id(store), conversation_id, author, text, model, false);
}

StoreResult<Message> add_message_index_later(Store& store, std::string_view conversation_id,
                                             Author author, std::string_view text,
                                             std::optional<std::string_view> model) {
  return insert_message(store, new_id(store), conversation_id, author, text, model, true);
}

StoreResult<Message> add_message_with_id(Store& store, std::string_view id,
                                         std::string_view conversation_id, Author author,
                                         std::string_view text,
                                         std::optional<std::string_view> model, bool index_later) {
  return insert_message(store, std::string(id), conversation_id, author, text, model, index_later);
}

StoreResult<bool> message_exists(Store& store, std::string_view id) {
  auto conn = store.lock_connection();
  return conn->query_one(
      "SELECT EXISTS (SELECT 1 FROM messages WHERE id = ?1)",
      [](Row& r) { return r.int64(0) != 0; }, id);
}

StoreResult<Message> add_plain_message(Store& store, std::string_view conversation_id,
                                       Author author, std::string_view text) {
  return add_message(store, conversation_id, author, text, std::nullopt);
}

StoreResult<std::vector<Message>> messages_of(Store& store, std::string_view conversation_id) {
  auto conn = store.lock_connection();
  return conn->query_rows("SELECT * FROM messages WHERE conversation_id = ?1 ORDER BY created_at",
                          message_from_row, conversation_id);
}

namespace {
constexpr std::string_view kChatRowsSql =
    "SELECT id, kind, role, text, model FROM chat_view WHERE conversation_id = ?1 ORDER BY "
    "created_at, id";
}  // namespace

StoreResult<std::vector<ChatRow>> chat_rows_of(Store& store, std::string_view conversation_id) {
  auto conn = store.lock_connection();
  return conn->query_rows(
      kChatRowsSql,
      [](Row& r) {
        return ChatRow{r.text(0), r.text(1), r.text(2), r.text(3), r.opt_text(4)};
      },
      conversation_id);
}

namespace {
// The trace is looked up only for tool rows; 0 none, 1 done, 2 refused, 3 failed.
constexpr std::string_view kChatRowsWithEndSql =
    "SELECT v.id, v.kind, v.role, v.text, v.model, "
    "CASE WHEN v.kind <> 'tool' THEN 0 ELSE coalesce((SELECT CASE WHEN t.failed = 0 THEN 1 "
    "WHEN t.output = ?2 THEN 2 ELSE 3 END FROM tool_traces t WHERE t.id = v.id), 0) END "
    "FROM chat_view v WHERE v.conversation_id = ?1 ORDER BY v.created_at, v.id";
// The same columns for a page: cut in the inner query on the view's order taken backwards (a
// LIMIT of -1 takes every row), put back in order outside, the traces looked up for its rows.
constexpr std::string_view kChatPageWithEndSql =
    "SELECT v.id, v.kind, v.role, v.text, v.model, "
    "CASE WHEN v.kind <> 'tool' THEN 0 ELSE coalesce((SELECT CASE WHEN t.failed = 0 THEN 1 "
    "WHEN t.output = ?2 THEN 2 ELSE 3 END FROM tool_traces t WHERE t.id = v.id), 0) END "
    "FROM (SELECT id, kind, role, text, model, created_at FROM chat_view "
    "WHERE conversation_id = ?1 AND (?3 IS NULL OR (created_at, id) < "
    "(SELECT created_at, id FROM chat_view WHERE conversation_id = ?1 AND id = ?3)) "
    "ORDER BY created_at DESC, id DESC LIMIT ?4) v ORDER BY v.created_at, v.id";

ToolCallEnd tool_call_end(int64_t code) {
  switch (code) {
    case 1:
      return ToolCallEnd::kDone;
    case 2:
      return ToolCallEnd::kRefused;
    case 3:
      return ToolCallEnd::kFailed;
    default:
      return ToolCallEnd::kNone;
  }
}
}  // namespace

StoreResult<void> visit_chat_rows(Store& store, std::string_view conversation_id,
                                  const std::function<void(const ChatRowView&)>& visit,
                                  std::string_view refusal_output, const ChatPage& page) {
  auto each = [&](Row& r) {
    const ChatRowView row{r.text_view(0), r.text_view(1),     r.text_view(2),
                          r.text_view(3), r.opt_text_view(4), tool_call_end(r.int64(5))};
    if (!r.failed()) visit(row);
  };
  auto conn = store.lock_connection();
  // The whole list in one pass, without the page's sorts: every caller that asks for no page.
  if (!page.before && !page.limit) {
    return conn->for_each_row(kChatRowsWithEndSql, each, conversation_id, refusal_output);
  }
  const int64_t limit = page.limit ? static_cast<int64_t>(*page.limit) : -1;
  return conn->for_each_row(kChatPageWithEndSql, each, conversation_id, refusal_output, page.before,
                            limit);
}

}  // namespace zor_core::store
