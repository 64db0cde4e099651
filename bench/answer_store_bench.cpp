// How long the end of a turn keeps chat:done waiting: storing the assistant's answer in a store
// of 20,000 indexed messages with its vault mirror. `add_message` writes the row, the mirror and
// the search row (MeCab tokens, both FTS5 indexes) before returning, as the turn's tail did;
// `add_message_index_later` writes the row and the mirror and queues the search row, which
// `write_pending_search_rows` writes after chat:done. Answers of 4 KiB, 64 KiB and 1 MiB of
// generated mixed Japanese and English chat; each iteration stores one answer both ways, so the
// figures of one run stand side by side.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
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

// The process's resident anonymous memory (smaps_rollup), in MiB.
double anonymous_mib() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string key;
  double kib = 0;
  while (in >> key) {
    if (key == "Anonymous:") {
      in >> kib;
      break;
    }
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return kib / 1024;
}

// The memory a long answer's search row leaves once written, on a thread of its own as a turn's
// is: `grown` is the resident anonymous memory it added, `trimmed` what a malloc_trim(0) from
// outside still gives back after it (the free heap the arenas kept). Japanese (1) or mixed chat.
void BM_IndexedAnswerHeap(benchmark::State& state) {
  Fixture& f = fixture();
  const size_t bytes = std::size_t{1} << 20;
  const std::string text =
      state.range(0) == 1 ? zor_bench::japanese_markdown(bytes) : answer_of(bytes);
  std::vector<double> grown, trimmed;
  for (auto _ : state) {
    malloc_trim(0);
    const double start = anonymous_mib();
    bool written = false;
    std::thread turn([&] {
      written = store::add_message_index_later(*f.db, f.conversation, store::Author::kAssistant,
                                               text, "m") &&
                store::write_pending_search_rows(*f.db);
    });
    turn.join();
    if (!written) {
      state.SkipWithError("the answer was not stored");
      return;
    }
    const double after = anonymous_mib();
    malloc_trim(0);
    grown.push_back(after - start);
    trimmed.push_back(after - anonymous_mib());
  }
  std::sort(grown.begin(), grown.end());
  std::sort(trimmed.begin(), trimmed.end());
  state.counters["grown_med_mib"] = grown[grown.size() / 2];
  state.counters["grown_max_mib"] = grown.back();
  state.counters["trimmed_med_mib"] = trimmed[trimmed.size() / 2];
  state.counters["trimmed_max_mib"] = trimmed.back();
}
BENCHMARK(BM_IndexedAnswerHeap)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
