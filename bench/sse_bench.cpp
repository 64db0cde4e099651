// Reading a streamed reply: a 50 MB server-sent-events transcript of small text deltas, the
// shape providers send, parsed into events (SSE reader, chunk JSON reading, event making).
#include <benchmark/benchmark.h>

#include <string>

#include "llm/stream.h"

namespace {

namespace llm = zor_core::llm;

constexpr size_t kTranscriptBytes = 50 * 1024 * 1024;
constexpr size_t kNetworkChunk = 16 * 1024;  // what libcurl hands over at a time

const std::string& transcript() {
  static const std::string wire = [] {
    std::string out;
    out.reserve(kTranscriptBytes + 256);
    const std::string pieces[] = {"こんにちは", "、", "world", " です。", "\\n", "答え"};
    size_t i = 0;
    while (out.size() < kTranscriptBytes) {
      out += R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1700000000,)";
      out += R"("model":"glm-5.2","choices":[{"index":0,"delta":{"content":")";
      out += pieces[i++ % std::size(pieces)];
      out += "\"},\"finish_reason\":null}]}\n\n";
    }
    out += "data: [DONE]\n\n";
    return out;
  }();
  return wire;
}

class Body final : public llm::ByteStream {
 public:
  explicit Body(const std::string& wire) : wire_(wire) {}
  std::optional<llm::BodyChunk> next_chunk(std::stop_token) override {
    if (pos_ >= wire_.size()) return std::nullopt;
    std::string chunk = wire_.substr(pos_, kNetworkChunk);
    pos_ += chunk.size();
    return llm::BodyChunk(std::move(chunk));
  }

 private:
  const std::string& wire_;
  size_t pos_ = 0;
};

void BM_ParseSseStream(benchmark::State& state) {
  const std::string& wire = transcript();
  for (auto _ : state) {
    auto stream = llm::parse_sse_stream(std::make_unique<Body>(wire));
    size_t events = 0;
    while (auto item = stream->next({})) ++events;
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_ParseSseStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
