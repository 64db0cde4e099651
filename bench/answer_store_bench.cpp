// How long the end of a turn keeps chat:done waiting: storing the assistant's answer in a store
// of 20,000 indexed messages with its vault mirror. `add_message` writes the row, the mirror and
// the search row (MeCab tokens, both FTS5 indexes) before returning, as the turn's tail did;
// `add_message_index_later` writes the row and the mirror and queues the search row, which
// `write_pending_search_rows` writes after chat:done. Answers of 4 KiB, 64 KiB and 1 MiB of
// generated mixed Japanese and English chat; each iteration stores one answer both ways, so the
// figures of one run stand side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/conversations.h"
#include "store/db.h"
#include "store/messages.h"
#include "store/search.h"
#include "store/vault.h"
#include "store/vault_startup.h"
#include "store_corpus.h"

namespace {

namespace fs = std::filesystem;
namespace store = zor_core::store;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 20'000;
constexpr int kPerConversation = 100;

struct Fixture {
  fs::path dir;
  std::unique_ptr<store::Store> db;
  std::string conversation;
};

Fixture& fixture() {
  static Fixture* built = [] {
    auto* f = new Fixture{zor_bench::make_temp_dir("zor-answer"), nullptr, {}};
    auto opened = store::open_store_and_vault(f->dir / "zor.db", f->dir / "vault");
    if (!opened) throw std::runtime_error(opened.error().display());
    f->db = std::make_unique<store::Store>(std::move(opened).value());
    zor_bench::MessageGenerator gen;
    auto conn = f->db->lock_connection();
    (void)conn->execute_batch("BEGIN");
    std::string conv;
    for (int i = 0; i < kMessages; ++i) {
      const std::string stamp = store::now_rfc3339(*f->db);
      if (i % kPerConversation == 0) {
        conv = store::new_id(*f->db);
        (void)conn->execute(
            "INSERT INTO conversations(id, title, created_at, updated_at) VALUES (?1, NULL, ?2, "
            "?2)",
            conv, stamp);
      }
      const std::string id = store::new_id(*f->db);
      const std::string text = gen.next();
      (void)conn->execute(
          "INSERT INTO messages(id, conversation_id, author, text, created_at) VALUES "
          "(?1, ?2, 'user', ?3, ?4)",
          id, conv, text, stamp);
      (void)store::index_searchable(*conn, store::kKindMessage, text, id);
    }
    (void)conn->execute_batch("COMMIT");
    return f;
  }();
  if (built->conversation.empty()) {
    built->conversation = store::insert_conversation(*built->db, "bench", std::nullopt)->id;
  }
  return *built;
}

std::string answer_of(size_t bytes) {
  zor_bench::MessageGenerator gen(7);
  std::string text;
  while (text.size() < bytes) text += gen.next() + "\n\n";
  return text;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void add_figures(benchmark::State& state, const std::string& name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  state.counters[name + "_min_ms"] = ms.front();
  state.counters[name + "_med_ms"] = ms[ms.size() / 2];
  state.counters[name + "_max_ms"] = ms.back();
}

void BM_StoreAnswer(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string text = answer_of(static_cast<size_t>(state.range(0)));
  std::vector<double> before, after, index_after;
  for (auto _ : state) {
    auto start = Clock::now();
    if (!store::add_message(*f.db, f.conversation, store::Author::kAssistant, text, "m")) {
      state.SkipWithError("add_message failed");
      return;
    }
    before.push_back(ms_since(start));
    start = Clock::now();
    if (!store::add_message_index_later(*f.db, f.conversation, store::Author::kAssistant, text,
                                        "m")) {
      state.SkipWithError("add_message_index_later failed");
      return;
    }
    after.push_back(ms_since(start));
    start = Clock::now();
    if (!store::write_pending_search_rows(*f.db)) {
      state.SkipWithError("write_pending_search_rows failed");
      return;
    }
    index_after.push_back(ms_since(start));
  }
  add_figures(state, "until_done_before", before);
  add_figures(state, "until_done_after", after);
  add_figures(state, "index_after_done", index_after);
}
BENCHMARK(BM_StoreAnswer)
    ->Arg(4 << 10)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
