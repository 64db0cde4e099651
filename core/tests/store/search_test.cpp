#include "store/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "search/hybrid_merge.h"
#include "search/morpheme_index.h"
#include "store/conversations.h"
#include "store/messages.h"
#include "support/store_files.h"
#include "support/temp_dir.h"

namespace zor_core::store {
namespace search_test {

using search::FusedId;
using search::morpheme_tokenize;

TEST(LinderaTokenize, SplitsIntoMorphemesJoinedBySingleSpaces) {
  const std::pair<std::string, std::string> cases[] = {
      {"私は学生です", "私 は 学生 です"},
      {"大学生です", "大学生 です"},
      {"はい、そうです。", "はい 、 そう です 。"},
      {"  hello   world\n\tagain ", "hello world again"},
      {"東京\u3000タワー", "東京 タワー"},
      {"", ""},
      {" \u3000\n", ""},
  };
  for (const auto& [input, want] : cases) {
    EXPECT_EQ(morpheme_tokenize(input), want) << input;
  }
}

TEST(LinderaTokenize, LongTextSplitsAsItsSentencesDo) {
  // Over the size the thread's kept lattice parses (a lattice of its own then).
  const std::string sentence = "私は学生です。 hello world\n";
  std::string text;
  std::string want;
  while (text.size() <= 200 * 1024) {
    text += sentence;
    want += want.empty() ? "" : " ";
    want += "私 は 学生 です 。 hello world";
  }
  EXPECT_EQ(morpheme_tokenize(text), want);
  EXPECT_EQ(morpheme_tokenize(sentence), "私 は 学生 です 。 hello world");
}

TEST(FtsMatchExpr, EveryWordIsOneQuotedPhrase) {
  const std::pair<std::string, std::string> cases[] = {
      {"学生 です", R"("学生" "です")"},
      {"\u3000 a\t\nb\u3000", R"("a" "b")"},
      {R"(say "hi")", R"("say" """hi""")"},
      {"a OR b NOT c*", R"("a" "OR" "b" "NOT" "c*")"},
      {"title:x (y) ^z", R"x("title:x" "(y)" "^z")x"},
      {"", ""},
      {" \u3000 ", ""},
  };
  for (const auto& [input, want] : cases) {
    EXPECT_EQ(search::fts_match_expr(input), want) << input;
  }
}

TEST(RrfMerge, SumsReciprocalRanksBestFirst) {
  const std::vector<std::vector<std::string>> lists = {{"A", "B"}, {"B", "C"}};
  const auto fused = search::rrf_merge(lists, 60.0);
  ASSERT_EQ(fused.size(), 3u);
  EXPECT_EQ(fused[0], (FusedId{"B", 1.0 / 62 + 1.0 / 61}));
  EXPECT_EQ(fused[1], (FusedId{"A", 1.0 / 61}));
  EXPECT_EQ(fused[2], (FusedId{"C", 1.0 / 62}));

  const std::vector<std::vector<std::string>> repeated = {{"X", "X"}};
  EXPECT_EQ(search::rrf_merge(repeated, 60.0), (std::vector<FusedId>{{"X", 1.0 / 61 + 1.0 / 62}}));
  EXPECT_TRUE(search::rrf_merge(std::vector<std::vector<std::string>>{}, 60.0).empty());
}

// A small store: an open conversation with four messages and a title, an archived one with a
// message and a title, and one issue linked to two messages.
class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = store_.lock_connection();
    ASSERT_TRUE(conn->execute_batch(
        "INSERT INTO conversations(id, title, created_at, updated_at) VALUES "
        "('c1', '週次レポート', '1', '1');"
        "INSERT INTO conversations(id, title, created_at, updated_at, archived_at) VALUES "
        "('c2', '学生 archived title', '1', '1', '2');"
        "INSERT INTO messages(id, conversation_id, author, text, created_at) VALUES "
        "('m1', 'c1', 'user', '私は学生です', '2025-01-01T00:00:01Z'),"
        "('m2', 'c1', 'assistant', 'apple OR banana NOT cherry', '2025-01-01T00:00:02Z'),"
        "('m3', 'c1', 'user', 'say \"hello\" twice', '2025-01-01T00:00:03Z'),"
        "('m5', 'c1', 'user', '大学生の話', '2025-01-01T00:00:04Z'),"
        "('m4', 'c2', 'user', '学生 archived message', '2025-01-01T00:00:00Z');"
        "INSERT INTO issues(id, title, created_at, updated_at) VALUES ('i1', '学生課', '1', '1');"
        "INSERT INTO message_issues(message_id, issue_id, linked_by) VALUES "
        "('m3', 'i1', 'hook'), ('m1', 'i1', 'hook'), ('m4', 'i1', 'hook');"));
    const std::tuple<std::string_view, std::string_view, std::string_view> rows[] = {
        {kKindMessage, "私は学生です", "m1"},
        {kKindMessage, "apple OR banana NOT cherry", "m2"},
        {kKindMessage, "say \"hello\" twice", "m3"},
        {kKindMessage, "大学生の話", "m5"},
        {kKindMessage, "学生 archived message", "m4"},
        {kKindConversation, "週次レポート", "c1"},
        {kKindConversation, "学生 archived title", "c2"},
        {kKindIssue, "学生課\n連絡の要約", "i1"},
    };
    for (const auto& [kind, text, source] : rows) {
      ASSERT_TRUE(index_searchable(*conn, kind, text, source));
    }
  }

  std::vector<std::string> ids(const StoreResult<std::vector<SearchHit>>& hits) {
    EXPECT_TRUE(hits) << hits.error().display();
    std::vector<std::string> out;
    if (hits) {
      for (const auto& hit : *hits) out.push_back(hit.source_id);
    }
    return out;
  }
  std::set<std::string> id_set(const StoreResult<std::vector<SearchHit>>& hits) {
    auto list = ids(hits);
    return {list.begin(), list.end()};
  }
  StoreResult<std::vector<SearchHit>> semantic(std::string_view query,
                                               std::optional<std::string_view> issue = {},
                                               bool include_archived = false) {
    return search_hybrid(store_, SearchMode::kSemantic, query, issue, include_archived);
  }

  zor_test::TempDir dir_;
  Store store_ = zor_test::open_test_store(dir_.path());
};

TEST_F(SearchTest, TwoCharacterQueryUsesMorphemesOnly) {
  // 大学生 is one morpheme, so only the trigram index could find m5 by 学生; the issue's text
  // has 学生 as a morpheme of its own.
  auto hits = semantic("学生");
  EXPECT_EQ(id_set(hits), (std::set<std::string>{"m1", "i1"}));
  ASSERT_TRUE(hits);
  auto m1 = std::find_if(hits->begin(), hits->end(), [](auto& h) { return h.source_id == "m1"; });
  ASSERT_NE(m1, hits->end());
  EXPECT_EQ(*m1, (SearchHit{"m1", "message", "私は学生です"}));
}

TEST_F(SearchTest, LongerQueryFusesTrigramAndMorphemes) {
  auto hits = ids(semantic("学生です"));
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0], "m1");  // found by both indexes
  // Trigram alone finds substrings the morpheme index cannot.
  EXPECT_EQ(id_set(semantic("大学生")), (std::set<std::string>{"m5"}));
}

TEST_F(SearchTest, CaseTable) {
  struct Case {
    const char* name;
    std::string query;
    std::optional<std::string_view> issue;
    bool archived;
    std::set<std::string> want;
  };
  const Case cases[] = {
      {"empty query", "", {}, false, {}},
      {"ascii spaces", "   ", {}, false, {}},
      {"ideographic spaces", "\u3000\u3000", {}, false, {}},
      {"double quote is plain text", "\"hello\"", {}, false, {"m3"}},
      {"unbalanced quote", "say \"hel", {}, false, {"m3"}},
      {"OR is a plain word", "apple OR banana", {}, false, {"m2"}},
      {"OR does not widen", "apple OR kiwi", {}, false, {}},
      {"NOT does not exclude", "banana NOT cherry", {}, false, {"m2"}},
      {"operators and parentheses", "(apple) NEAR* ^banana", {}, false, {}},
      {"archived conversation left out", "archived", {}, false, {}},
      {"archived included on request", "archived", {}, true, {"m4", "c2"}},
      {"issue rows are never archived", "連絡の要約", {}, false, {"i1"}},
      {"issue filter keeps linked messages only", "学生", "i1", true, {"m1", "m4"}},
      {"issue filter drops titles and issues", "学生課", "i1", false, {}},
      {"conversation title", "週次レポート", {}, false, {"c1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(id_set(semantic(c.query, c.issue, c.archived)), c.want);
  }
}

// A word in more messages than are ranked: when the newest matches are all in an archived
// conversation, the older live match is still found.
TEST_F(SearchTest, FrequentWordInArchivedMessagesDoesNotHideOlderOnes) {
  {
    auto conn = store_.lock_connection();
    ASSERT_TRUE(index_searchable(*conn, kKindMessage, "frequent", "m2"));
    ASSERT_TRUE(conn->execute_batch(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1600) "
        "INSERT INTO messages(id, conversation_id, author, text, created_at) "
        "SELECT 'a' || i, 'c2', 'user', 'frequent', '2025-01-02T00:00:00Z' FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1600) "
        "INSERT INTO searchable(id, kind, text, text_lindera, source_id) "
        "SELECT 'r' || i, 'message', 'frequent', 'frequent', 'a' || i FROM n;"));
  }
  EXPECT_EQ(ids(semantic("frequent")), std::vector<std::string>{"m2"});
  EXPECT_EQ(ids(semantic("frequent", {}, true)).size(), 50u);  // both lists name the same rows
}

TEST_F(SearchTest, ExactIsAnError) {
  auto hits = search_hybrid(store_, SearchMode::kExact, "学生", std::nullopt, false);
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().kind, StoreError::Kind::kUnsupportedSearchMode);
  EXPECT_EQ(hits.error().display(), "search mode not implemented yet: Exact");
}

TEST_F(SearchTest, LinkedFindsIssueLinkedMessagesOldestFirst) {
  auto linked = [&](std::string_view query, std::optional<std::string_view> issue, bool archived) {
    return ids(search_hybrid(store_, SearchMode::kLinked, query, issue, archived));
  };
  EXPECT_EQ(linked("", std::nullopt, false), (std::vector<std::string>{"m1", "m3"}));
  EXPECT_EQ(linked("", std::nullopt, true), (std::vector<std::string>{"m4", "m1", "m3"}));
  EXPECT_EQ(linked("hello", "i1", false), (std::vector<std::string>{"m3"}));
  EXPECT_EQ(linked("私%です", std::nullopt, false), (std::vector<std::string>{"m1"}));
  EXPECT_EQ(linked("", "no-such-issue", true), (std::vector<std::string>{}));
  auto hits = search_hybrid(store_, SearchMode::kLinked, "hello", std::nullopt, false);
  ASSERT_TRUE(hits);
  EXPECT_EQ((*hits)[0], (SearchHit{"m3", "message", "say \"hello\" twice"}));
}

TEST_F(SearchTest, RowOperationsAddAndRemoveSearchRows) {
  auto conn = store_.lock_connection();
  auto count = [&](std::string_view source) {
    return conn
        ->query_one(
            "SELECT count(*) FROM searchable WHERE source_id = ?1",
            [](Row& r) { return r.int64(0); }, source)
        .value();
  };
  ASSERT_TRUE(conn->execute_batch(
      "INSERT INTO messages(id, conversation_id, author, text, created_at) VALUES "
      "('m9', 'c1', 'user', '', '9');"));
  ASSERT_TRUE(index_searchable(*conn, kKindMessage, "", "m9"));
  auto row = conn->query_one(
      "SELECT length(id), text, text_lindera, chunk_seq IS NULL FROM searchable "
      "WHERE source_id = 'm9'",
      [](Row& r) {
        return std::to_string(r.int64(0)) + "|" + r.text(1) + "|" + r.text(2) + "|" +
               std::to_string(r.int64(3));
      });
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, "26|||1");

  ASSERT_TRUE(unindex_searchable(*conn, kKindConversation, "c1"));
  EXPECT_EQ(count("c1"), 0);
  ASSERT_TRUE(unindex_searchable(*conn, kKindConversation, "c1"));  // nothing left: no error
  ASSERT_TRUE(unindex_conversation_messages(*conn, "c1"));
  for (const char* id : {"m1", "m2", "m3", "m5", "m9"}) EXPECT_EQ(count(id), 0) << id;
  EXPECT_EQ(count("m4"), 1);
  EXPECT_EQ(count("i1"), 1);
}

TEST_F(SearchTest, PutOffSearchRowsAreWrittenBeforeAnySearchAndDroppedWithTheirMessage) {
  auto count = [&](std::string_view source) {
    return store_.lock_connection()
        ->query_one(
            "SELECT count(*) FROM searchable WHERE source_id = ?1",
            [](Row& r) { return r.int64(0); }, source)
        .value();
  };
  auto answer = add_message_index_later(store_, "c1", Author::kAssistant, "冷蔵庫の修理手順", {});
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(count(answer->id), 0);
  // A search from another thread writes the queue first and finds the answer.
  std::set<std::string> found;
  std::thread([&] { found = id_set(semantic("冷蔵庫")); }).join();
  EXPECT_EQ(found, (std::set<std::string>{answer->id}));
  EXPECT_EQ(count(answer->id), 1);
  EXPECT_EQ(store_.pending_search_rows().size(), 0u);

  // A message gone while its row waited leaves nothing in the indexes; neither does a queued
  // row of a deleted conversation.
  auto gone = add_message_index_later(store_, "c1", Author::kAssistant, "消える答え", {});
  ASSERT_TRUE(gone);
  ASSERT_TRUE(store_.lock_connection()->execute("DELETE FROM messages WHERE id = ?1", gone->id));
  ASSERT_TRUE(write_pending_search_rows(store_));
  EXPECT_EQ(count(gone->id), 0);
  auto last = add_message_index_later(store_, "c1", Author::kAssistant, "最後の答え", {});
  ASSERT_TRUE(last);
  ASSERT_TRUE(delete_conversation_cascade(store_, "c1"));
  ASSERT_TRUE(write_pending_search_rows(store_));
  EXPECT_EQ(count(last->id), 0);
  EXPECT_EQ(store_.pending_search_rows().size(), 0u);
}

// The process ends after an answer is stored and before its put-off row is written, while a
// message of another conversation came after it: both are found once the store is opened again.
// bm25 weighs each word of a query by its rarity in the whole index, and a search keeps those
// counts between searches. Two rows hold the same two words, one each twice: the row whose
// repeated word is the rarer ranks first. Every change of the index after a search (rows added or
// deleted, by raw SQL too, here or through another connection) must show in the next one.
TEST(SearchWeights, KeptWordCountsFollowEveryChangeOfTheIndex) {
  zor_test::TempDir dir;
  Store store = zor_test::open_test_store(dir.path());
  const auto add = [](Store& target, std::string_view prefix, int count, std::string_view text) {
    auto conn = target.lock_connection();
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(
          index_searchable(*conn, kKindMessage, text, std::string(prefix) + std::to_string(i)));
    }
  };
  add(store, "neutral", 60, "nothing to see here");
  add(store, "bravo", 40, "bravo only here");
  add(store, "rows-a", 1, "alpha alpha bravo");
  add(store, "rows-b", 1, "alpha bravo bravo");
  const auto order = [&] {
    auto hits = search_hybrid(store, SearchMode::kSemantic, "alpha bravo", std::nullopt, false);
    EXPECT_TRUE(hits) << hits.error().display();
    std::vector<std::string> ids;
    for (const auto& hit : hits.value_or(std::vector<SearchHit>{})) ids.push_back(hit.source_id);
    return ids;
  };
  const std::vector<std::string> alpha_rarer = {"rows-a0", "rows-b0"};
  const std::vector<std::string> bravo_rarer = {"rows-b0", "rows-a0"};
  ASSERT_EQ(order(), alpha_rarer);  // alpha in 2 rows, bravo in 42

  add(store, "alpha", 60, "alpha only here");
  EXPECT_EQ(order(), bravo_rarer) << "rows added after a search";

  ASSERT_TRUE(store.lock_connection()->execute_batch(
      "DELETE FROM searchable WHERE source_id LIKE 'alpha%'"));
  EXPECT_EQ(order(), alpha_rarer) << "rows deleted after a search";

  {
    Store other = zor_test::open_test_store(dir.path());
    add(other, "alpha", 60, "alpha only here");
  }
  EXPECT_EQ(order(), bravo_rarer) << "rows added by another connection";
  {
    Store other = zor_test::open_test_store(dir.path());
    ASSERT_TRUE(other.lock_connection()->execute_batch(
        "DELETE FROM searchable WHERE source_id LIKE 'alpha%'"));
  }
  EXPECT_EQ(order(), alpha_rarer) << "rows deleted by another connection";
}

// A rare word paired with frequent ones is matched alone and the others looked for in its rows:
// the list must be the one the AND of every phrase ranks, ties (equal texts, in rowid order),
// overlapping and case-folded occurrences, substrings and near misses included.
TEST(SearchRarePhrase, ListIsTheOneTheAndOfEveryPhraseRanks) {
  zor_test::TempDir dir;
  Store store = zor_test::open_test_store(dir.path());
  {
    auto conn = store.lock_connection();
    for (int i = 0; i < 160; ++i) {
      std::string text;
      for (int k = 0; k <= i % 3; ++k) text += "babe ";
      for (int k = 0; k <= i % 2; ++k) text += "bababab ";
      for (int k = 0; k < i % 5; ++k) text += "filler ";
      ASSERT_TRUE(index_searchable(*conn, kKindMessage, text, "f" + std::to_string(i)));
    }
    const char* rare_rows[] = {
        "babe fealer",  // three equal rows: the oldest first
        "babe fealer",         "babe fealer",         "babe babe fealer and a longer tail of words",
        "BABE FEALER",
        "bab abe fealer",  // the trigrams of babe, not one after another
        "fealer alone",        "bababab fealer babe", "babababab fealer",
        "fealer babe fealer",  "xbabex fealerx",      "babe, fealer.",
        "babab babab fealer!",  // as long as the next, each with babab twice, the newer overlapping
        "bababab fealer zzzz",
    };
    int n = 0;
    for (const char* text : rare_rows) {
      ASSERT_TRUE(index_searchable(*conn, kKindMessage, text, "r" + std::to_string(n++)));
    }
  }
  // The AND of every phrase, ranked with the phrases' counts over the whole index.
  const auto reference = [&](std::string_view query) {
    struct Ranked {
      std::string id;
      double score;
    };
    auto conn = store.lock_connection();
    auto rows = conn->query_rows(
        "SELECT s.source_id, search_rank(searchable_fts_trigram) FROM searchable_fts_trigram "
        "JOIN searchable s ON s.rowid = searchable_fts_trigram.rowid WHERE searchable_fts_trigram "
        "MATCH ?1 ORDER BY searchable_fts_trigram.rowid",
        [](Row& r) {
          return Ranked{r.text(0), r.real(1)};
        },
        search::fts_match_expr(query));
    EXPECT_TRUE(rows) << rows.error().display();
    auto ranked = rows.value_or(std::vector<Ranked>{});
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Ranked& a, const Ranked& b) { return a.score < b.score; });
    std::vector<std::string> ids;
    for (const Ranked& r : ranked) ids.push_back(r.id);
    return ids;
  };
  const struct {
    const char* query;
    size_t matches;
  } cases[] =
      {
          {"babe fealer", 9},  {"fealer babe", 9},       {"BaBe FEALER", 9},
          {"babab fealer", 4}, {"babe babab fealer", 1}, {"babe babe fealer", 9},
          {"ab fealer", 14},  // "ab" has no trigram: the AND leaves it out
      };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const std::vector<std::string> want = reference(c.query);
    EXPECT_EQ(want.size(), c.matches);
    auto got = fts_query(store, FtsTable::kTrigram, c.query, std::nullopt, false);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, want);
  }
}

TEST(SearchRepair, MessagesLeftWithoutSearchRowsAreIndexedWhenTheStoreOpens) {
  zor_test::TempDir dir;
  std::string answer_id;
  std::string later_id;
  {
    Store store = zor_test::open_test_store(dir.path());
    auto first = insert_conversation(store, std::nullopt, std::nullopt);
    auto second = insert_conversation(store, std::nullopt, std::nullopt);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(add_plain_message(store, first->id, Author::kUser, "冷蔵庫が冷えない"));
    auto answer =
        add_message_index_later(store, first->id, Author::kAssistant, "修理手順の説明", {});
    auto later = add_plain_message(store, second->id, Author::kUser, "洗濯機の相談");
    ASSERT_TRUE(answer && later);
    answer_id = answer->id;
    later_id = later->id;
  }  // closed with the row still queued, as after a crash
  Store store = zor_test::open_test_store(dir.path());
  const auto found = [&](std::string_view query) {
    auto hits = search_hybrid(store, SearchMode::kSemantic, query, std::nullopt, false);
    EXPECT_TRUE(hits);
    std::vector<std::string> ids;
    for (const auto& hit : hits.value_or(std::vector<SearchHit>{})) ids.push_back(hit.source_id);
    return ids;
  };
  EXPECT_EQ(found("修理手順"), std::vector<std::string>{answer_id});
  EXPECT_EQ(found("洗濯機"), std::vector<std::string>{later_id});
  EXPECT_EQ(found("冷蔵庫").size(), 1u);
  // Each message has one row: the open wrote only the missing ones, and a second open none.
  EXPECT_EQ(zor_test::query_int(store, "SELECT count(*) FROM searchable WHERE kind = 'message'"),
            3);
  EXPECT_EQ(index_unindexed_messages(*store.lock_connection()).value(), 0);
}

}  // namespace search_test
}  // namespace zor_core::store
