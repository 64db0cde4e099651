// The application's other reply bodies, 2 GiB and endless, from a loopback peer (a cpp-httplib
// server in this process, making its bodies as it writes them): the changelog, the update
// manifest and a web search, each a 2 GiB 200, an endless 200 and an endless 500. Each runs once:
// how long until the call ended, what the peer wrote before it saw the client leave, and the
// process's peak RSS above what it held before (the peak is reset before each case). The
// outcome is the label.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "commands/update/update_commands.h"
#include "infra/secrets/memory_credential_store.h"
#include "infra/updater/updater.h"
#include "infra/web/web_search.h"
#include "own_peak.h"
#include "support/loopback_provider.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace infra = tarn_agent::infra;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kBody = 2048 * kMiB;
constexpr std::uint64_t kEndless = std::numeric_limits<std::uint64_t>::max();

// The call under test, given the peer's base URL; its error text, or "ok".
using Call = std::function<std::string(const std::string& base)>;

std::string changelog(const std::string& base) {
  const nlohmann::json config = {
      {"plugins", {{"updater", {{"endpoints", {base + "/latest.json"}}}}}}};
  auto got = tarn_agent::commands::update::fetch_changelog(config);
  return got ? "ok" : got.error();
}

std::string manifest(const std::string& base) {
  infra::updater::UpdaterConfig config;
  config.current_version = "0.15.0";
  config.endpoints = {base + "/latest.json"};
  auto got = infra::updater::check_for_update(config);
  return got ? "ok" : got.error();
}

std::string search(const std::string& base) {
  infra::secrets::MemoryCredentialStore store(
      std::map<std::string, std::string>{{"global-secret/VQLPV_KZKQ", "k"}});
  auto got =
      infra::web::run_web_search(store, std::nullopt, "q", 5, {}, infra::web::SearchOptions{base});
  return got ? "ok" : got.error().text;
}

void run_case(benchmark::State& state, const Call& call, zor_test::Answer answer) {
  zor_test::LoopbackProvider peer;
  for (auto _ : state) {
    peer.answer(answer);
    const long before_kib = zor_bench::status_kib("VmRSS");
    zor_bench::reset_peak();
    const auto start = Clock::now();
    std::string text = call(peer.base_url());
    const double ended_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const zor_test::Written written = peer.wait_ended();
    state.SetIterationTime(ended_ms / 1000);
    state.counters["ended_ms"] = ended_ms;
    state.counters["written_mib"] = static_cast<double>(written.bytes) / kMiB;
    state.counters["peak_rss_over_start_mib"] =
        static_cast<double>(zor_bench::status_kib("VmHWM") - before_kib) / 1024;
    if (text.size() > 110) text = text.substr(0, 100) + "...";
    state.SetLabel(text);
  }
}

const std::string kJsonStart = R"({"web":{"results":[)";
const std::string kHit = R"({"title":"t","url":"https://a.test/","description":"d"},)";

#define ZOR_BODIES(what, call, type, start, unit)                                                \
  void BM_##what##_2GiB(benchmark::State& state) {                                               \
    run_case(state, call, zor_test::repeated_answer(200, type, start, unit, kBody));             \
  }                                                                                              \
  void BM_##what##_Endless(benchmark::State& state) {                                            \
    run_case(state, call, zor_test::repeated_answer(200, type, start, unit, kEndless));          \
  }                                                                                              \
  void BM_##what##_Endless500(benchmark::State& state) {                                         \
    run_case(state, call, zor_test::repeated_answer(500, "text/plain", "", "E", kEndless));      \
  }                                                                                              \
  BENCHMARK(BM_##what##_2GiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);    \
  BENCHMARK(BM_##what##_Endless)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond); \
  BENCHMARK(BM_##what##_Endless500)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)

ZOR_BODIES(Changelog, changelog, "text/markdown", "# 変更履歴\n", "- x\n");
ZOR_BODIES(Manifest, manifest, "application/json", R"({"version":")", "9");
ZOR_BODIES(Search, search, "application/json", kJsonStart, kHit);

}  // namespace

BENCHMARK_MAIN();
