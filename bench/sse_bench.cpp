// Reading a streamed reply: a 50 MB server-sent-events transcript of small text deltas, the
// shape providers send, parsed into events (SSE reader, chunk JSON reading, event making); and
// a 10 MB tool-call argument sent as one event (one line) in 1 KiB pieces beside the same
// argument bytes sent as small fragments. The transcript's chunk texts are also read alone, by
// the full record reader and by the one-pass reader of the common shape, side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "llm/common_chunk.h"
#include "llm/stream.h"
#include "llm/wire_reply.h"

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

constexpr size_t kArgumentBytes = 10 * 1000 * 1000;
constexpr size_t kSmallPiece = 1024;  // what a slow link hands over at a time
constexpr size_t kFragmentBytes = 64;

// The argument JSON of a write_file call with 10 MB of content, escaped as it stands inside the
// chunk's "arguments" string.
const std::string& escaped_argument() {
  static const std::string argument = [] {
    std::string out = R"({\"path\":\"/tmp/big.txt\",\"content\":\")";
    const std::string line = "行 of generated text with a tab\\t and a quote \\\"q\\\"\\n";
    while (out.size() < kArgumentBytes) out += line;
    out += R"(\"})";
    return out;
  }();
  return argument;
}

std::string fragment_event(std::string_view arguments, bool first) {
  std::string out = R"(data: {"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,)";
  if (first) out += R"("id":"call_1","type":"function",)";
  out += R"("function":{)";
  if (first) out += R"("name":"write_file",)";
  out += R"("arguments":")";
  out += arguments;
  out += "\"}}]},\"finish_reason\":null}]}\n\n";
  return out;
}

const std::string& one_line_call() {
  static const std::string wire = fragment_event(escaped_argument(), true) +
                                  R"(data: {"choices":[{"delta":{},"finish_reason":"tool_calls"}]})"
                                  "\n\ndata: [DONE]\n\n";
  return wire;
}

// The same argument in fragments of about 64 bytes, never splitting an escape.
const std::string& fragmented_call() {
  static const std::string wire = [] {
    const std::string& argument = escaped_argument();
    std::string out;
    size_t pos = 0;
    while (pos < argument.size()) {
      size_t end = std::min(argument.size(), pos + kFragmentBytes);
      while (end < argument.size() &&
             (argument[end - 1] == '\\' ||
              (static_cast<unsigned char>(argument[end]) & 0xC0) == 0x80)) {
        ++end;
      }
      out += fragment_event(std::string_view(argument).substr(pos, end - pos), pos == 0);
      pos = end;
    }
    out += R"(data: {"choices":[{"delta":{},"finish_reason":"tool_calls"}]})"
           "\n\ndata: [DONE]\n\n";
    return out;
  }();
  return wire;
}

class Body final : public llm::ByteStream {
 public:
  Body(const std::string& wire, size_t chunk) : wire_(wire), chunk_(chunk) {}
  std::optional<llm::BodyChunk> next_chunk(std::stop_token) override {
    if (pos_ >= wire_.size()) return std::nullopt;
    std::string chunk = wire_.substr(pos_, chunk_);
    pos_ += chunk.size();
    return llm::BodyChunk(std::move(chunk));
  }

 private:
  const std::string& wire_;
  size_t chunk_;
  size_t pos_ = 0;
};

void parse_all(benchmark::State& state, const std::string& wire, size_t chunk) {
  for (auto _ : state) {
    auto stream = llm::parse_sse_stream(std::make_unique<Body>(wire, chunk));
    size_t events = 0;
    bool done = false;
    while (auto item = stream->next({})) {
      ++events;
      done = item->has_value() && std::holds_alternative<llm::Done>(item->value());
    }
    if (!done) state.SkipWithError("the stream did not end with Done");
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}

void BM_ParseSseStream(benchmark::State& state) { parse_all(state, transcript(), kNetworkChunk); }
BENCHMARK(BM_ParseSseStream)->Unit(benchmark::kMillisecond);

// One 10 MB line in 1 KiB pieces: the unfinished line must not be searched or copied again
// for every piece.
void BM_OneLineToolCallIn1KiBPieces(benchmark::State& state) {
  parse_all(state, one_line_call(), kSmallPiece);
}
BENCHMARK(BM_OneLineToolCallIn1KiBPieces)->Unit(benchmark::kMillisecond);

// Its peer: the same argument bytes as small fragments, also in 1 KiB pieces.
void BM_FragmentedToolCallIn1KiBPieces(benchmark::State& state) {
  parse_all(state, fragmented_call(), kSmallPiece);
}
BENCHMARK(BM_FragmentedToolCallIn1KiBPieces)->Unit(benchmark::kMillisecond);

// The chunk texts of the transcript (the data of each event but the last).
const std::vector<std::string_view>& transcript_chunks() {
  static const std::vector<std::string_view> chunks = [] {
    std::vector<std::string_view> out;
    const std::string_view wire = transcript();
    constexpr std::string_view kData = "data: ";
    for (size_t pos = 0; pos < wire.size();) {
      const size_t end = wire.find("\n\n", pos);
      const std::string_view data = wire.substr(pos + kData.size(), end - pos - kData.size());
      if (data != "[DONE]") out.push_back(data);
      pos = end + 2;
    }
    return out;
  }();
  return chunks;
}

// Each iteration reads every chunk text both ways in turn, so the two stand side by side under
// the same load.
void BM_ReadChunkTexts(benchmark::State& state) {
  const auto& chunks = transcript_chunks();
  std::vector<double> full_ms, common_ms;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    size_t bytes = 0;
    auto start = Clock::now();
    for (std::string_view data : chunks) {
      auto chunk = llm::read_stream_chunk(data);
      if (!chunk || chunk->choices.size() != 1) state.SkipWithError("a chunk was not read");
      bytes += chunk->choices[0].delta.content->size();
    }
    full_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    start = Clock::now();
    for (std::string_view data : chunks) {
      auto chunk = llm::read_common_chunk(data);
      if (!chunk || chunk->choices.size() != 1) state.SkipWithError("a chunk was not common");
      bytes -= chunk->choices[0].delta.content->size();
    }
    common_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (bytes != 0) state.SkipWithError("the readers gave other texts");
  }
  for (auto* runs : {&full_ms, &common_ms}) std::sort(runs->begin(), runs->end());
  state.counters["chunks"] = static_cast<double>(chunks.size());
  state.counters["full_med_ms"] = full_ms[full_ms.size() / 2];
  state.counters["common_med_ms"] = common_ms[common_ms.size() / 2];
  state.counters["common_over_full"] =
      common_ms[common_ms.size() / 2] / full_ms[full_ms.size() / 2];
}
BENCHMARK(BM_ReadChunkTexts)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
