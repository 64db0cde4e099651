// Answers no provider should give, 2 GiB and more, from a loopback peer (a cpp-httplib server in
// this process, making its bodies as it writes them): a non-stream 200 of one line, a 500 of
// text, an endless text/plain body of blank lines, a data line that never ends (before any
// event and after one), and an endless stream of keep-alives after an event. Each runs once on
// the bare client: how long until the call ended, how long after a stop asked once 64 MiB were
// written (0 when it had ended before), what the peer wrote, and the process's peak RSS above
// what it held before (the peak is reset before each case). The outcome is the label.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "llm/openai_compat.h"
#include "own_peak.h"
#include "support/loopback_provider.h"

namespace {

namespace llm = zor_core::llm;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kBody = 2048 * kMiB;
constexpr std::uint64_t kStopAfter = 64 * kMiB;

const std::string kChunk = "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string outcome_of(llm::LlmResult<llm::EventStreamPtr> stream, std::stop_token stop) {
  if (!stream) return stream.error().display();
  std::string last;
  while (auto item = stream.value()->next(stop)) {
    if (!item->has_value()) return item->error().display();
    last = "events";
  }
  return last.empty() ? "ended" : last + ", then stopped";
}

void run_case(benchmark::State& state, zor_test::Answer answer) {
  zor_test::LoopbackProvider provider;
  provider.answer(std::move(answer));
  auto client = llm::new_openai_client(llm::LlmConfig{provider.base_url(), "k", "glm-5.2", true});
  if (!client) {
    state.SkipWithError("no client");
    return;
  }
  for (auto _ : state) {
    const long before_kib = zor_bench::status_kib("VmRSS");
    zor_bench::reset_peak();
    std::stop_source stop;
    const auto start = Clock::now();
    std::atomic<double> ended_ms{0};
    auto outcome = std::async(std::launch::async, [&] {
      std::string text =
          outcome_of(client.value()->chat_stream(
                         llm::new_chat_request({llm::ChatMessage{llm::Role::kUser, "hi", {}, {}}}),
                         stop.get_token()),
                     stop.get_token());
      ended_ms = ms_since(start);
      return text;
    });
    provider.wait_written(kStopAfter);
    const auto stopped_at = Clock::now();
    const bool ended_before =
        outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    stop.request_stop();
    std::string text = outcome.get();
    const double after_stop = ended_before ? 0 : ms_since(stopped_at);
    const zor_test::Written written = provider.wait_ended();
    state.SetIterationTime(ended_ms.load() / 1000);
    state.counters["ended_ms"] = ended_ms.load();
    state.counters["ms_after_stop"] = after_stop;
    state.counters["written_mib"] = static_cast<double>(written.bytes) / kMiB;
    state.counters["peak_rss_over_start_mib"] =
        static_cast<double>(zor_bench::status_kib("VmHWM") - before_kib) / 1024;
    if (text.size() > 110) text = text.substr(0, 100) + "...";
    state.SetLabel(text);
  }
}

void BM_TextPlain200OneLine(benchmark::State& state) {
  run_case(state, zor_test::repeated_answer(200, "text/plain", "", "x", kBody));
}
void BM_Error500(benchmark::State& state) {
  run_case(state, zor_test::repeated_answer(500, "text/plain", "", "E", kBody));
}
void BM_BlankTextPlain200(benchmark::State& state) {
  run_case(state, zor_test::repeated_answer(200, "text/plain", "", "\n", kBody));
}
void BM_DataLineBeforeAnyEvent(benchmark::State& state) {
  run_case(state, zor_test::repeated_answer(200, "text/event-stream", "data: ", "x", kBody));
}
void BM_DataLineAfterAnEvent(benchmark::State& state) {
  run_case(state,
           zor_test::repeated_answer(200, "text/event-stream", kChunk + "data: ", "x", kBody));
}
void BM_KeepAlivesAfterAnEvent(benchmark::State& state) {
  run_case(state,
           zor_test::repeated_answer(200, "text/event-stream", kChunk, ": keep-alive\n", kBody));
}

#define ZOR_CASE(name) \
  BENCHMARK(name)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
ZOR_CASE(BM_TextPlain200OneLine);
ZOR_CASE(BM_Error500);
ZOR_CASE(BM_BlankTextPlain200);
ZOR_CASE(BM_DataLineBeforeAnyEvent);
ZOR_CASE(BM_DataLineAfterAnEvent);
ZOR_CASE(BM_KeepAlivesAfterAnEvent);

}  // namespace

BENCHMARK_MAIN();
