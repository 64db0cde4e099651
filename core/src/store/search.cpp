#include "store/search.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>

#include "search/hybrid_merge.h"
#include "search/morpheme_index.h"
#include "util/text.h"
#include "util/ulid.h"

namespace zor_core::store {
namespace {

constexpr std::string_view kInsertSearchable =
    "INSERT INTO searchable(id, kind, text, text_lindera, source_id, chunk_seq, chunk_pos) "
    "VALUES (?1, ?2, ?3, ?4, ?5, NULL, NULL)";
// A put-off row is dropped when its message went before it was written.
constexpr std::string_view kInsertPendingSearchable =
    "INSERT INTO searchable(id, kind, text, text_lindera, source_id, chunk_seq, chunk_pos) "
    "SELECT ?1, ?2, ?3, ?4, ?5, NULL, NULL WHERE EXISTS (SELECT 1 FROM messages WHERE id = ?5)";
constexpr std::string_view kDeleteSearchable =
    "DELETE FROM searchable WHERE kind=?1 AND source_id=?2";
constexpr std::string_view kDeleteConversationMessages =
    "DELETE FROM searchable WHERE kind='message' AND source_id IN          "
    "(SELECT id FROM messages WHERE conversation_id = ?1)";

// Ranking scores every match before it keeps 50, so a word found in most messages costs time
// in proportion to the store. Without an issue, only the newest matches are ranked: the rowid of
// the kRankedMatches-th newest match is the floor (bm25's statistics still come from the whole
// index, so the order among them is unchanged). A store with fewer matches has no floor.
constexpr int64_t kRankedMatches = 1500;

// {0} is the table name, from fts_table_name only.
constexpr std::string_view kFtsFloorTemplate =
    "SELECT rowid FROM {0} WHERE {0} MATCH ?1 ORDER BY rowid DESC LIMIT 1 OFFSET ?2";
constexpr std::string_view kFtsQueryTemplate =
    "SELECT s.source_id FROM {0} JOIN searchable s ON s.rowid = {0}.rowid WHERE {0} MATCH ?1 "
    "AND {0}.rowid >= ?4 AND (?2 IS NULL OR EXISTS ( SELECT 1 FROM message_issues mi WHERE "
    "mi.message_id = "
    "s.source_id AND mi.issue_id = ?2 )) AND (?3 OR NOT EXISTS ( SELECT 1 FROM conversations c "
    "WHERE c.archived_at IS NOT NULL AND (c.id = s.source_id OR c.id = (SELECT conversation_id "
    "FROM messages WHERE id = s.source_id)) )) ORDER BY rank LIMIT 50";

constexpr std::string_view kLinkedQuery =
    "SELECT DISTINCT m.id, m.text FROM messages m JOIN message_issues mi ON m.id = "
    "mi.message_id JOIN conversations c ON c.id = m.conversation_id WHERE (?1 IS NULL OR "
    "mi.issue_id = ?1) AND (?2 = '' OR m.text LIKE '%' || ?2 || '%') AND (?3 OR c.archived_at "
    "IS NULL) ORDER BY m.created_at";

// The messages stored after the newest one that has a search row, oldest first: the indexed
// messages are always the oldest (db.h: PendingSearchRows), so these are all that lack one. The
// newest indexed message is found walking back from the newest message.
constexpr std::string_view kUnindexedMessages =
    "SELECT id, text FROM messages WHERE rowid > coalesce((SELECT m.rowid FROM messages m WHERE "
    "EXISTS (SELECT 1 FROM searchable s WHERE s.source_id = m.id AND s.kind = 'message') ORDER "
    "BY m.rowid DESC LIMIT 1), 0) ORDER BY rowid";

constexpr std::string_view kHitLookup =
    "SELECT kind, text FROM searchable WHERE source_id = ?1 LIMIT 1";

const std::string& fts_sql(std::string_view sql_template, FtsTable table) {
  static const std::array<std::string, 4> sql = {
      fmt::format(fmt::runtime(kFtsQueryTemplate), fts_table_name(FtsTable::kTrigram)),
      fmt::format(fmt::runtime(kFtsQueryTemplate), fts_table_name(FtsTable::kLindera)),
      fmt::format(fmt::runtime(kFtsFloorTemplate), fts_table_name(FtsTable::kTrigram)),
      fmt::format(fmt::runtime(kFtsFloorTemplate), fts_table_name(FtsTable::kLindera)),
  };
  const size_t floor = sql_template == kFtsFloorTemplate ? 2 : 0;
  return sql[floor + (table == FtsTable::kTrigram ? 0 : 1)];
}

StoreResult<std::vector<SearchHit>> search_linked(Store& store, std::string_view query,
                                                  std::optional<std::string_view> issue_id,
                                                  bool include_archived) {
  auto conn = store.lock_connection();
  return conn->query_rows(
      kLinkedQuery,
      [](Row& r) {
        return SearchHit{r.text(0), std::string(kKindMessage), r.text(1)};
      },
      issue_id, query, include_archived);
}

StoreResult<std::vector<SearchHit>> search_semantic(Store& store, std::string_view query,
                                                    std::optional<std::string_view> issue_id,
                                                    bool include_archived) {
  std::array<std::vector<std::string>, 2> lists;
  if (text::char_count(query) > 2) {
    TRY(lists[0], fts_query(store, FtsTable::kTrigram, query, issue_id, include_archived));
  }
  const std::string tokens = search::morpheme_tokenize(query);
  TRY(lists[1], fts_query(store, FtsTable::kLindera, tokens, issue_id, include_archived));
  const auto fused = search::rrf_merge(lists, search::kRrfK);

  std::vector<SearchHit> hits;
  hits.reserve(fused.size());
  auto conn = store.lock_connection();
  for (const auto& entry : fused) {
    TRY(SearchHit hit, conn->query_one(
                           kHitLookup,
                           [&](Row& r) {
                             return SearchHit{entry.id, r.text(0), r.text(1)};
                           },
                           entry.id));
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace

std::string_view fts_table_name(FtsTable table) {
  return table == FtsTable::kTrigram ? "searchable_fts_trigram" : "searchable_fts_lindera";
}

StoreResult<void> index_searchable(Connection& conn, std::string_view kind, std::string_view text,
                                   std::string_view source_id) {
  const std::string tokens = search::morpheme_tokenize(text);
  const std::string id = new_ulid();
  TRY(int64_t changed, conn.execute(kInsertSearchable, id, kind, text, tokens, source_id));
  (void)changed;
  return {};
}

StoreResult<void> write_pending_search_rows(Store& store) {
  return store.pending_search_rows().write_all(
      [&store](const PendingSearchRows::Entry& entry) -> StoreResult<void> {
        const std::string tokens = search::morpheme_tokenize(entry.text);
        const std::string id = new_ulid();
        auto conn = store.lock_connection();
        TRY(int64_t changed, conn->execute(kInsertPendingSearchable, id, entry.kind, entry.text,
                                           tokens, entry.source_id));
        (void)changed;
        return StoreResult<void>{};
      });
}

StoreResult<int64_t> index_unindexed_messages(Connection& conn) {
  struct Unindexed {
    std::string id;
    std::string text;
  };
  TRY(std::vector<Unindexed> messages, conn.query_rows(kUnindexedMessages, [](Row& r) {
    return Unindexed{r.text(0), r.text(1)};
  }));
  if (messages.empty()) return int64_t{0};
  TRY(Transaction tx, Transaction::begin(conn));
  for (const Unindexed& message : messages) {
    TRY_VOID(index_searchable(conn, kKindMessage, message.text, message.id));
  }
  TRY_VOID(tx.commit());
  return static_cast<int64_t>(messages.size());
}

StoreResult<void> unindex_searchable(Connection& conn, std::string_view kind,
                                     std::string_view source_id) {
  TRY(int64_t changed, conn.execute(kDeleteSearchable, kind, source_id));
  (void)changed;
  return {};
}

StoreResult<void> unindex_conversation_messages(Connection& conn,
                                                std::string_view conversation_id) {
  TRY(int64_t changed, conn.execute(kDeleteConversationMessages, conversation_id));
  (void)changed;
  return {};
}

StoreResult<std::vector<std::string>> fts_query(Store& store, FtsTable table,
                                                std::string_view query,
                                                std::optional<std::string_view> issue_id,
                                                bool include_archived) {
  if (text::is_blank(query)) return std::vector<std::string>();
  TRY_VOID(write_pending_search_rows(store));
  const std::string match = search::fts_match_expr(query);
  auto conn = store.lock_connection();
  const auto read_id = [](Row& r) { return r.text(0); };
  int64_t floor = 0;
  if (!issue_id) {
    TRY(std::optional<int64_t> newest,
        conn->query_optional(
            fts_sql(kFtsFloorTemplate, table), [](Row& r) { return r.int64(0); }, match,
            kRankedMatches - 1));
    floor = newest.value_or(0);
  }
  TRY(std::vector<std::string> ids, conn->query_rows(fts_sql(kFtsQueryTemplate, table), read_id,
                                                     match, issue_id, include_archived, floor));
  // Archived conversations may hold most of the newest matches: then all are ranked after all.
  if (floor > 0 && ids.size() < static_cast<size_t>(kFtsListLimit)) {
    TRY(ids, conn->query_rows(fts_sql(kFtsQueryTemplate, table), read_id, match, issue_id,
                              include_archived, int64_t{0}));
  }
  return ids;
}

StoreResult<std::vector<SearchHit>> search_hybrid(Store& store, SearchMode mode,
                                                  std::string_view query,
                                                  std::optional<std::string_view> issue_id,
                                                  bool include_archived) {
  switch (mode) {
    case SearchMode::kExact:
      return StoreError::unsupported_search_mode(mode);
    case SearchMode::kLinked:
      return search_linked(store, query, issue_id, include_archived);
    case SearchMode::kSemantic:
      return search_semantic(store, query, issue_id, include_archived);
  }
  return StoreError::unsupported_search_mode(mode);
}

}  // namespace zor_core::store
