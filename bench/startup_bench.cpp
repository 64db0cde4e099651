// Start-up against the size of the store: data folders with 0, 10,000 and 100,000 messages
// (100 per conversation, the generated chat of store_corpus.h), written into the database and
// then mirrored into the vault by the store's own export, as a store that grew by use holds
// them. Two figures, each run at all sizes in turn in every iteration so that they stand beside
// each other under the same load:
// - BM_OpenStoreAndVault: the store's start-up open (open_store_and_vault) in process, beside
//   BM_OpenWithFullScan, the same open followed by what the emptiness test did before (every
//   conversation folder and issue file read and decoded by scan_vault);
// - BM_TrivialCommandProcess: a whole command-probe process answering list_projects (the
//   application state built as start-up builds it, one command, exit), with its peak memory.
// The empty data folder is the floor: each size's median over the empty one's is printed.
// BM_ProbeBuilds runs when ZOR_STARTUP_BENCH_PROGRAMS names command-probe files (colon-separated,
// e.g. the same program linked with other options): each answers list_projects on an empty data
// folder in turn in every round, so the builds stand beside each other under the same load.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "child_peak.h"
#include "store/db.h"
#include "store/vault.h"
#include "store/vault_startup.h"
#include "store_corpus.h"

namespace {

namespace fs = std::filesystem;
namespace store = zor_core::store;
using Clock = std::chrono::steady_clock;

constexpr std::array<int, 3> kSizes = {0, 10'000, 100'000};
constexpr int kPerConversation = 100;
constexpr int kRounds = 5;

struct DataFolder {
  fs::path local_app_data;  // what LOCALAPPDATA names
  fs::path vault() const { return local_app_data / "ai.tarnagent.desktop" / "vault"; }
  fs::path db() const { return vault() / "zor.db"; }
};

// Rows written straight into the database, then the vault filled by the start-up export (the
// vault is empty and the database is not), as it would be after the mirror was lost.
void fill(const DataFolder& folder, int messages) {
  fs::create_directories(folder.vault());
  {
    auto opened = store::open_store_and_vault(folder.db(), folder.vault());
    if (!opened) throw std::runtime_error(opened.error().display());
    store::Store& db = opened.value();
    zor_bench::MessageGenerator gen;
    auto conn = db.lock_connection();
    (void)conn->execute_batch("BEGIN");
    std::string conv;
    for (int i = 0; i < messages; ++i) {
      const std::string stamp = store::now_rfc3339(db);
      if (i % kPerConversation == 0) {
        conv = store::new_id(db);
        (void)conn->execute(
            "INSERT INTO conversations(id, title, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)",
            conv, "会話 " + std::to_string(i / kPerConversation), stamp);
      }
      (void)conn->execute(
          "INSERT INTO messages(id, conversation_id, author, text, created_at) VALUES "
          "(?1, ?2, ?3, ?4, ?5)",
          store::new_id(db), conv, i % 2 ? "assistant" : "user", gen.next(), stamp);
    }
    (void)conn->execute_batch("COMMIT");
  }
  auto exported = store::open_store_and_vault(folder.db(), folder.vault());
  if (!exported) throw std::runtime_error(exported.error().display());
}

const std::vector<DataFolder>& folders() {
  static const std::vector<DataFolder> built = [] {
    std::vector<DataFolder> out;
    for (int size : kSizes) {
      DataFolder folder{zor_bench::make_temp_dir("zor-startup")};
      fill(folder, size);
      out.push_back(folder);
    }
    return out;
  }();
  return built;
}

struct Removal {
  ~Removal() {
    std::error_code ignored;
    for (const DataFolder& f : folders()) fs::remove_all(f.local_app_data, ignored);
  }
};

std::string probe_path() {
  return (fs::read_symlink("/proc/self/exe").parent_path() / "command-probe").string();
}

// PROGRAM --data FOLDER list_projects {}, started in FOLDER (so no vault of the bench's
// working folder is taken) under /usr/bin/time; its peak resident memory in KiB, or -1.
long run_probe(const DataFolder& folder, const std::string& program = probe_path()) {
  const std::string data = folder.local_app_data.string();
  return zor_bench::run_child({program, "--data", data, "list_projects", "{}"}, data, 0);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs `once` for every size in every round; counters per size (min/median/max ms) and each
// size's median over the empty folder's.
void by_size(benchmark::State& state, const std::function<double(const DataFolder&)>& once) {
  static Removal removal;
  const std::vector<DataFolder>& all = folders();
  std::vector<std::vector<double>> ms(all.size());
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (size_t i = 0; i < all.size(); ++i) {
        const double t = once(all[i]);
        if (t < 0) {
          state.SkipWithError("a run failed");
          return;
        }
        ms[i].push_back(t);
      }
    }
  }
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string name = "m" + std::to_string(kSizes[i] / 1000) + "k";
    std::vector<double> sorted = ms[i];
    std::sort(sorted.begin(), sorted.end());
    state.counters[name + "_min_ms"] = sorted.front();
    state.counters[name + "_med_ms"] = median(sorted);
    state.counters[name + "_max_ms"] = sorted.back();
    if (i > 0) state.counters[name + "_over_empty"] = median(ms[i]) / median(ms[0]);
  }
}

void BM_OpenStoreAndVault(benchmark::State& state) {
  by_size(state, [](const DataFolder& folder) {
    const auto start = Clock::now();
    auto opened = store::open_store_and_vault(folder.db(), folder.vault());
    if (!opened) return -1.0;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  });
}
BENCHMARK(BM_OpenStoreAndVault)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OpenWithFullScan(benchmark::State& state) {
  by_size(state, [](const DataFolder& folder) {
    const auto start = Clock::now();
    auto vault = store::open_vault(folder.vault());
    if (!vault) return -1.0;
    auto opened = store::open_store_with_vault(folder.db(), std::move(vault).value());
    if (!opened) return -1.0;
    auto scan = store::scan_vault(*opened.value().vault(), [](const fs::path&, const auto&) {});
    if (!scan) return -1.0;
    benchmark::DoNotOptimize(scan.value().conversations.size());
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  });
}
BENCHMARK(BM_OpenWithFullScan)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TrivialCommandProcess(benchmark::State& state) {
  std::vector<long> peaks(kSizes.size(), 0);
  // The first start of a data folder writes its settings and first project: not timed.
  for (const DataFolder& folder : folders()) {
    if (run_probe(folder) < 0) {
      state.SkipWithError("command-probe failed (is it built beside the benchmark?)");
      return;
    }
  }
  by_size(state, [&](const DataFolder& folder) {
    const auto start = Clock::now();
    const long peak = run_probe(folder);
    if (peak < 0) return -1.0;
    const double t = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const size_t i = static_cast<size_t>(&folder - folders().data());
    peaks[i] = std::max(peaks[i], peak);
    return t;
  });
  for (size_t i = 0; i < kSizes.size(); ++i) {
    state.counters["m" + std::to_string(kSizes[i] / 1000) + "k_peak_MiB"] =
        static_cast<double>(peaks[i]) / 1024.0;
  }
}
BENCHMARK(BM_TrivialCommandProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ProbeBuilds(benchmark::State& state) {
  std::vector<std::string> programs;
  if (const char* list = std::getenv("ZOR_STARTUP_BENCH_PROGRAMS")) {
    std::string rest = list;
    for (size_t colon; !rest.empty();
         rest = colon == std::string::npos ? "" : rest.substr(colon + 1)) {
      colon = rest.find(':');
      if (colon != 0) programs.push_back(rest.substr(0, colon));
    }
  }
  if (programs.empty()) {
    state.SkipWithError("ZOR_STARTUP_BENCH_PROGRAMS names no program");
    return;
  }
  constexpr int kBuildRounds = 21;
  std::vector<DataFolder> empty;
  for (const std::string& program : programs) {
    empty.push_back(DataFolder{zor_bench::make_temp_dir("zor-startup-builds")});
    fs::create_directories(empty.back().vault());
    // The first start writes the folder's settings and first project: not timed.
    if (run_probe(empty.back(), program) < 0) {
      state.SkipWithError(("cannot run " + program).c_str());
      return;
    }
  }
  std::vector<std::vector<double>> ms(programs.size());
  std::vector<std::vector<double>> ratio(programs.size());
  for (auto _ : state) {
    for (int round = 0; round < kBuildRounds; ++round) {
      for (size_t i = 0; i < programs.size(); ++i) {
        const auto start = Clock::now();
        if (run_probe(empty[i], programs[i]) < 0) {
          state.SkipWithError(("a run of " + programs[i] + " failed").c_str());
          return;
        }
        ms[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ratio[i].push_back(ms[i].back() / ms[0].back());
      }
    }
  }
  for (size_t i = 0; i < programs.size(); ++i) {
    const std::string name = "p" + std::to_string(i);
    std::vector<double> sorted = ms[i];
    std::sort(sorted.begin(), sorted.end());
    state.counters[name + "_min_ms"] = sorted.front();
    state.counters[name + "_med_ms"] = median(sorted);
    state.counters[name + "_max_ms"] = sorted.back();
    if (i > 0) state.counters[name + "_over_p0"] = median(ratio[i]);
  }
  std::error_code ignored;
  for (const DataFolder& f : empty) fs::remove_all(f.local_app_data, ignored);
}
BENCHMARK(BM_ProbeBuilds)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
