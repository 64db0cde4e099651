// 100,000 streamed deltas through the turn's token sink (reply buffer, payload, emitter) into an
// emitter that only counts, beside writing the same chat:token payloads alone. The deltas are
// cut from a real document of this machine (mixed Japanese and ASCII), 1 to 6 characters each,
// as a model streams them.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ipc/event_payloads.h"
#include "session/event_sinks.h"
#include "util/text.h"

namespace {

namespace ipc = tarn_agent::ipc;
namespace session = tarn_agent::session;

constexpr size_t kDeltas = 100000;

// Stands in for the application at the end of the sink: events are counted and their payloads
// dropped, so the time measured is that of the sink and the payload building rather than of
// delivery.
class CountingAppHandle final : public ipc::AppHandle {
 public:
  void emit_json(std::string_view, std::string payload) override {
    ++events;
    bytes += payload.size();
  }
  zor_core::Result<void, std::string> show_desktop_notification(std::string_view,
                                                                std::string_view) override {
    return {};
  }
  void play_sound(ipc::SoundCue) override {}
  void stop_sound() override {}
  void exit(int) override {}
  void restart() override {}
  size_t events = 0;
  size_t bytes = 0;
};

// Cut once and kept, and called by both benchmarks before their timed loops, so they see identical
// pieces and file reading stays out of the results.
const std::vector<std::string>& deltas() {
  static const std::vector<std::string> pieces = [] {
    std::string text;
    for (const char* path : {TARN_SOURCE_DIR "/README.md", "/usr/share/common-licenses/GPL-3"}) {
      // A file that can't be opened adds nothing to the text; the built-in sentence below is used
      // only when both come out empty.
      std::ifstream in(path, std::ios::binary);
      text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Makes the text valid UTF-8 before it is cut by characters.
    text = zor_core::text::lossy_utf8(text);
    if (text.empty()) text = "こんにちは、世界。Hello \"world\"\n";
    std::vector<std::string> out;
    // A view into `text`, which must therefore stay unchanged from here on; the pieces themselves
    // are copied into `out`.
    std::string_view rest = text;
    size_t width = 1;
    while (out.size() < kDeltas) {
      // Starts the document again when it runs out, so a short text still yields kDeltas pieces.
      // The last piece before the restart may be shorter than width.
      if (rest.empty()) rest = text;
      std::string_view piece = zor_core::text::take_chars(rest, width);
      out.emplace_back(piece);
      rest.remove_prefix(piece.size());
      // Cycles 1, 2, ... 6 and back to 1 (6 % 6 + 1), so six full pieces take 21 characters, 3.5
      // on average.
      width = width % 6 + 1;
    }
    return out;
  }();
  return pieces;
}

void BM_TokenSink(benchmark::State& state) {
  const auto& pieces = deltas();
  for (auto _ : state) {
    // A new handle and reply buffer each iteration, so no run starts with the text of the previous
    // one; creating them is part of the timed work.
    auto app = std::make_shared<CountingAppHandle>();
    auto reply = std::make_shared<session::ReplyBuffer>();
    auto sink = session::token_sink({app, "01JCONVERSATION0000000000", reply, nullptr});
    for (const auto& piece : pieces) sink(piece);
    benchmark::DoNotOptimize(app->bytes);
  }
  // One item is one delta, so the rates of the two benchmarks compare directly.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kDeltas));
}
BENCHMARK(BM_TokenSink)->Unit(benchmark::kMillisecond);

// The baseline: the same id and pieces turned into payload text with no sink or reply buffer. What
// BM_TokenSink takes beyond this is the cost of the rest of the path.
void BM_PayloadsAlone(benchmark::State& state) {
  const auto& pieces = deltas();
  for (auto _ : state) {
    size_t bytes = 0;
    for (const auto& piece : pieces) {
      bytes += ipc::payload_text(ipc::ChatTokenPayload{"01JCONVERSATION0000000000", piece}).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kDeltas));
}
BENCHMARK(BM_PayloadsAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
