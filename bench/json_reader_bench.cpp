// The strict JSON reader on a 10 MB array of message-log records: typed reading into records,
// building a value, the syntax-only check, and nlohmann::json::parse of the same text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "util/json/record.h"
#include "util/json/text_reader.h"

namespace bench_records {

namespace json = zor_core::json;

// The fields mirror the keys ten_megabytes() writes. `model` is optional because the generator
// gives it to odd-numbered records alone.
struct LogRecord {
  std::uint32_t v = 0;
  std::string id;
  std::string author;
  std::string text;
  std::string created_at;
  std::string device;
  std::optional<std::string> model;
};
// The unnamed pointer is not read; its type ties this overload to LogRecord. The static is built
// on the first call, so the returned reference stays valid afterwards.
const json::Record<LogRecord>& json_record(const LogRecord*) {
  static const json::Record<LogRecord> record{
      "LogRecord",
      "",
      {json::required("v", &LogRecord::v), json::required("id", &LogRecord::id),
       json::required("author", &LogRecord::author), json::required("text", &LogRecord::text),
       json::required("created_at", &LogRecord::created_at),
       json::required("device", &LogRecord::device), json::optional("model", &LogRecord::model)}};
  return record;
}

}  // namespace bench_records

namespace {

// Records of 150 to 700 bytes, a third of them with Japanese text, some with escapes.
const std::string& ten_megabytes() {
  // Built once per process on the first call. Each benchmark fetches it before its loop, so making
  // the text is not timed and all four read the same bytes.
  static const std::string text = [] {
    std::string out = "[";
    // The size is tested before a record is added, so the text ends a little past 10,000,000
    // bytes, with the last record whole.
    for (int i = 0; out.size() < 10'000'000; ++i) {
      if (i > 0) out += ",\n";
      // ordered_json keeps insertion order, so the keys appear in the text in the order they are
      // set here.
      nlohmann::ordered_json r;
      r["v"] = 1;
      r["id"] = "01HZX" + std::to_string(1000000 + i) + "ABCDEFGHJK";
      r["author"] = i % 2 ? "assistant" : "user";
      std::string body;
      // One to seven pieces: i = 6 gives seven, i = 7 starts again at one.
      for (int k = 0; k <= i % 7; ++k) {
        body += i % 3 == 0 ? "日本語のテキストで、検索と索引の試験をする。"
                           : "Plain text with a \"quote\", a tab\t and a line\nbreak. ";
      }
      r["text"] = body;
      r["created_at"] = "2024-06-11T09:30:00.123456Z";
      r["device"] = "desktop";
      if (i % 2) r["model"] = "gpt-4o-mini";
      out += r.dump(-1, ' ', false);
    }
    out += "]";
    return out;
  }();
  return text;
}

void BM_TypedRecords(benchmark::State& state) {
  const std::string& text = ten_megabytes();
  for (auto _ : state) {
    auto read = zor_core::json::from_text<std::vector<bench_records::LogRecord>>(text);
    if (!read) state.SkipWithError(read.error().display().c_str());
    // Nothing else uses the result, so this stops the compiler from dropping the work.
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TypedRecords)->Unit(benchmark::kMillisecond);

void BM_BuildValue(benchmark::State& state) {
  const std::string& text = ten_megabytes();
  for (auto _ : state) {
    auto value = zor_core::json::parse_value(text);
    if (!value) state.SkipWithError(value.error().display().c_str());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BuildValue)->Unit(benchmark::kMillisecond);

void BM_CheckSyntax(benchmark::State& state) {
  const std::string& text = ten_megabytes();
  for (auto _ : state) {
    auto checked = zor_core::json::check_syntax(text);
    if (!checked) state.SkipWithError(checked.error().display().c_str());
    benchmark::DoNotOptimize(checked);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CheckSyntax)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = ten_megabytes();
  for (auto _ : state) {
    // No error branch here: by default this parse reports bad input by throwing.
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
