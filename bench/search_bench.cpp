// Hybrid search over 100,000 mixed Japanese and English messages: the insert rate through the
// store's message writer (which indexes each message), then 200 varied queries through
// search_hybrid, beside the same queries as a bare FTS5 trigram MATCH on the same table and as
// the bare MATCH of both indexes (the floor of any search that asks both).
//
// BM_SearchBesideStatement alternates, query by query, the hybrid search with FTS5's own ranked
// statement (`MATCH ... ORDER BY rank LIMIT 50`) on the indexes the hybrid search asks, and
// checks that each index's list is the one the ranked statement with the store's filters gives.
// BM_WordFrequencies does the same on a store of its own whose words have 10, 1,500, 20,000 and
// 200,000 matches.
//
// ZOR_SEARCH_BENCH_MESSAGES sets another count (1000000 for the million-message store), and
// ZOR_BENCH_DATA a folder where the filled store is kept and reused by later runs (filled
// without a sync a message, so that its time is no insert rate); without it the store is a temp
// folder, removed at exit.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>

#include "search/hybrid_merge.h"
#include "search/morpheme_index.h"
#include "store/conversations.h"
#include "store/issues.h"
#include "store/messages.h"
#include "store/search.h"
#include "store_corpus.h"
#include "util/text.h"

namespace {

namespace store = zor_core::store;
using Clock = std::chrono::steady_clock;

constexpr int kPerConversation = 100;

int message_count() {
  const char* env = ::getenv("ZOR_SEARCH_BENCH_MESSAGES");
  return env != nullptr && *env != '\0' ? std::stoi(env) : 100'000;
}

struct Fixture {
  std::filesystem::path dir;
  bool kept = false;  // a cached store, left in place at exit
  std::unique_ptr<store::Store> db;
  int messages = 0;
  double insert_seconds = 0;  // 0 when the store came from the cache
  double open_ms = 0;         // opening the store (a kept one is full)
  std::vector<std::string> queries;
};

void fill(store::Store& db, int messages) {
  zor_bench::MessageGenerator gen;
  std::string conv;
  for (int i = 0; i < messages; ++i) {
    if (i % kPerConversation == 0) {
      conv = store::insert_conversation(db, std::nullopt, std::nullopt).value().id;
      if ((i / kPerConversation) % 10 == 0) {  // every tenth conversation works on an issue
        auto issue = store::insert_issue(db, "話題 " + std::to_string(i), std::nullopt);
        (void)store::set_current_issue(db, conv, issue.value().id);
      }
    }
    (void)store::add_plain_message(
        db, conv, i % 2 ? store::Author::kAssistant : store::Author::kUser, gen.next())
        .value();
  }
}

// 200 queries: frequent, middling and rare words of both languages, one and two words, word
// plus particle, the fixed sentences and their parts, and a few that match nothing.
std::vector<std::string> make_queries() {
  const auto& ja = zor_bench::japanese_words();
  const auto& en = zor_bench::english_words();
  std::vector<std::string> q = {"学生",
                                "学生です",
                                "私は学生です",
                                "会議",
                                "東京タワー",
                                "データベース",
                                "エラーが発生",
                                "承認",
                                "要約を作成",
                                "検索の精度",
                                "\"quoted\" text",
                                "apple OR banana",
                                "NOT found",
                                "存在しない言葉",
                                "zzzunknown",
                                "12345",
                                "(a) ^b*",
                                "　",
                                "",
                                "x"};
  // Ranks from the head of the Zipf law to its tail.
  auto rank = [](size_t i, size_t n) { return (i * i * 37 + i) % n; };
  for (size_t i = 0; i < 40; ++i) q.push_back(ja[rank(i, ja.size())]);
  for (size_t i = 0; i < 25; ++i) q.push_back(ja[rank(i + 40, ja.size())] + "の");
  for (size_t i = 0; i < 25; ++i) q.push_back(ja[rank(i, 60)] + " " + ja[rank(i + 3, ja.size())]);
  for (size_t i = 0; i < 40; ++i) q.push_back(en[rank(i, en.size())]);
  for (size_t i = 0; i < 25; ++i) q.push_back(en[rank(i, 60)] + " " + en[rank(i + 5, en.size())]);
  for (size_t i = 0; i < 25; ++i) q.push_back(ja[rank(i + 7, 300)] + " " + en[rank(i + 9, 300)]);
  return q;
}

Fixture* built = nullptr;

Fixture& fixture() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    fx->messages = message_count();
    const char* cache = ::getenv("ZOR_BENCH_DATA");
    if (cache != nullptr && *cache != '\0') {
      fx->kept = true;
      fx->dir = std::filesystem::path(cache) / fmt::format("search-{}", fx->messages);
    } else {
      fx->dir = zor_bench::make_temp_dir("zor-search-bench");
    }
    // The marker is written once the store is full, so a run cut short fills it again.
    const auto marker = fx->dir / "filled";
    if (fx->kept && !std::filesystem::exists(marker)) {
      std::filesystem::remove_all(fx->dir);
      std::filesystem::create_directories(fx->dir);
    }
    const auto open_start = Clock::now();
    fx->db = std::make_unique<store::Store>(store::open_store(fx->dir / "zor.db").value());
    fx->open_ms = std::chrono::duration<double, std::milli>(Clock::now() - open_start).count();
    if (!fx->kept || !std::filesystem::exists(marker)) {
      std::fprintf(stderr, "filling %d messages into %s\n", fx->messages, fx->dir.c_str());
      // A kept corpus is made once for the searches: it fills without a sync a message, so its
      // fill time is no insert rate and is reported apart.
      if (fx->kept) (void)fx->db->lock_connection()->execute_batch("PRAGMA synchronous = OFF");
      const auto start = Clock::now();
      fill(*fx->db, fx->messages);
      if (fx->kept) (void)fx->db->lock_connection()->execute_batch("PRAGMA synchronous = FULL");
      fx->insert_seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (fx->kept) std::ofstream(marker) << fx->messages << "\n";
    }
    fx->queries = make_queries();
    built = fx;
    return fx;
  }();
  return *f;
}

// The calling thread's CPU time in ms: on a loaded machine the wall time of one query mostly
// measures the wait for a core, this what the query itself cost.
double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// The slowest queries of a run to stderr (query i of the list took ms[j] for j % size == i),
// to see which kinds make the tail.
void print_slowest(const char* name, const std::vector<std::string>& queries,
                   const std::vector<double>& ms) {
  std::vector<std::pair<double, size_t>> worst(queries.size(), {0.0, 0});
  for (size_t j = 0; j < ms.size(); ++j) {
    auto& w = worst[j % queries.size()];
    w = {std::max(w.first, ms[j]), j % queries.size()};
  }
  std::sort(worst.rbegin(), worst.rend());
  std::fprintf(stderr, "%s slowest:", name);
  for (size_t k = 0; k < 8 && k < worst.size(); ++k) {
    std::fprintf(stderr, " [%s] %.1f ms;", queries[worst[k].second].c_str(), worst[k].first);
  }
  std::fprintf(stderr, "\n");
}

void report(benchmark::State& state, const std::vector<double>& ms,
            const std::vector<double>& cpu_ms) {
  state.counters["p50_ms"] = percentile(ms, 0.50);
  state.counters["p95_ms"] = percentile(ms, 0.95);
  state.counters["max_ms"] = percentile(ms, 1.0);
  state.counters["cpu_p50_ms"] = percentile(cpu_ms, 0.50);
  state.counters["cpu_p95_ms"] = percentile(cpu_ms, 0.95);
  state.counters["cpu_max_ms"] = percentile(cpu_ms, 1.0);
}

void BM_InsertMessages(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.db.get());
  state.counters["messages"] = f.messages;
  state.counters["open_ms"] = f.open_ms;
  // insert_seconds is 0 when a kept store was filled by an earlier run.
  if (f.insert_seconds > 0 && f.kept) {
    state.counters["unsynced_fill_s"] = f.insert_seconds;
  } else if (f.insert_seconds > 0) {
    state.counters["insert_s"] = f.insert_seconds;
    state.counters["messages_per_s"] = f.messages / f.insert_seconds;
  }
}

// Starts a run of the hybrid search afresh: the given page cache settings on the store's
// connection, SQLite's cached pages dropped and the words' kept match counts forgotten, so the
// run's first search of each query is a first search again (the OS page cache stays warm).
void fresh_search_state(Fixture& f, const std::string& page_cache) {
  // A search of two words makes the kept counts' tables, whatever ran before.
  (void)store::search_hybrid(*f.db, store::SearchMode::kSemantic, "学生 会議", std::nullopt, false);
  auto conn = f.db->lock_connection();
  (void)conn->execute_batch(page_cache +
                            "; PRAGMA shrink_memory; DELETE FROM temp.phrase_hits; "
                            "DELETE FROM temp.phrase_hits_version;");
}

void search_hybrid_run(benchmark::State& state, const std::string& page_cache) {
  Fixture& f = fixture();
  fresh_search_state(f, page_cache);
  std::vector<double> ms;
  std::vector<double> cpu_ms;
  size_t i = 0;
  size_t hits = 0;
  for (auto _ : state) {
    const std::string& query = f.queries[i++ % f.queries.size()];
    const double cpu_start = thread_cpu_ms();
    const auto start = Clock::now();
    auto result =
        store::search_hybrid(*f.db, store::SearchMode::kSemantic, query, std::nullopt, false);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    cpu_ms.push_back(thread_cpu_ms() - cpu_start);
    hits += result.value().size();
  }
  report(state, ms, cpu_ms);
  // A query's first search counts its words' matches; its repeats reuse those counts.
  const size_t first = std::min(ms.size(), f.queries.size());
  const std::vector<double> first_ms(ms.begin(), ms.begin() + first);
  const std::vector<double> first_cpu(cpu_ms.begin(), cpu_ms.begin() + first);
  state.counters["first_p95_ms"] = percentile(first_ms, 0.95);
  state.counters["first_max_ms"] = percentile(first_ms, 1.0);
  state.counters["first_cpu_p95_ms"] = percentile(first_cpu, 0.95);
  if (ms.size() > first) {
    const std::vector<double> repeat_ms(ms.begin() + first, ms.end());
    state.counters["repeat_p95_ms"] = percentile(repeat_ms, 0.95);
    state.counters["repeat_max_ms"] = percentile(repeat_ms, 1.0);
  }
  print_slowest("BM_SearchHybrid", f.queries, ms);
  state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(ms.size());
}

// The store's own page cache settings.
void BM_SearchHybrid(benchmark::State& state) { search_hybrid_run(state, ""); }
// The same connection with the whole database file mapped (2 GiB at most).
void BM_SearchHybridMapped(benchmark::State& state) {
  search_hybrid_run(state, "PRAGMA mmap_size = 2147483648");
}
// The same connection with a 64 MiB page cache instead of the 2 MB default, no map.
void BM_SearchHybridLargeCache(benchmark::State& state) {
  search_hybrid_run(state, "PRAGMA mmap_size = 0; PRAGMA cache_size = -65536");
}

void BM_BareTrigramMatch(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<double> ms;
  std::vector<double> cpu_ms;
  size_t i = 0;
  size_t hits = 0;
  for (auto _ : state) {
    const std::string match = zor_core::search::fts_match_expr(f.queries[i++ % f.queries.size()]);
    const double cpu_start = thread_cpu_ms();
    const auto start = Clock::now();
    if (match.empty()) {  // a blank query reaches no index, as in the hybrid search
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      cpu_ms.push_back(thread_cpu_ms() - cpu_start);
      continue;
    }
    auto conn = f.db->lock_connection();
    auto rows = conn->query_rows(
        "SELECT rowid FROM searchable_fts_trigram WHERE searchable_fts_trigram MATCH ?1 "
        "ORDER BY rank LIMIT 50",
        [](store::Row& r) { return r.int64(0); }, match);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    cpu_ms.push_back(thread_cpu_ms() - cpu_start);
    hits += rows.value().size();
  }
  report(state, ms, cpu_ms);
  print_slowest("BM_BareTrigramMatch", f.queries, ms);
  state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(ms.size());
}

// The floor of a search of both indexes: the bare MATCH of each index as the hybrid search
// asks it (trigram for queries of three characters or more, the morpheme index with the query's
// tokens), each ranked and cut at 50, with no filters, no fusion and no hit lookups.
void BM_BothIndexFloor(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<double> ms;
  std::vector<double> cpu_ms;
  size_t i = 0;
  size_t hits = 0;
  for (auto _ : state) {
    const std::string& query = f.queries[i++ % f.queries.size()];
    const double cpu_start = thread_cpu_ms();
    const auto start = Clock::now();
    const std::string trigram = zor_core::search::fts_match_expr(query);
    const std::string morphemes =
        zor_core::search::fts_match_expr(zor_core::search::morpheme_tokenize(query));
    auto conn = f.db->lock_connection();
    const auto bare = [&](std::string_view table, const std::string& match) {
      if (match.empty()) return;
      auto rows = conn->query_rows(
          fmt::format("SELECT rowid FROM {0} WHERE {0} MATCH ?1 ORDER BY rank LIMIT 50", table),
          [](store::Row& r) { return r.int64(0); }, match);
      hits += rows.value().size();
    };
    if (zor_core::text::char_count(query) > 2) bare("searchable_fts_trigram", trigram);
    bare("searchable_fts_lindera", morphemes);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    cpu_ms.push_back(thread_cpu_ms() - cpu_start);
  }
  report(state, ms, cpu_ms);
  print_slowest("BM_BothIndexFloor", f.queries, ms);
  state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(ms.size());
}

// FTS5's ranking of every match of the query on one index, cut at 50: the bare statement, or
// with the store's filters (the reference of fts_query's list, with its issue and archive rules).
std::string ranked_statement(std::string_view table, bool filtered) {
  if (!filtered)
    return fmt::format("SELECT rowid FROM {0} WHERE {0} MATCH ?1 ORDER BY rank LIMIT 50", table);
  return fmt::format(
      "SELECT s.source_id FROM {0} JOIN searchable s ON s.rowid = {0}.rowid WHERE {0} MATCH ?1 "
      "AND (?2 IS NULL OR EXISTS ( SELECT 1 FROM message_issues mi WHERE mi.message_id = "
      "s.source_id AND mi.issue_id = ?2 )) AND (?3 OR NOT EXISTS ( SELECT 1 FROM conversations c "
      "WHERE c.archived_at IS NOT NULL AND (c.id = s.source_id OR c.id = (SELECT conversation_id "
      "FROM messages WHERE id = s.source_id)) )) ORDER BY rank LIMIT 50",
      table);
}

// The bare ranked statement on one index; nothing for a query without words.
size_t ranked_statement_rows(store::Store& db, std::string_view table, const std::string& text) {
  const std::string match = zor_core::search::fts_match_expr(text);
  if (match.empty()) return 0;
  auto conn = db.lock_connection();
  auto rows = conn->query_rows(
      ranked_statement(table, false), [](store::Row& r) { return r.int64(0); }, match);
  return rows.value().size();
}

// The bare ranked statement on each index the hybrid search asks: the trigram index for queries
// of three characters or more, the morpheme index with the query's tokens.
size_t ranked_statements(store::Store& db, const std::string& query) {
  size_t hits = 0;
  if (zor_core::text::char_count(query) > 2) {
    hits += ranked_statement_rows(db, "searchable_fts_trigram", query);
  }
  return hits + ranked_statement_rows(db, "searchable_fts_lindera",
                                      zor_core::search::morpheme_tokenize(query));
}

// Whether fts_query's list of each index is the filtered ranked statement's, without the
// archived conversations and with them.
int differing_lists(store::Store& db, const std::string& query) {
  int differing = 0;
  for (const auto table : {store::FtsTable::kTrigram, store::FtsTable::kLindera}) {
    const std::string text =
        table == store::FtsTable::kTrigram ? query : zor_core::search::morpheme_tokenize(query);
    const std::string match = zor_core::search::fts_match_expr(text);
    if (match.empty()) continue;
    for (bool archived : {false, true}) {
      const auto got = store::fts_query(db, table, text, std::nullopt, archived).value();
      auto want = db.lock_connection()
                      ->query_rows(
                          ranked_statement(store::fts_table_name(table), true),
                          [](store::Row& r) { return r.text(0); }, match, std::nullopt, archived)
                      .value();
      if (got != want) {
        ++differing;
        std::fprintf(stderr, "differs: [%s] on %s\n", query.c_str(),
                     std::string(store::fts_table_name(table)).c_str());
      }
    }
  }
  return differing;
}

// The hybrid search and the ranked statements alternated on each query (which of the two runs
// first alternates too, so neither always finds the pages the other read), the words' kept
// counts forgotten first, so each query's first search is in the figures.
struct BesideRun {
  std::vector<double> hybrid_ms;
  std::vector<double> statement_ms;
  std::vector<double> trigram_ms;  // the bare ranked statement on the trigram index alone
  size_t hybrid_hits = 0;
  size_t statement_hits = 0;
};

BesideRun search_beside_statement(store::Store& db, const std::vector<std::string>& queries,
                                  size_t runs) {
  BesideRun out;
  for (size_t i = 0; i < runs; ++i) {
    const std::string& query = queries[i % queries.size()];
    const auto hybrid = [&] {
      const auto start = Clock::now();
      auto result =
          store::search_hybrid(db, store::SearchMode::kSemantic, query, std::nullopt, false);
      out.hybrid_ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      out.hybrid_hits += result.value().size();
    };
    const auto statement = [&] {
      const auto start = Clock::now();
      out.statement_hits += ranked_statements(db, query);
      out.statement_ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    };
    const auto trigram = [&] {
      const auto start = Clock::now();
      ranked_statement_rows(db, "searchable_fts_trigram", query);
      out.trigram_ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    };
    if (i % 2 == 0) {
      hybrid();
      statement();
      trigram();
    } else {
      trigram();
      statement();
      hybrid();
    }
  }
  return out;
}

void report_beside(benchmark::State& state, const char* name,
                   const std::vector<std::string>& queries, const BesideRun& run, int differing) {
  const double hybrid_p95 = percentile(run.hybrid_ms, 0.95);
  const double statement_p95 = percentile(run.statement_ms, 0.95);
  state.counters["hybrid_p50_ms"] = percentile(run.hybrid_ms, 0.5);
  state.counters["hybrid_p95_ms"] = hybrid_p95;
  state.counters["hybrid_max_ms"] = percentile(run.hybrid_ms, 1.0);
  state.counters["statement_p50_ms"] = percentile(run.statement_ms, 0.5);
  state.counters["statement_p95_ms"] = statement_p95;
  state.counters["statement_max_ms"] = percentile(run.statement_ms, 1.0);
  state.counters["p95_ratio"] = hybrid_p95 / statement_p95;
  state.counters["trigram_p95_ms"] = percentile(run.trigram_ms, 0.95);
  state.counters["trigram_p95_ratio"] = hybrid_p95 / percentile(run.trigram_ms, 0.95);
  const size_t first = std::min(run.hybrid_ms.size(), queries.size());
  state.counters["first_p95_ratio"] =
      percentile({run.hybrid_ms.begin(), run.hybrid_ms.begin() + first}, 0.95) /
      percentile({run.statement_ms.begin(), run.statement_ms.begin() + first}, 0.95);
  state.counters["differing_lists"] = differing;
  state.counters["hits_per_query"] =
      static_cast<double>(run.hybrid_hits) / static_cast<double>(run.hybrid_ms.size());
  std::fprintf(stderr,
               "%s: hybrid p95 %.2f ms, ranked statements p95 %.2f ms (ratio %.2f), trigram's "
               "alone %.2f ms (ratio %.2f); %d lists differ\n",
               name, hybrid_p95, statement_p95, hybrid_p95 / statement_p95,
               percentile(run.trigram_ms, 0.95), hybrid_p95 / percentile(run.trigram_ms, 0.95),
               differing);
  print_slowest(name, queries, run.hybrid_ms);
}

void BM_SearchBesideStatement(benchmark::State& state) {
  Fixture& f = fixture();
  fresh_search_state(f, "");
  BesideRun run;
  for (auto _ : state) {
    run = search_beside_statement(*f.db, f.queries, 5 * f.queries.size());
  }
  int differing = 0;
  for (const std::string& query : f.queries) differing += differing_lists(*f.db, query);
  report_beside(state, "BM_SearchBesideStatement", f.queries, run, differing);
}

// 220,000 messages of the generator's text, four words planted in 10, 1,500, 20,000 and 200,000
// of them (once or twice, anywhere in the text), kept beside the other stores under
// ZOR_BENCH_DATA.
constexpr std::array<std::pair<const char*, int>, 4> kPlanted = {
    {{"qzten", 10}, {"qzfifteen", 1'500}, {"qztwenty", 20'000}, {"qzhundred", 200'000}}};
constexpr int kPlantedMessages = 220'000;

std::unique_ptr<store::Store> planted_store(std::filesystem::path& dir, bool& kept) {
  const char* cache = ::getenv("ZOR_BENCH_DATA");
  kept = cache != nullptr && *cache != '\0';
  dir = kept ? std::filesystem::path(cache) / "planted-words"
             : zor_bench::make_temp_dir("zor-planted-bench");
  const auto marker = dir / "filled";
  const bool filled = kept && std::filesystem::exists(marker);
  if (!filled) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  auto db = std::make_unique<store::Store>(store::open_store(dir / "zor.db").value());
  if (filled) return db;
  std::fprintf(stderr, "filling %d messages into %s\n", kPlantedMessages, dir.c_str());
  std::mt19937 rng(4099);
  std::vector<std::vector<int>> words(kPlantedMessages);  // each message's planted words
  for (int w = 0; w < static_cast<int>(kPlanted.size()); ++w) {
    std::vector<int> ids(kPlantedMessages);
    for (int i = 0; i < kPlantedMessages; ++i) ids[i] = i;
    std::shuffle(ids.begin(), ids.end(), rng);
    for (int i = 0; i < kPlanted[w].second; ++i) words[ids[i]].push_back(w);
  }
  zor_bench::MessageGenerator gen;
  auto conn = db->lock_connection();
  (void)conn->execute_batch("PRAGMA synchronous = OFF; BEGIN");
  for (int i = 0; i < kPlantedMessages; ++i) {
    std::string text = gen.next();
    for (int w : words[i]) {
      for (int k = 0; k <= static_cast<int>(rng() % 2); ++k) {
        const size_t at = text.find(' ', rng() % text.size());
        const std::string word = std::string(" ") + kPlanted[w].first + " ";
        text.insert(at == std::string::npos ? text.size() : at, word);
      }
    }
    (void)store::index_searchable(*conn, store::kKindMessage, text, "p" + std::to_string(i))
        .value();
    if (i % 10'000 == 9'999) (void)conn->execute_batch("COMMIT; BEGIN");
  }
  (void)conn->execute_batch("COMMIT; PRAGMA synchronous = FULL");
  if (kept) std::ofstream(marker) << kPlantedMessages << "\n";
  return db;
}

void BM_WordFrequencies(benchmark::State& state) {
  std::filesystem::path dir;
  bool kept = false;
  auto db = planted_store(dir, kept);
  std::vector<std::string> queries;
  for (const auto& [word, count] : kPlanted) {
    queries.push_back(word);
    queries.push_back(std::string(word) + " babe");  // beside a word of the generator's head
  }
  for (size_t a = 0; a < kPlanted.size(); ++a) {
    for (size_t b = a + 1; b < kPlanted.size(); ++b) {
      queries.push_back(std::string(kPlanted[a].first) + " " + kPlanted[b].first);
    }
  }
  (void)db->lock_connection()->execute_batch(
      "PRAGMA shrink_memory; DELETE FROM temp.phrase_hits; DELETE FROM temp.phrase_hits_version;");
  BesideRun run;
  for (auto _ : state) run = search_beside_statement(*db, queries, 5 * queries.size());
  int differing = 0;
  for (const std::string& query : queries) differing += differing_lists(*db, query);
  report_beside(state, "BM_WordFrequencies", queries, run, differing);
  for (size_t q = 0; q < queries.size(); ++q) {
    std::vector<double> hybrid;
    std::vector<double> statement;
    for (size_t j = q; j < run.hybrid_ms.size(); j += queries.size()) {
      hybrid.push_back(run.hybrid_ms[j]);
      statement.push_back(run.statement_ms[j]);
    }
    std::fprintf(stderr, "  [%s] hybrid median %.2f ms, statement median %.2f ms, ratio %.2f\n",
                 queries[q].c_str(), percentile(hybrid, 0.5), percentile(statement, 0.5),
                 percentile(hybrid, 0.5) / percentile(statement, 0.5));
  }
  db.reset();
  if (!kept) std::filesystem::remove_all(dir);
}

BENCHMARK(BM_InsertMessages)->Iterations(1)->Unit(benchmark::kMillisecond);
// Each of the 200 queries five times.
BENCHMARK(BM_SearchHybrid)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchHybridMapped)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchHybridLargeCache)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTrigramMatch)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BothIndexFloor)->Iterations(1000)->Unit(benchmark::kMillisecond);
// One iteration: each of the 200 queries five times, both searches.
BENCHMARK(BM_SearchBesideStatement)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordFrequencies)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (built != nullptr) {  // the store closes before its folder goes
    built->db.reset();
    if (!built->kept) std::filesystem::remove_all(built->dir);
  }
  return 0;
}
