// UTF-8 lossy decoding and scalar counting over 64 KiB of Japanese and ASCII text, clean and
// with an invalid byte every 100 bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "util/text.h"

namespace {

std::string sample(bool broken) {
  std::string text;
  while (text.size() < 64 * 1024) text += "ログの行 log line 日本語テキスト mixed with ASCII. ";
  if (broken) {
    for (size_t i = 50; i < text.size(); i += 100) text[i] = '\xFF';
  }
  return text;
}

void BM_LossyUtf8(benchmark::State& state) {
  const std::string text = sample(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(zor_core::text::lossy_utf8(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LossyUtf8)->Arg(0)->Arg(1);

void BM_CharCount(benchmark::State& state) {
  const std::string text = sample(false);
  for (auto _ : state) benchmark::DoNotOptimize(zor_core::text::char_count(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CharCount);

}  // namespace

BENCHMARK_MAIN();
