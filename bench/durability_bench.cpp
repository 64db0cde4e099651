// What it costs to have every answered write of zor.db on the disk, on a store with its vault in
// the temp folder (a real disk here, not tmpfs). Three ways side by side, the argument of each
// benchmark:
//   0  synchronous NORMAL: a commit reaches the disk only at the next checkpoint (before);
//   1  synchronous FULL: every commit syncs the write-ahead log (now);
//   2  NORMAL with a passive checkpoint after each user action or turn end, the other way to
//      make those commits durable.
// BM_SmallActions renames a conversation 1,000 times (each a user action: one commit, the meta
// record replaced with its syncs); BM_Turn stores what one turn with three tool calls stores (the
// question, three tool events with their traces, a round trace, the answer, its search rows, the
// plan and the usage).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "store/conversations.h"
#include "store/db.h"
#include "store/messages.h"
#include "store/plan.h"
#include "store/search.h"
#include "store/tool_events.h"
#include "store/usage.h"
#include "store/vault_startup.h"
#include "store_corpus.h"

namespace {

namespace fs = std::filesystem;
namespace store = zor_core::store;

enum Mode { kNormal = 0, kFull = 1, kCheckpoint = 2 };

struct Opened {
  fs::path dir;
  std::unique_ptr<store::Store> db;
  std::string conversation;
};

Opened open_fresh(int mode) {
  Opened o{zor_bench::make_temp_dir("zor-durability"), nullptr, {}};
  auto opened = store::open_store_and_vault(o.dir / "zor.db", o.dir / "vault");
  if (!opened) throw std::runtime_error(opened.error().display());
  o.db = std::make_unique<store::Store>(std::move(opened).value());
  if (mode != kFull) {
    auto conn = o.db->lock_connection();
    (void)conn->execute_batch("PRAGMA synchronous = NORMAL");
  }
  o.conversation = store::insert_conversation(*o.db, "bench", std::nullopt).value().id;
  return o;
}

void after_action(store::Store& db, int mode) {
  if (mode != kCheckpoint) return;
  auto conn = db.lock_connection();
  (void)conn->execute_batch("PRAGMA wal_checkpoint(PASSIVE)");
}

void BM_SmallActions(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  Opened o = open_fresh(mode);
  int n = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      if (!store::set_conversation_title(*o.db, o.conversation, "title " + std::to_string(++n))) {
        state.SkipWithError("rename failed");
        return;
      }
      after_action(*o.db, mode);
    }
  }
  o.db.reset();
  fs::remove_all(o.dir);
}

void BM_Turn(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  Opened o = open_fresh(mode);
  zor_bench::MessageGenerator gen;
  for (auto _ : state) {
    store::Store& db = *o.db;
    const std::string& conv = o.conversation;
    bool ok = store::add_plain_message(db, conv, store::Author::kUser, gen.next()).has_value();
    after_action(db, mode);
    for (int call = 0; call < 3; ++call) {
      auto event = store::insert_tool_event(db, conv, "read_file", std::nullopt, std::nullopt);
      ok = ok && event &&
           store::insert_tool_trace(db, conv, event.value(), "{\"path\":\"a.txt\"}", gen.next(),
                                    false);
    }
    ok = ok && store::insert_round_trace(db, conv, std::nullopt, 1, "request", gen.next());
    ok = ok && store::add_message_index_later(db, conv, store::Author::kAssistant, gen.next(), "m");
    ok = ok && store::upsert_usage_state(db, conv, store::UsageState{}).has_value();
    ok = ok && store::upsert_plan_state(db, conv, "goal", {"a", "b"}, {true, false});
    ok = ok && store::write_pending_search_rows(db).has_value();
    after_action(db, mode);
    if (!ok) {
      state.SkipWithError("a write failed");
      return;
    }
  }
  o.db.reset();
  fs::remove_all(o.dir);
}

}  // namespace

BENCHMARK(BM_SmallActions)
    ->Arg(kNormal)
    ->Arg(kFull)
    ->Arg(kCheckpoint)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Turn)
    ->Arg(kNormal)
    ->Arg(kFull)
    ->Arg(kCheckpoint)
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
