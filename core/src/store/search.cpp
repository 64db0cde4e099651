#include "store/search.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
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
// in proportion to the store. Without an issue, only the newest kRankedMatches matches are
// ranked, read newest first in one pass that scores them as it goes (bm25's statistics still
// come from the whole index, so the order among them is unchanged). A store with fewer matches
// ranks all of them.
constexpr int64_t kRankedMatches = 1500;

// {0} is the table name, from fts_table_name only. ?2 is the most matches read, -1 for all.
constexpr std::string_view kFtsCandidatesTemplate =
    "SELECT rowid, search_rank({0}) FROM {0} WHERE {0} MATCH ?1 ORDER BY rowid DESC LIMIT ?2";
// With an issue (?3) every match is read, so the link is checked in the same statement: an issue
// links few messages, and most matches are dropped there.
constexpr std::string_view kFtsIssueCandidatesTemplate =
    "SELECT {0}.rowid, search_rank({0}) FROM {0} JOIN searchable s ON s.rowid = {0}.rowid WHERE "
    "{0} MATCH ?1 AND EXISTS ( SELECT 1 FROM message_issues mi WHERE mi.message_id = s.source_id "
    "AND mi.issue_id = ?3 ) ORDER BY {0}.rowid DESC LIMIT ?2";
// The filters of one candidate: ?1 its search row, ?2 the issue it must be linked to, ?3 whether
// archived conversations and their messages count.
constexpr std::string_view kCandidateFilter =
    "SELECT s.source_id FROM searchable s WHERE s.rowid = ?1 AND (?2 IS NULL OR EXISTS ( SELECT "
    "1 FROM message_issues mi WHERE mi.message_id = s.source_id AND mi.issue_id = ?2 )) AND (?3 "
    "OR NOT EXISTS ( SELECT 1 FROM conversations c WHERE c.archived_at IS NOT NULL AND (c.id = "
    "s.source_id OR c.id = (SELECT conversation_id FROM messages WHERE id = s.source_id)) ))";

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

const std::string& candidates_sql(FtsTable table, bool with_issue) {
  static const std::array<std::string, 4> sql = {
      fmt::format(fmt::runtime(kFtsCandidatesTemplate), fts_table_name(FtsTable::kTrigram)),
      fmt::format(fmt::runtime(kFtsCandidatesTemplate), fts_table_name(FtsTable::kLindera)),
      fmt::format(fmt::runtime(kFtsIssueCandidatesTemplate), fts_table_name(FtsTable::kTrigram)),
      fmt::format(fmt::runtime(kFtsIssueCandidatesTemplate), fts_table_name(FtsTable::kLindera)),
  };
  return sql[(with_issue ? 2 : 0) + (table == FtsTable::kTrigram ? 0 : 1)];
}

struct Candidate {
  int64_t rowid;
  double score;  // bm25: lower is better
};

// Up to kFtsListLimit source ids among the newest `limit` matches (all for -1), best first;
// `cut` tells whether there were more matches than were read.
StoreResult<std::vector<std::string>> ranked_ids(Connection& conn, FtsTable table,
                                                 const std::string& match,
                                                 std::optional<std::string_view> issue_id,
                                                 bool include_archived, int64_t limit, bool& cut) {
  const auto read = [](Row& r) { return Candidate{r.int64(0), r.real(1)}; };
  TRY(std::vector<Candidate> candidates,
      issue_id ? conn.query_rows(candidates_sql(table, true), read, match, limit, *issue_id)
               : conn.query_rows(candidates_sql(table, false), read, match, limit));
  cut = limit >= 0 && static_cast<int64_t>(candidates.size()) == limit;
  // Read newest first, so equal scores keep the newer match first.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score < b.score; });
  std::vector<std::string> ids;
  for (const Candidate& candidate : candidates) {
    if (ids.size() == static_cast<size_t>(kFtsListLimit)) break;
    TRY(std::optional<std::string> id, conn.query_optional(
                                           kCandidateFilter, [](Row& r) { return r.text(0); },
                                           candidate.rowid, issue_id, include_archived));
    if (id) ids.push_back(std::move(*id));
  }
  return ids;
}

// bm25 as FTS5 computes it (k1 1.2, b 0.75, every column of weight 1), except that a query of
// one phrase leaves out the phrase's weight: it scales every row's score alike, so the order is
// the same, and finding it means reading every match of the phrase in the whole index, most of
// the time of a search for a frequent word.
struct RankData {
  double avgdl = 0;
  std::vector<double> idf;
  std::vector<double> freq;
};

int count_match(const Fts5ExtensionApi*, Fts5Context*, void* hits) {
  ++*static_cast<int64_t*>(hits);
  return SQLITE_OK;
}

int rank_data(const Fts5ExtensionApi* api, Fts5Context* fts, RankData*& out) {
  out = static_cast<RankData*>(api->xGetAuxdata(fts, 0));
  if (out != nullptr) return SQLITE_OK;
  auto data = std::make_unique<RankData>();
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) return rc;
  data->avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
  const int phrases = api->xPhraseCount(fts);
  data->idf.assign(static_cast<size_t>(phrases), 1.0);
  data->freq.assign(static_cast<size_t>(phrases), 0.0);
  for (int i = 0; phrases > 1 && i < phrases; ++i) {
    int64_t hits = 0;
    rc = api->xQueryPhrase(fts, i, &hits, &count_match);
    if (rc != SQLITE_OK) return rc;
    const double n = static_cast<double>(rows);
    const double h = static_cast<double>(hits);
    const double idf = std::log((n - h + 0.5) / (h + 0.5));
    data->idf[static_cast<size_t>(i)] = idf <= 0.0 ? 1e-6 : idf;
  }
  out = data.release();
  // On failure the delete callback has already freed it.
  return api->xSetAuxdata(fts, out, [](void* p) { delete static_cast<RankData*>(p); });
}

void search_rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int,
                 sqlite3_value**) {
  constexpr double k1 = 1.2;
  constexpr double b = 0.75;
  RankData* data = nullptr;
  int rc = rank_data(api, fts, data);
  int instances = 0;
  if (rc == SQLITE_OK) rc = api->xInstCount(fts, &instances);
  if (rc == SQLITE_OK) std::fill(data->freq.begin(), data->freq.end(), 0.0);
  for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
    int phrase = 0;
    int column = 0;
    int offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc == SQLITE_OK) data->freq[static_cast<size_t>(phrase)] += 1.0;
  }
  int row_tokens = 0;
  if (rc == SQLITE_OK) rc = api->xColumnSize(fts, -1, &row_tokens);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  const double d = static_cast<double>(row_tokens);
  double score = 0.0;
  for (size_t i = 0; i < data->idf.size(); ++i) {
    const double f = data->freq[i];
    score += data->idf[i] * ((f * (k1 + 1.0)) / (f + k1 * (1 - b + b * d / data->avgdl)));
  }
  sqlite3_result_double(ctx, -1.0 * score);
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
  bool cut = false;
  TRY(std::vector<std::string> ids, ranked_ids(*conn, table, match, issue_id, include_archived,
                                               issue_id ? -1 : kRankedMatches, cut));
  // Archived conversations may hold most of the newest matches: then all are ranked after all.
  if (cut && ids.size() < static_cast<size_t>(kFtsListLimit)) {
    TRY(ids, ranked_ids(*conn, table, match, issue_id, include_archived, -1, cut));
  }
  return ids;
}

StoreResult<void> register_search_rank(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    rc = sqlite3_step(stmt) == SQLITE_ROW ? SQLITE_OK : sqlite3_errcode(db);
  }
  sqlite3_finalize(stmt);
  if (rc == SQLITE_OK && api == nullptr) rc = SQLITE_ERROR;
  if (rc == SQLITE_OK)
    rc = api->xCreateFunction(api, "search_rank", nullptr, &search_rank, nullptr);
  if (rc != SQLITE_OK) return StoreError::sqlite(rc, sqlite3_errstr(rc));
  return {};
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
