// Search rows and the store's search.
//
// Every searchable text lives in the table searchable (kind "message", "conversation" or
// "issue", the text, its morpheme token text, the source's id); triggers keep the trigram and
// the morpheme FTS5 indexes in step with it. The row operations run on a connection the caller
// has locked, inside the caller's transaction where it has one, and take no lock themselves.
// The queries take the store lock for each of their database steps and tokenize outside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "store/error.h"
#include "store/search_mode.h"

namespace zor_core::store {

inline constexpr std::string_view kKindMessage = "message";
inline constexpr std::string_view kKindConversation = "conversation";
inline constexpr std::string_view kKindIssue = "issue";

// The most rows one index query yields.
inline constexpr int kFtsListLimit = 50;

struct SearchHit {
  std::string source_id;
  std::string kind;
  std::string text;
  bool operator==(const SearchHit&) const = default;
};

// The two full-text indexes. A closed set: a table name never comes from outside text.
enum class FtsTable { kTrigram, kLindera };
std::string_view fts_table_name(FtsTable table);  // "searchable_fts_trigram", ...

// Adds a search row (a new ULID id, the text as given, its token text). Never removes an older
// row of the same source: a caller replacing a row removes it first.
StoreResult<void> index_searchable(Connection& conn, std::string_view kind, std::string_view text,
                                   std::string_view source_id);
// Writes the search rows put off by add_message_index_later (db.h's PendingSearchRows): when it
// returns, every row queued before the call is in the indexes, also those another thread was
// writing. Tokenizes outside the store lock and takes it once per row; a row whose message has
// gone is dropped. fts_query (so every search), the conversation deletion and the archive move
// run it first; the quit path runs it after the session threads have stopped so that no row is
// lost. The first failure is returned and the rows from it on stay queued.
StoreResult<void> write_pending_search_rows(Store& store);
// Gives a search row to every message stored after the newest message that has one (their rows
// were put off and the process ended before writing them); run by the store's open. Returns how
// many it wrote. Costs one step per message without a row, plus one.
StoreResult<int64_t> index_unindexed_messages(Connection& conn);
// Removes the source's rows of that kind; removing nothing is no error.
StoreResult<void> unindex_searchable(Connection& conn, std::string_view kind,
                                     std::string_view source_id);
// Removes the "message" rows of the conversation's messages; run before the messages go.
StoreResult<void> unindex_conversation_messages(Connection& conn, std::string_view conversation_id);

// Adds the rank functions the index queries use to a new connection: bm25's order without the
// cost of a one-phrase query's document count, and the same score for a query whose rarest
// phrase is matched alone and the others looked for in the row's text.
StoreResult<void> register_search_rank(sqlite3* db);

// Up to 50 source ids of one index in rank order: every match ranked by bm25 as FTS5's
// `ORDER BY rank` ranks it, equal scores in rowid order, the best 50 the filters keep. A blank
// query gives nothing without locking; any other writes the pending search rows first.
// issue_id keeps only messages linked to that issue; without include_archived, rows of archived
// conversations and their messages are dropped (issue rows never are).
StoreResult<std::vector<std::string>> fts_query(Store& store, FtsTable table,
                                                std::string_view query,
                                                std::optional<std::string_view> issue_id,
                                                bool include_archived);

// Linked: messages linked to an issue (to issue_id when given) whose text contains the query
// as a LIKE pattern, oldest first. Exact: kUnsupportedSearchMode. Semantic: the trigram list
// (queries of three characters or more) and the morpheme list fused by rank, best first, at
// most 100 hits; a blank query gives nothing.
StoreResult<std::vector<SearchHit>> search_hybrid(Store& store, SearchMode mode,
                                                  std::string_view query,
                                                  std::optional<std::string_view> issue_id,
                                                  bool include_archived);

}  // namespace zor_core::store
