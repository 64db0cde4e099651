// Any bytes through the SSE reader, whole and cut at every split point the first byte picks: the
// events must not depend on where the transfer cut the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>

#include "llm/sse_reader.h"

namespace llm = zor_core::llm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 16;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  llm::SseReader whole;
  std::deque<std::string> whole_events;
  const bool whole_ok = whole.feed(bytes, whole_events).has_value();

  llm::SseReader pieces;
  std::deque<std::string> piece_events;
  bool pieces_ok = true;
  for (size_t at = 0; at < bytes.size() && pieces_ok; at += step) {
    pieces_ok = pieces.feed(bytes.substr(at, step), piece_events).has_value();
  }
  if (whole_ok != pieces_ok) std::abort();
  if (whole_ok && whole_events != piece_events) std::abort();
  return 0;
}
