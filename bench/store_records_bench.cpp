// Reading one conversation of 500 messages (its messages and its chat rows) from a store that
// holds 100,000 messages, beside the message insert rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "store/conversations.h"
#include "store/messages.h"
#include "store_corpus.h"

namespace {

namespace store = zor_core::store;
using Clock = std::chrono::steady_clock;

// Must be a multiple of kPerConversation: 100,000 / 500 gives 200 full conversations, and the read
// benchmarks check exact row counts.
constexpr int kMessages = 100'000;
constexpr int kPerConversation = 500;

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<store::Store> db;
  std::string target;  // a conversation in the middle of the file
  double insert_seconds = 0;
};

// Set once the fixture is complete, so main can tell whether there is a store to close. It stays
// null when the benchmark filter runs nothing that calls fixture().
Fixture* built = nullptr;

// Built on the first call and shared by the benchmarks after it, so the inserts happen once per
// process. The object is never deleted; main closes the store and removes the folder through
// `built`.
Fixture& fixture() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    fx->dir = zor_bench::make_temp_dir("zor-records-bench");
    fx->db = std::make_unique<store::Store>(store::open_store(fx->dir / "zor.db").value());
    zor_bench::MessageGenerator gen;
    std::string conv;
    const auto start = Clock::now();
    for (int i = 0; i < kMessages; ++i) {
      if (i % kPerConversation == 0) {
        conv = store::insert_conversation(*fx->db, std::nullopt, std::nullopt).value().id;
        // Reached only when i is also a multiple of kPerConversation: 50,000 % 500 is 0, so the
        // target is the 101st conversation. With sizes that don't divide this way, target would
        // stay empty.
        if (i == kMessages / 2) fx->target = conv;
      }
      (void)store::add_plain_message(
          *fx->db, conv, i % 2 ? store::Author::kAssistant : store::Author::kUser, gen.next())
          .value();
      // Indexes 9, 19, ... 499 of each conversation add a row, which makes 50 tool events per 500
      // messages. BM_ChatRowsOf500 relies on this ratio.
      if (i % 10 == 9) {  // a tool call now and then, as in a real session
        auto conn = fx->db->lock_connection();
        (void)conn->execute(
            "INSERT INTO tool_events(id, conversation_id, name, created_at) VALUES (?1, ?2, "
            "'read_file', ?3)",
            store::new_id(*fx->db), conv, store::now_rfc3339(*fx->db));
      }
    }
    // Covers the whole loop: text generation, conversation rows and tool events as well as the
    // messages.
    fx->insert_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    built = fx;
    return fx;
  }();
  return *f;
}

// The inserts were timed while the fixture was built, so the loop has no work to measure; the
// result is the messages_per_s counter, not the reported time.
void BM_InsertMessages(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.db.get());
  state.counters["messages"] = kMessages;
  state.counters["messages_per_s"] = kMessages / f.insert_seconds;
}

void BM_MessagesOf500(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto messages = store::messages_of(*f.db, f.target).value();
    benchmark::DoNotOptimize(messages.data());
    if (messages.size() != kPerConversation) state.SkipWithError("wrong message count");
  }
}

void BM_ChatRowsOf500(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto rows = store::chat_rows_of(*f.db, f.target).value();
    benchmark::DoNotOptimize(rows.data());
    // 500 messages plus 50 tool events: 500 * 11 / 10 = 550. Change this together with the tool
    // event interval in fixture().
    if (rows.size() != kPerConversation * 11 / 10) state.SkipWithError("wrong row count");
  }
}

// One iteration is enough, since the counters come from the fixture and not from the loop.
BENCHMARK(BM_InsertMessages)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessagesOf500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatRowsOf500)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out instead of BENCHMARK_MAIN() because the store needs cleaning up after the last
// benchmark.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (built != nullptr) {  // the store closes before its folder goes
    built->db.reset();
    std::filesystem::remove_all(built->dir);
  }
  return 0;
}
