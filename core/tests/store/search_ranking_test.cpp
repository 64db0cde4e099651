// The store's search ranks every match of a query: its lists must be those of FTS5's own
// `ORDER BY rank` over all matches with the filters in the same statement, however many matches
// a word has and wherever the best of them sits in the store.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "search/hybrid_merge.h"
#include "search/morpheme_index.h"
#include "store/search.h"
#include "support/store_files.h"
#include "support/temp_dir.h"

namespace zor_core::store {
namespace search_ranking_test {

// Every match ranked by FTS5's bm25, the issue and archive filters in the statement, cut at 50.
std::vector<std::string> ranked_by_fts5(Store& store, FtsTable table, std::string_view query,
                                        std::optional<std::string_view> issue, bool archived) {
  const std::string match = search::fts_match_expr(query);
  if (match.empty()) return {};
  const std::string sql = fmt::format(
      "SELECT s.source_id FROM {0} JOIN searchable s ON s.rowid = {0}.rowid WHERE {0} MATCH ?1 "
      "AND (?2 IS NULL OR EXISTS ( SELECT 1 FROM message_issues mi WHERE mi.message_id = "
      "s.source_id AND mi.issue_id = ?2 )) AND (?3 OR NOT EXISTS ( SELECT 1 FROM conversations c "
      "WHERE c.archived_at IS NOT NULL AND (c.id = s.source_id OR c.id = (SELECT conversation_id "
      "FROM messages WHERE id = s.source_id)) )) ORDER BY rank LIMIT 50",
      fts_table_name(table));
  auto rows = store.lock_connection()->query_rows(
      sql, [](Row& r) { return r.text(0); }, match, issue, archived);
  EXPECT_TRUE(rows) << rows.error().display();
  return rows.value_or(std::vector<std::string>{});
}

// What each index is asked for a query: the query itself, or its morphemes.
std::string index_query(FtsTable table, std::string_view query) {
  return table == FtsTable::kTrigram ? std::string(query) : search::morpheme_tokenize(query);
}

std::vector<std::string> listed(Store& store, FtsTable table, std::string_view query,
                                std::optional<std::string_view> issue, bool archived) {
  auto ids = fts_query(store, table, index_query(table, query), issue, archived);
  EXPECT_TRUE(ids) << ids.error().display();
  return ids.value_or(std::vector<std::string>{});
}

constexpr FtsTable kTables[] = {FtsTable::kTrigram, FtsTable::kLindera};

// The best match of a frequent word is its oldest: a short message holding just the words,
// followed by 1,600 longer messages holding them once each. Both indexes, and the fused search,
// must put it first.
TEST(SearchRanking, OldestExactMatchOfAFrequentWordRanksFirst) {
  zor_test::TempDir dir;
  Store store = zor_test::open_test_store(dir.path());
  {
    auto conn = store.lock_connection();
    ASSERT_TRUE(conn->execute_batch("BEGIN"));
    ASSERT_TRUE(index_searchable(*conn, kKindMessage, "東京タワーの予約", "tower"));
    ASSERT_TRUE(index_searchable(*conn, kKindMessage, "gamma", "gamma"));
    for (int i = 0; i < 1600; ++i) {
      const std::string n = std::to_string(i);
      ASSERT_TRUE(
          index_searchable(*conn, kKindMessage, "東京タワーの予約 about trip " + n, "tower-" + n));
      ASSERT_TRUE(
          index_searchable(*conn, kKindMessage, "gamma rays seen in run " + n, "gamma-" + n));
    }
    ASSERT_TRUE(conn->execute_batch("COMMIT"));
  }
  for (const auto& [query, best] : {std::pair{"東京タワーの予約", "tower"}, {"gamma", "gamma"}}) {
    SCOPED_TRACE(query);
    for (FtsTable table : kTables) {
      SCOPED_TRACE(fts_table_name(table));
      const auto want = ranked_by_fts5(store, table, index_query(table, query), {}, false);
      ASSERT_EQ(want.size(), 50u);
      EXPECT_EQ(want.front(), best);
      EXPECT_EQ(listed(store, table, query, {}, false), want);
    }
    auto hits = search_hybrid(store, SearchMode::kSemantic, query, std::nullopt, false);
    ASSERT_TRUE(hits) << hits.error().display();
    ASSERT_FALSE(hits->empty());
    EXPECT_EQ(hits->front().source_id, best);
  }
}

// Random Japanese and English chat in 40 conversations (some archived, some messages linked to
// issues), words drawn so that a few are in most messages and most in few: every list of both
// indexes, with and without each filter, is the one FTS5 ranks, before and after rows are
// deleted and added and another conversation is archived.
TEST(SearchRanking, EveryListIsTheOneFts5RanksOverAllMatches) {
  zor_test::TempDir dir;
  Store store = zor_test::open_test_store(dir.path());
  std::mt19937 rng(20251217);
  const std::vector<std::string> words = {"gamma",  "delta", "会議",   "資料", "tango",  "予約",
                                          "kilo",   "東京",  "lima",   "検索", "oscar",  "設定",
                                          "papa",   "報告",  "romeo",  "確認", "sierra", "変更",
                                          "victor", "分析",  "yankee", "承認", "zulu",   "品質"};
  std::vector<double> weights;
  for (size_t r = 0; r < words.size(); ++r) weights.push_back(1.0 / static_cast<double>(r + 1));
  std::discrete_distribution<size_t> word(weights.begin(), weights.end());
  const auto message_text = [&] {
    std::string text;
    const int count = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < count; ++i) {
      const std::string& w = words[word(rng)];
      const bool japanese = static_cast<unsigned char>(w[0]) >= 0x80;
      text += w;
      text += japanese ? (rng() % 2 ? "の" : "を") : " ";
    }
    return text;
  };
  int next_message = 0;
  const auto add_messages = [&](int count) {
    auto conn = store.lock_connection();
    ASSERT_TRUE(conn->execute_batch("BEGIN"));
    for (int i = 0; i < count; ++i) {
      const std::string id = "m" + std::to_string(next_message++);
      const std::string conv = "c" + std::to_string(rng() % 40);
      const std::string text = message_text();
      ASSERT_TRUE(conn->execute(
          "INSERT INTO messages(id, conversation_id, author, text, created_at) VALUES "
          "(?1, ?2, 'user', ?3, '2025-01-01T00:00:00Z')",
          id, conv, text));
      ASSERT_TRUE(index_searchable(*conn, kKindMessage, text, id));
      if (rng() % 10 == 0) {
        ASSERT_TRUE(conn->execute(
            "INSERT INTO message_issues(message_id, issue_id, linked_by) VALUES (?1, ?2, 'hook')",
            id, std::string_view(rng() % 2 ? "i1" : "i2")));
      }
    }
    ASSERT_TRUE(conn->execute_batch("COMMIT"));
  };
  {
    auto conn = store.lock_connection();
    for (int c = 0; c < 40; ++c) {
      const std::string id = "c" + std::to_string(c);
      const std::string title = message_text();
      ASSERT_TRUE(conn->execute(
          "INSERT INTO conversations(id, title, created_at, updated_at, archived_at) VALUES "
          "(?1, ?2, '1', '1', ?3)",
          id, title, c % 7 == 0 ? std::optional<std::string>("2") : std::nullopt));
      ASSERT_TRUE(index_searchable(*conn, kKindConversation, title, id));
    }
    ASSERT_TRUE(conn->execute_batch(
        "INSERT INTO issues(id, title, created_at, updated_at) VALUES ('i1', '会議の資料', '1', "
        "'1'), ('i2', 'gamma delta', '1', '1');"));
    ASSERT_TRUE(index_searchable(*conn, kKindIssue, "会議の資料\ngamma", "i1"));
    ASSERT_TRUE(index_searchable(*conn, kKindIssue, "gamma delta\n確認", "i2"));
  }
  add_messages(3500);

  std::vector<std::string> queries = {"gamma delta yankee", "会議の資料", "東京 zulu", "会議を"};
  for (const std::string& w : words) queries.push_back(w);
  for (size_t i = 0; i < 12; ++i) {
    queries.push_back(words[i % 4] + " " + words[words.size() - 1 - i]);
  }
  const std::optional<std::string_view> issues[] = {std::nullopt, "i1"};
  int compared = 0;
  int many = 0;  // comparisons of a query with more matches than any list holds many times over
  const auto compare_all = [&](const char* pass) {
    SCOPED_TRACE(pass);
    for (const std::string& query : queries) {
      for (FtsTable table : kTables) {
        const std::string match = search::fts_match_expr(index_query(table, query));
        const int64_t matches =
            zor_test::query_int(store, fmt::format("SELECT count(*) FROM {0} WHERE {0} MATCH '{1}'",
                                                   fts_table_name(table), match));
        for (const auto issue : issues) {
          for (bool archived : {false, true}) {
            SCOPED_TRACE(fmt::format("{} on {} ({} matches), issue {}, archived {}", query,
                                     fts_table_name(table), matches, issue.value_or("none"),
                                     archived));
            EXPECT_EQ(listed(store, table, query, issue, archived),
                      ranked_by_fts5(store, table, index_query(table, query), issue, archived));
            ++compared;
            if (matches > 1500) ++many;
          }
        }
      }
    }
  };
  compare_all("as filled");
  {
    auto conn = store.lock_connection();
    ASSERT_TRUE(
        conn->execute_batch("DELETE FROM searchable WHERE kind = 'message' AND rowid % 9 = 4;"
                            "UPDATE conversations SET archived_at = '3' WHERE id = 'c3';"));
  }
  add_messages(400);
  compare_all("after deletes, inserts and an archive");
  EXPECT_GT(many, 40) << "of " << compared;
}

}  // namespace search_ranking_test
}  // namespace zor_core::store
