#include "store/search.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "search/hybrid_merge.h"
#include "search/morpheme_index.h"
#include "util/heap.h"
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

// A query pairing a rare word with a frequent one on the trigram index: FTS5's AND seeks through
// the frequent word's trigrams for each match of the rare one (about 20 us a row at a million
// messages). When one phrase has at most kRarePhraseMatches matches and another kFrequentRatio
// times as many, only the rarest phrase is matched and the others are looked for in each of its
// rows, their text tokenized as the index tokenized it (search_rank_within, about 8 us a row),
// with the same scores and order. The morpheme index's phrases are single words whose AND is
// cheaper than that.
constexpr int64_t kRarePhraseMatches = 1000;
constexpr int64_t kFrequentRatio = 8;

// Every match of a query is scored, as FTS5's `ORDER BY rank` does, but the scores are kept
// in memory and only the best are sorted and filtered: the filters run on the few rows
// the list needs, not on every match, and the sort is a selection of the best, not of all.
// {0} is the table name, from fts_table_name only. ?2 is the phrases' hit counts for
// search_rank (phrase_hits), empty when it counts them itself.
constexpr std::string_view kFtsCandidatesTemplate =
    "SELECT rowid, search_rank({0}, ?2) FROM {0} WHERE {0} MATCH ?1";
// With an issue (?3) the link is checked in the same statement: an issue links few messages,
// and most matches are dropped there.
constexpr std::string_view kFtsIssueCandidatesTemplate =
    "SELECT {0}.rowid, search_rank({0}, ?2) FROM {0} JOIN searchable s ON s.rowid = {0}.rowid "
    "WHERE {0} MATCH ?1 AND EXISTS ( SELECT 1 FROM message_issues mi WHERE mi.message_id = "
    "s.source_id AND mi.issue_id = ?3 )";

// On the trigram index, whose text is searchable's own. ?1 the rarest phrase, ?2 every phrase's
// hit count, ?3 the rarest phrase's place among them, ?4 every phrase's text, one space between
// them. The score is NULL for a row without all the phrases.
constexpr std::string_view kTrigramWithinRare =
    "SELECT searchable_fts_trigram.rowid, search_rank_within(searchable_fts_trigram, ?2, ?3, ?4, "
    "s.text) FROM searchable_fts_trigram JOIN searchable s ON s.rowid = "
    "searchable_fts_trigram.rowid WHERE searchable_fts_trigram MATCH ?1";

// bm25 weighs each phrase of a query by its matches in the whole index: for a frequent word, all
// of them read, most of a search's time. The counts are kept per connection in its temporary
// database and brought up to date by counting only the search rows added since: rowids only grow
// while no row goes, so a deleted or changed search row clears them all (temporary triggers
// fire for every statement on this connection, raw SQL included), and so does a commit by
// another connection (data_version).
constexpr std::string_view kPhraseHitsSchema =
    "CREATE TEMP TABLE IF NOT EXISTS phrase_hits(fts TEXT NOT NULL, phrase TEXT NOT NULL, hits "
    "INTEGER NOT NULL, max_rowid INTEGER NOT NULL, PRIMARY KEY(fts, phrase));"
    "CREATE TEMP TABLE IF NOT EXISTS phrase_hits_version(data_version INTEGER NOT NULL);"
    "CREATE TEMP TRIGGER IF NOT EXISTS phrase_hits_ad AFTER DELETE ON main.searchable BEGIN "
    "DELETE FROM phrase_hits; END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS phrase_hits_au AFTER UPDATE ON main.searchable BEGIN "
    "DELETE FROM phrase_hits; END;";
constexpr std::string_view kDataVersion = "PRAGMA data_version";
constexpr std::string_view kKeptDataVersion = "SELECT data_version FROM phrase_hits_version";
constexpr std::string_view kForgetPhraseHits =
    "DELETE FROM phrase_hits; DELETE FROM phrase_hits_version;";
constexpr std::string_view kKeepDataVersion =
    "INSERT INTO phrase_hits_version(data_version) VALUES (?1)";
constexpr std::string_view kNewestSearchRow = "SELECT coalesce(max(rowid), 0) FROM searchable";
constexpr std::string_view kKeptPhraseHits =
    "SELECT hits, max_rowid FROM phrase_hits WHERE fts = ?1 AND phrase = ?2";
constexpr std::string_view kKeepPhraseHits =
    "INSERT OR REPLACE INTO phrase_hits(fts, phrase, hits, max_rowid) VALUES (?1, ?2, ?3, ?4)";
// {0} is the table name. ?1 one phrase, ?2 the newest row already counted (0: none).
constexpr std::string_view kPhraseHitsTemplate =
    "SELECT count(*) FROM {0} WHERE {0} MATCH ?1 AND rowid > ?2";
// The filters of a batch of candidates, one statement for all: ?1 their search rows as a JSON
// array, ?2 the issue they must be linked to, ?3 whether archived conversations and their
// messages count. The rows kept come in any order.
constexpr std::string_view kCandidateFilter =
    "SELECT s.rowid, s.source_id FROM searchable s WHERE s.rowid IN (SELECT value FROM "
    "json_each(?1)) AND (?2 IS NULL OR EXISTS ( SELECT "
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

// The hits' rows, one statement for all fused ids (?1, a JSON array): each id's row is its first
// on the index of source_id, the lowest rowid, as a lookup of the one id with LIMIT 1 finds it.
constexpr std::string_view kHitLookups =
    "SELECT rowid, source_id, kind, text FROM searchable WHERE source_id IN (SELECT value FROM "
    "json_each(?1))";

const std::string& candidates_sql(FtsTable table, bool with_issue) {
  static const std::array<std::string, 4> sql = {
      fmt::format(fmt::runtime(kFtsCandidatesTemplate), fts_table_name(FtsTable::kTrigram)),
      fmt::format(fmt::runtime(kFtsCandidatesTemplate), fts_table_name(FtsTable::kLindera)),
      fmt::format(fmt::runtime(kFtsIssueCandidatesTemplate), fts_table_name(FtsTable::kTrigram)),
      fmt::format(fmt::runtime(kFtsIssueCandidatesTemplate), fts_table_name(FtsTable::kLindera)),
  };
  return sql[(with_issue ? 2 : 0) + (table == FtsTable::kTrigram ? 0 : 1)];
}

const std::string& phrase_hits_sql(FtsTable table) {
  static const std::array<std::string, 2> sql = {
      fmt::format(fmt::runtime(kPhraseHitsTemplate), fts_table_name(FtsTable::kTrigram)),
      fmt::format(fmt::runtime(kPhraseHitsTemplate), fts_table_name(FtsTable::kLindera)),
  };
  return sql[table == FtsTable::kTrigram ? 0 : 1];
}

// The quoted phrases of a match expression (fts_match_expr: phrases separated by one space, a
// quote inside a phrase doubled).
std::vector<std::string_view> match_phrases(std::string_view match) {
  std::vector<std::string_view> phrases;
  size_t start = 0;
  while (start < match.size()) {
    size_t end = start + 1;
    while (end < match.size()) {
      if (match[end] == '"' && end + 1 < match.size() && match[end + 1] == '"') {
        end += 2;
      } else if (match[end] == '"') {
        break;
      } else {
        ++end;
      }
    }
    phrases.push_back(match.substr(start, end + 1 - start));
    start = end + 2;  // the closing quote and the space
  }
  return phrases;
}

// The text of a quoted phrase as FTS5 reads it: no outer quotes, a doubled quote single.
std::string phrase_text(std::string_view quoted) {
  std::string out;
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    out.push_back(quoted[i]);
    if (quoted[i] == '"') ++i;
  }
  return out;
}

struct PhraseHits {
  std::vector<std::string_view> phrases;  // quoted, as in the match expression
  std::vector<int64_t> hits;              // each phrase's matches in the whole index
  std::string text;                       // the same as search_rank reads them ("n1 n2 ...")
};

// The hit counts of each phrase of a query over the whole index; none for a query of one
// phrase, which needs none.
StoreResult<PhraseHits> phrase_hits(Connection& conn, FtsTable table, std::string_view match) {
  PhraseHits out;
  out.phrases = match_phrases(match);
  if (out.phrases.size() < 2) return out;
  TRY_VOID(conn.execute_batch(kPhraseHitsSchema));
  const auto int64_at = [](int column) { return [column](Row& r) { return r.int64(column); }; };
  TRY(int64_t version, conn.query_one(kDataVersion, int64_at(0)));
  TRY(std::optional<int64_t> kept, conn.query_optional(kKeptDataVersion, int64_at(0)));
  if (kept != version) {
    TRY_VOID(conn.execute_batch(kForgetPhraseHits));
    TRY_VOID(conn.execute(kKeepDataVersion, version));
  }
  TRY(int64_t newest, conn.query_one(kNewestSearchRow, int64_at(0)));
  const std::string_view fts = fts_table_name(table);
  for (std::string_view phrase : out.phrases) {
    struct Kept {
      int64_t hits;
      int64_t max_rowid;
    };
    TRY(std::optional<Kept> entry, conn.query_optional(
                                       kKeptPhraseHits,
                                       [](Row& r) {
                                         return Kept{r.int64(0), r.int64(1)};
                                       },
                                       fts, phrase));
    Kept now = entry.value_or(Kept{0, 0});
    if (!entry || now.max_rowid < newest) {
      TRY(int64_t more, conn.query_one(phrase_hits_sql(table), int64_at(0), phrase, now.max_rowid));
      now = Kept{now.hits + more, newest};
      TRY_VOID(conn.execute(kKeepPhraseHits, fts, phrase, now.hits, now.max_rowid));
    }
    if (!out.text.empty()) out.text += ' ';
    out.text += std::to_string(now.hits);
    out.hits.push_back(now.hits);
  }
  return out;
}

// The phrase to match alone (search_rank_within), if one is rare and another frequent. A phrase
// of no hits may be one the tokenizer makes no token of, which FTS5's AND leaves out, so such a
// query keeps the AND.
std::optional<size_t> rare_phrase(const PhraseHits& counts) {
  if (counts.hits.size() < 2) return std::nullopt;
  const auto [rarest, most] = std::minmax_element(counts.hits.begin(), counts.hits.end());
  if (*rarest == 0 || *rarest > kRarePhraseMatches || *most / kFrequentRatio < *rarest) {
    return std::nullopt;
  }
  return static_cast<size_t>(rarest - counts.hits.begin());
}

struct Candidate {
  int64_t rowid;
  double score;  // bm25: lower is better
};

// FTS5's order of rank: the better score first, equal scores in rowid order (its sorter keeps
// the order in which the matches came, rowid order).
bool ranks_before(const Candidate& a, const Candidate& b) {
  return a.score < b.score || (a.score == b.score && a.rowid < b.rowid);
}

// On the trigram index: every match of every phrase with its score, found among the matches of
// the rare one.
StoreResult<std::vector<Candidate>> rare_phrase_candidates(Connection& conn,
                                                           const PhraseHits& counts, size_t rare) {
  std::string texts;
  for (std::string_view phrase : counts.phrases) {
    if (!texts.empty()) texts += ' ';
    texts += phrase_text(phrase);
  }
  TRY(Statement stmt, conn.prepare(kTrigramWithinRare));
  TRY_VOID(stmt.bind_all(counts.phrases[rare], counts.text, static_cast<int64_t>(rare), texts));
  std::vector<Candidate> candidates;
  while (true) {
    TRY(bool more, stmt.step());
    if (!more) break;
    Row row = stmt.row();
    if (row.is_null(1)) continue;
    Candidate candidate{row.int64(0), row.real(1)};
    if (row.failed()) return *row.error();
    candidates.push_back(candidate);
  }
  return candidates;
}

// Up to kFtsListLimit source ids of every match, best first, of those the filters keep.
StoreResult<std::vector<std::string>> ranked_ids(Connection& conn, FtsTable table,
                                                 const std::string& match,
                                                 std::optional<std::string_view> issue_id,
                                                 bool include_archived) {
  const auto read = [](Row& r) { return Candidate{r.int64(0), r.real(1)}; };
  TRY(const PhraseHits counts, phrase_hits(conn, table, match));
  std::vector<Candidate> candidates;
  const std::optional<size_t> rare =
      issue_id || table != FtsTable::kTrigram ? std::nullopt : rare_phrase(counts);
  if (rare) {
    TRY(candidates, rare_phrase_candidates(conn, counts, *rare));
  } else if (issue_id) {
    TRY(candidates,
        conn.query_rows(candidates_sql(table, true), read, match, counts.text, *issue_id));
  } else {
    TRY(candidates, conn.query_rows(candidates_sql(table, false), read, match, counts.text));
  }
  // The best are sorted a batch at a time, each batch as large as the list still needs and then
  // twice the last, until the filters have kept a full list.
  std::vector<std::string> ids;
  size_t sorted = 0;
  size_t batch = kFtsListLimit;
  while (ids.size() < static_cast<size_t>(kFtsListLimit) && sorted < candidates.size()) {
    const auto first = candidates.begin() + static_cast<ptrdiff_t>(sorted);
    const auto last =
        candidates.begin() + static_cast<ptrdiff_t>(std::min(candidates.size(), sorted + batch));
    std::nth_element(first, last - 1, candidates.end(), ranks_before);
    std::sort(first, last, ranks_before);
    std::string rowids = "[";
    for (auto it = first; it != last; ++it) {
      if (it != first) rowids += ',';
      rowids += std::to_string(it->rowid);
    }
    rowids += ']';
    struct Kept {
      int64_t rowid;
      std::string source_id;
    };
    TRY(std::vector<Kept> kept, conn.query_rows(
                                    kCandidateFilter,
                                    [](Row& r) {
                                      return Kept{r.int64(0), r.text(1)};
                                    },
                                    rowids, issue_id, include_archived));
    std::sort(kept.begin(), kept.end(),
              [](const Kept& a, const Kept& b) { return a.rowid < b.rowid; });
    for (auto it = first; it != last && ids.size() < static_cast<size_t>(kFtsListLimit); ++it) {
      const auto found =
          std::lower_bound(kept.begin(), kept.end(), it->rowid,
                           [](const Kept& k, int64_t rowid) { return k.rowid < rowid; });
      if (found != kept.end() && found->rowid == it->rowid) {
        ids.push_back(std::move(found->source_id));
      }
    }
    sorted += static_cast<size_t>(last - first);
    batch *= 2;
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

constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

double phrase_idf(sqlite3_int64 rows, int64_t hits) {
  const double n = static_cast<double>(rows);
  const double h = static_cast<double>(hits);
  const double idf = std::log((n - h + 0.5) / (h + 0.5));
  return idf <= 0.0 ? 1e-6 : idf;
}

// The score of a row of row_tokens tokens holding each phrase data.freq times.
double row_score(const RankData& data, int row_tokens) {
  const double d = static_cast<double>(row_tokens);
  double score = 0.0;
  for (size_t i = 0; i < data.idf.size(); ++i) {
    const double f = data.freq[i];
    score += data.idf[i] * ((f * (kK1 + 1.0)) / (f + kK1 * (1 - kB + kB * d / data.avgdl)));
  }
  return -1.0 * score;
}

int count_match(const Fts5ExtensionApi*, Fts5Context*, void* hits) {
  ++*static_cast<int64_t*>(hits);
  return SQLITE_OK;
}

// The hit counts given as "n1 n2 ...", one per phrase, or nothing when they do not fit.
std::optional<std::vector<int64_t>> given_hits(sqlite3_value* value, int phrases) {
  if (value == nullptr || sqlite3_value_type(value) != SQLITE_TEXT) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(sqlite3_value_text(value)),
                              static_cast<size_t>(sqlite3_value_bytes(value)));
  std::vector<int64_t> hits;
  for (size_t pos = 0; pos < text.size();) {
    const size_t end = std::min(text.find(' ', pos), text.size());
    int64_t n = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + end, n);
    if (ec != std::errc() || ptr != text.data() + end) return std::nullopt;
    hits.push_back(n);
    pos = end + 1;
  }
  if (hits.size() != static_cast<size_t>(phrases)) return std::nullopt;
  return hits;
}

int rank_data(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_value* given, RankData*& out) {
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
  const auto known = phrases > 1 ? given_hits(given, phrases) : std::nullopt;
  for (int i = 0; phrases > 1 && i < phrases; ++i) {
    int64_t hits = 0;
    if (known) {
      hits = (*known)[static_cast<size_t>(i)];
    } else {
      rc = api->xQueryPhrase(fts, i, &hits, &count_match);
      if (rc != SQLITE_OK) return rc;
    }
    data->idf[static_cast<size_t>(i)] = phrase_idf(rows, hits);
  }
  out = data.release();
  // On failure the delete callback has already freed it.
  return api->xSetAuxdata(fts, out, [](void* p) { delete static_cast<RankData*>(p); });
}

// search_rank(table[, hits]): hits the phrases' counts over the whole index (phrase_hits), else
// counted here.
void search_rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                 sqlite3_value** argv) {
  RankData* data = nullptr;
  int rc = rank_data(api, fts, argc > 0 ? argv[0] : nullptr, data);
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
  sqlite3_result_double(ctx, row_score(*data, row_tokens));
}

// FTS5 cuts longer tokens to this many bytes, in documents and queries alike.
constexpr size_t kMaxTokenBytes = 32768;

// Tokens in their order; the index's tokenizers (trigram, unicode61) make no colocated ones.
int collect_token(void* out, int flags, const char* token, int bytes, int, int) {
  if ((flags & FTS5_TOKEN_COLOCATED) == 0) {
    static_cast<std::vector<std::string>*>(out)->emplace_back(
        token, std::min(static_cast<size_t>(bytes), kMaxTokenBytes));
  }
  return SQLITE_OK;
}

int tokenize(const Fts5ExtensionApi* api, Fts5Context* fts, std::string_view text,
             std::vector<std::string>& tokens) {
  tokens.clear();
  return api->xTokenize(fts, text.data(), static_cast<int>(text.size()), &tokens, &collect_token);
}

// How often the phrase's tokens stand one after another among the row's: FTS5 counts every
// position a phrase starts at, overlapping ones too.
int phrase_count(const std::vector<std::string>& row, const std::vector<std::string>& phrase) {
  if (phrase.empty() || row.size() < phrase.size()) return 0;
  int count = 0;
  for (size_t start = 0; start + phrase.size() <= row.size(); ++start) {
    if (std::equal(phrase.begin(), phrase.end(), row.begin() + static_cast<ptrdiff_t>(start))) {
      ++count;
    }
  }
  return count;
}

struct WithinData {
  RankData rank;                                  // every phrase of the query
  size_t matched = 0;                             // the phrase the MATCH holds
  std::vector<std::vector<std::string>> phrases;  // every phrase's tokens
  std::vector<std::string> row;                   // the current row's tokens
};

int within_data(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_value** argv,
                WithinData*& out) {
  out = static_cast<WithinData*>(api->xGetAuxdata(fts, 0));
  if (out != nullptr) return SQLITE_OK;
  auto data = std::make_unique<WithinData>();
  const auto text_of = [](sqlite3_value* value) {
    return std::string_view(reinterpret_cast<const char*>(sqlite3_value_text(value)),
                            static_cast<size_t>(sqlite3_value_bytes(value)));
  };
  const std::string_view texts = text_of(argv[2]);
  for (size_t pos = 0; pos <= texts.size();) {
    const size_t end = std::min(texts.find(' ', pos), texts.size());
    data->phrases.emplace_back();
    const int rc = tokenize(api, fts, texts.substr(pos, end - pos), data->phrases.back());
    if (rc != SQLITE_OK) return rc;
    pos = end + 1;
  }
  const int phrases = static_cast<int>(data->phrases.size());
  const sqlite3_int64 matched = sqlite3_value_int64(argv[1]);
  const auto hits = given_hits(argv[0], phrases);
  if (!hits || matched < 0 || matched >= phrases || api->xPhraseCount(fts) != 1) {
    return SQLITE_MISMATCH;
  }
  data->matched = static_cast<size_t>(matched);
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) return rc;
  data->rank.avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
  data->rank.freq.assign(static_cast<size_t>(phrases), 0.0);
  for (int64_t h : *hits) data->rank.idf.push_back(phrase_idf(rows, h));
  out = data.release();
  return api->xSetAuxdata(fts, out, [](void* p) { delete static_cast<WithinData*>(p); });
}

// search_rank_within(table, hits, matched, texts, row_text): search_rank's score of a query of
// several phrases whose MATCH holds only phrase `matched`; the others are counted in row_text,
// the text the row was indexed from. NULL when one of them is not in the row.
void search_rank_within(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx,
                        int argc, sqlite3_value** argv) {
  if (argc != 4) {
    sqlite3_result_error_code(ctx, SQLITE_MISUSE);
    return;
  }
  WithinData* data = nullptr;
  int rc = within_data(api, fts, argv, data);
  int instances = 0;
  if (rc == SQLITE_OK) rc = api->xInstCount(fts, &instances);
  const std::string_view row_text(reinterpret_cast<const char*>(sqlite3_value_text(argv[3])),
                                  static_cast<size_t>(sqlite3_value_bytes(argv[3])));
  if (rc == SQLITE_OK) rc = tokenize(api, fts, row_text, data->row);
  bool all = true;
  for (size_t i = 0; rc == SQLITE_OK && i < data->phrases.size(); ++i) {
    const double f = i == data->matched
                         ? static_cast<double>(instances)
                         : static_cast<double>(phrase_count(data->row, data->phrases[i]));
    data->rank.freq[i] = f;
    all = all && f > 0.0;
  }
  int row_tokens = 0;
  if (rc == SQLITE_OK) rc = api->xColumnSize(fts, -1, &row_tokens);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  if (!all) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_double(ctx, row_score(data->rank, row_tokens));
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

  if (fused.empty()) return std::vector<SearchHit>();
  nlohmann::json ids = nlohmann::json::array();
  for (const auto& entry : fused) ids.push_back(entry.id);
  struct Found {
    int64_t rowid;
    SearchHit hit;
  };
  std::vector<Found> found;
  {
    auto conn = store.lock_connection();
    TRY(found, conn->query_rows(
                   kHitLookups,
                   [](Row& r) {
                     return Found{r.int64(0), SearchHit{r.text(1), r.text(2), r.text(3)}};
                   },
                   ids.dump()));
  }
  std::unordered_map<std::string_view, const Found*> first;
  for (const Found& f : found) {
    auto [at, added] = first.try_emplace(f.hit.source_id, &f);
    if (!added && f.rowid < at->second->rowid) at->second = &f;
  }
  std::vector<SearchHit> hits;
  hits.reserve(fused.size());
  for (const auto& entry : fused) {
    const auto at = first.find(entry.id);
    if (at == first.end()) return StoreError::sqlite(SQLITE_DONE, std::string(kNoRowsText));
    hits.push_back(at->second->hit);
  }
  return hits;
}

// The tokenizer's lattice and FTS5's pending terms of a long text (a 1 MiB Japanese answer:
// two arenas of about 63 MiB) are freed once its rows are in, but stay in the arenas of the
// thread that wrote them unless given back.
constexpr std::size_t kGiveBackAfterBytes = std::size_t{64} << 10;

void give_back_after_indexing(std::size_t indexed_bytes) {
  if (indexed_bytes >= kGiveBackAfterBytes) heap::release_free();
}

}  // namespace

std::string_view fts_table_name(FtsTable table) {
  return table == FtsTable::kTrigram ? "searchable_fts_trigram" : "searchable_fts_lindera";
}

StoreResult<void> index_searchable(Connection& conn, std::string_view kind, std::string_view text,
                                   std::string_view source_id) {
  const std::string tokens = search::morpheme_tokenize(text);
  const std::string id = new_ulid();
  TRY_VOID(conn.execute(kInsertSearchable, id, kind, text, tokens, source_id));
  return {};
}

StoreResult<void> write_pending_search_rows(Store& store) {
  std::size_t indexed = 0;
  StoreResult<void> written = store.pending_search_rows().write_all(
      [&store, &indexed](const PendingSearchRows::Entry& entry) -> StoreResult<void> {
        const std::string tokens = search::morpheme_tokenize(entry.text);
        const std::string id = new_ulid();
        auto conn = store.lock_connection();
        TRY_VOID(conn->execute(kInsertPendingSearchable, id, entry.kind, entry.text, tokens,
                               entry.source_id));
        indexed += entry.text.size();
        return StoreResult<void>{};
      });
  give_back_after_indexing(indexed);
  return written;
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
  std::size_t indexed = 0;
  for (const Unindexed& message : messages) {
    TRY_VOID(index_searchable(conn, kKindMessage, message.text, message.id));
    indexed += message.text.size();
  }
  TRY_VOID(tx.commit());
  give_back_after_indexing(indexed);
  return static_cast<int64_t>(messages.size());
}

StoreResult<void> unindex_searchable(Connection& conn, std::string_view kind,
                                     std::string_view source_id) {
  TRY_VOID(conn.execute(kDeleteSearchable, kind, source_id));
  return {};
}

StoreResult<void> unindex_conversation_messages(Connection& conn,
                                                std::string_view conversation_id) {
  TRY_VOID(conn.execute(kDeleteConversationMessages, conversation_id));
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
  // One read transaction for the statements of one list: each statement on its own would take
  // and drop the file's read lock and check the log again.
  TRY(Transaction tx, Transaction::begin(*conn));
  TRY(std::vector<std::string> ids, ranked_ids(*conn, table, match, issue_id, include_archived));
  TRY_VOID(tx.commit());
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
  if (rc == SQLITE_OK)
    rc = api->xCreateFunction(api, "search_rank_within", nullptr, &search_rank_within, nullptr);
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
