// A streamed reply over loopback HTTP, end to end: 50 MiB of small text deltas served by the
// fake provider (a real HTTP/1.1 server, chunked), read by `curl -N` (its peer: the transfer
// alone), by the bare client and by the retrying client (events made, idle limit kept). Each
// iteration runs all three on the same stream, one after the other, so the figures of one run
// stand beside each other under the same load. Two shapes of the same bytes: one write per
// event (what providers do when they flush every token) and 16 KiB writes (the transfer is
// then no bottleneck and the client's own work shows).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "llm/openai_compat.h"
#include "llm/retry.h"
#include "support/fake_provider_process.h"

namespace {

namespace llm = zor_core::llm;
using Clock = std::chrono::steady_clock;

constexpr size_t kStreamBytes = 50 * 1024 * 1024;
constexpr size_t kCoalesced = 16 * 1024;

std::vector<std::string> events() {
  std::vector<std::string> out;
  const std::string pieces[] = {"こんにちは", "、", "world", " です。", "\\n", "答え"};
  size_t total = 0;
  for (size_t i = 0; total < kStreamBytes; ++i) {
    std::string event =
        R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1700000000,)"
        R"("model":"glm-5.2","choices":[{"index":0,"delta":{"content":")" +
        pieces[i % std::size(pieces)] + "\"},\"finish_reason\":null}]}\n\n";
    total += event.size();
    out.push_back(std::move(event));
  }
  out.push_back("data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n");
  out.push_back("data: [DONE]\n\n");
  return out;
}

// The script of one reply whose body is written in steps of `write` bytes (0: one per event).
std::string script(size_t write) {
  nlohmann::json steps = nlohmann::json::array();
  std::string pending;
  for (std::string& event : events()) {
    if (write == 0) {
      steps.push_back({{"raw", std::move(event)}});
      continue;
    }
    pending += event;
    if (pending.size() >= write) steps.push_back({{"raw", std::exchange(pending, {})}});
  }
  if (!pending.empty()) steps.push_back({{"raw", pending}});
  return nlohmann::json{{"replies", {{{"done", false}, {"events", steps}}}}}.dump();
}

zor_test::FakeProviderProcess& provider() {
  static zor_test::FakeProviderProcess* process = new zor_test::FakeProviderProcess();
  return *process;
}

size_t ignore_body(char*, size_t size, size_t count, void*) { return size * count; }

// Sets a script too large for the provider's form-encoded limit: sent as JSON.
bool set_script(const std::string& text) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  const std::string url = provider().root_url() + "/__script";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ignore_body);
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return status == 200;
}

double seconds_of(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double run_curl() {
  const std::string command =
      "curl -N -s --noproxy '*' -o /dev/null -H 'Content-Type: application/json' "
      "-d '{\"model\":\"glm-5.2\",\"messages\":[],\"stream\":true}' " +
      llm::chat_completions_url(provider().base_url());
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return seconds_of(Clock::now() - start);
}

double run_client(const llm::LlmClient& client) {
  const auto start = Clock::now();
  auto stream = client.chat_stream(
      llm::new_chat_request({llm::ChatMessage{llm::Role::kUser, "hi", {}, {}}}), {});
  if (!stream) return -1;
  bool done = false;
  size_t bytes = 0;
  while (auto item = stream.value()->next({})) {
    if (!item->has_value()) return -1;
    if (const auto* text = std::get_if<llm::TextDelta>(&item->value())) bytes += text->text.size();
    done = std::holds_alternative<llm::Done>(item->value());
  }
  benchmark::DoNotOptimize(bytes);
  return done ? seconds_of(Clock::now() - start) : -1;
}

void add_figures(benchmark::State& state, const std::string& name, std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  state.counters[name + "_min_ms"] = runs.front() * 1000;
  state.counters[name + "_med_ms"] = runs[runs.size() / 2] * 1000;
  state.counters[name + "_max_ms"] = runs.back() * 1000;
}

void BM_LoopbackStream(benchmark::State& state) {
  const std::string text = script(static_cast<size_t>(state.range(0)));
  auto bare = llm::new_openai_client(llm::LlmConfig{provider().base_url(), "k", "glm-5.2", true});
  if (!bare) {
    state.SkipWithError("no client");
    return;
  }
  const llm::RetryingClient retrying(bare.value(), llm::RetryPolicy::interactive());
  std::vector<double> curl, plain, retried;
  for (auto _ : state) {
    const std::pair<std::vector<double>*, std::function<double()>> runs[] = {
        {&curl, run_curl},
        {&plain, [&] { return run_client(*bare.value()); }},
        {&retried, [&] { return run_client(retrying); }}};
    for (const auto& [figures, run] : runs) {
      if (!set_script(text)) {
        state.SkipWithError("the provider refused the script");
        return;
      }
      const double seconds = run();
      if (seconds < 0) {
        state.SkipWithError("a transfer failed");
        return;
      }
      figures->push_back(seconds);
    }
    state.SetIterationTime(retried.back());
  }
  add_figures(state, "curl", curl);
  add_figures(state, "bare", plain);
  add_figures(state, "retrying", retried);
  std::vector<double> ratio;
  for (size_t i = 0; i < curl.size(); ++i) ratio.push_back(retried[i] / curl[i]);
  std::sort(ratio.begin(), ratio.end());
  state.counters["retrying_over_curl_med"] = ratio[ratio.size() / 2];
}
BENCHMARK(BM_LoopbackStream)
    ->Arg(0)
    ->Arg(kCoalesced)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
