#include "store/messages.h"

#include <fmt/format.h>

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
// A page names chat_view's three arms itself (the same rows and columns as the view): SQLite
// reads the view as a whole and sorts it, while a compound written out is read as a merge of
// the arms, each walked in the order of its (conversation_id, created_at, id) index, so a page
// reads its own rows and sorts nothing. Parameters: ?1 the conversation, then those named.
//
// The row named `before`: ?2 its id.
constexpr std::string_view kChatRowKeySql =
    "SELECT created_at, id FROM messages WHERE id = ?2 AND conversation_id = ?1 "
    "UNION ALL SELECT created_at, id FROM tool_events WHERE id = ?2 AND conversation_id = ?1 "
    "AND parent_id IS NULL "
    "UNION ALL SELECT created_at, id FROM error_events WHERE id = ?2 AND conversation_id = ?1";

// A page's upper bound (?3, ?4: the created_at and id of `before`), in each arm.
constexpr std::string_view kBeforeBound = " AND (created_at, id) < (?3, ?4)";

// The oldest row of a page: the ?2-th newest (counted from 0) below the upper bound, if any.
std::string oldest_of_page_sql(bool before) {
  const std::string_view bound = before ? kBeforeBound : "";
  return fmt::format(
      "SELECT created_at, id FROM messages WHERE conversation_id = ?1{0} "
      "UNION ALL SELECT created_at, id FROM tool_events WHERE conversation_id = ?1 "
      "AND parent_id IS NULL{0} "
      "UNION ALL SELECT created_at, id FROM error_events WHERE conversation_id = ?1{0} "
      "ORDER BY created_at DESC, id DESC LIMIT 1 OFFSET ?2",
      bound);
}

// The rows from the lower bound (?5, ?6; the empty texts, below every row, for none) up to the
// upper one, oldest first, each tool row with its trace's end (0 none, 1 done, 2 refused when
// the output is ?2, 3 failed).
std::string page_rows_sql(bool before) {
  const std::string_view bound = before ? kBeforeBound : "";
  return fmt::format(
      "SELECT id, 'message' AS kind, author AS role, text, model, 0 AS tool_end, created_at "
      "FROM messages WHERE conversation_id = ?1 AND (created_at, id) >= (?5, ?6){0} "
      "UNION ALL SELECT id, 'tool', '', name, NULL, coalesce((SELECT CASE WHEN t.failed = 0 "
      "THEN 1 WHEN t.output = ?2 THEN 2 ELSE 3 END FROM tool_traces t WHERE t.id = "
      "tool_events.id), 0), created_at FROM tool_events WHERE conversation_id = ?1 "
      "AND parent_id IS NULL AND (created_at, id) >= (?5, ?6){0} "
      "UNION ALL SELECT id, 'error', '', message, NULL, 0, created_at FROM error_events "
      "WHERE conversation_id = ?1 AND (created_at, id) >= (?5, ?6){0} "
      "ORDER BY created_at, id",
      bound);
}

// A row's place in chat_rows_of's order.
struct RowKey {
  std::string created_at;
  std::string id;
};

RowKey row_key(Row& r) { return RowKey{r.text(0), r.text(1)}; }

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
  static const std::string kOldestSql[2] = {oldest_of_page_sql(false), oldest_of_page_sql(true)};
  static const std::string kRowsSql[2] = {page_rows_sql(false), page_rows_sql(true)};
  auto each = [&](Row& r) {
    const ChatRowView row{r.text_view(0), r.text_view(1),     r.text_view(2),
                          r.text_view(3), r.opt_text_view(4), tool_call_end(r.int64(5))};
    if (!r.failed()) visit(row);
  };
  if (page.limit && *page.limit == 0) return {};
  auto conn = store.lock_connection();
  const bool before = page.before.has_value();
  RowKey upper;
  if (before) {
    TRY(auto named, conn->query_optional(kChatRowKeySql, row_key, conversation_id, *page.before));
    if (!named) return {};
    upper = std::move(*named);
  }
  RowKey lower;  // the empty texts: no lower bound
  if (page.limit) {
    const int64_t offset = static_cast<int64_t>(*page.limit) - 1;
    auto oldest = before ? conn->query_optional(kOldestSql[1], row_key, conversation_id, offset,
                                                upper.created_at, upper.id)
                         : conn->query_optional(kOldestSql[0], row_key, conversation_id, offset);
    TRY(auto found, std::move(oldest));
    if (found) lower = std::move(*found);
  }
  return conn->for_each_row(kRowsSql[before ? 1 : 0], each, conversation_id, refusal_output,
                            upper.created_at, upper.id, lower.created_at, lower.id);
}

}  // namespace zor_core::store
