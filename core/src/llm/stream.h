// Streamed replies: the body of a successful streamed reply read as server-sent events into
// StreamEvent items (parse_sse_stream), a wrapper that ends a stream silent for too long
// (idle_timeout_stream), and the merge of one reply's tool-call fragments into whole calls
// (merge_tool_call_deltas). Streams are pulled by one consumer thread and read their input only
// as items are asked for.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "llm/types.h"
#include "util/result.h"
#include "util/time.h"

namespace zor_core::llm {

// Why a body stopped before its end: the HTTP client's failure text, or the error the stream
// ends with in place of "Transport error: {text}" (the idle limit, a cancel).
struct BodyError {
  std::string text;
  std::optional<LlmError> error = std::nullopt;
};
using BodyChunk = Result<std::string, BodyError>;

// The body of a reply as a pull stream of byte chunks. next_chunk() gives the next chunk, nullopt
// at the end of the body (or promptly once `stop` is requested), or the failure when the
// connection broke. One consumer thread at a time.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual std::optional<BodyChunk> next_chunk(std::stop_token stop) = 0;
};
using ByteStreamPtr = std::unique_ptr<ByteStream>;

// The Transport text of a body that ended cleanly before "[DONE]" and before any finish reason:
// the reply may be cut anywhere, a tool call's arguments too.
inline constexpr std::string_view kStreamEndedEarlyText =
    "the stream ended before the reply was complete (no finish reason, no [DONE])";

// The events of one streamed reply. Each event's data is one StreamChunk: text, reasoning and
// tool-call fragments come out as they arrive, then one Done (finish reason and usage) or, when
// the reply had no text and no fragment, EmptyResponse. "[DONE]" ends the reply, and so does
// the end of the body once a finish reason has come; a body that ends before both is Transport
// (kStreamEndedEarlyText), as is a broken connection ("Transport error: {}"). Bad bytes and a
// chunk that does not read end it with Decode, a provider error object with Http 200.
// A stop request ends the stream with no further item.
EventStreamPtr parse_sse_stream(ByteStreamPtr body);

// Every item of `inner` unchanged, but when nothing arrives for `idle` (no item, and no byte the
// inner stream reports), the stream ends with Transport "ストリームが {} 秒間なにも返さなかった
// ため打ち切りました" (logged at WARN) and the inner stream is dropped. Time is the clock's.
EventStreamPtr idle_timeout_stream(EventStreamPtr inner, std::chrono::nanoseconds idle,
                                   const time::Clock& clock = time::system_clock());

// The ToolCallDelta items merged by index, in the order each index first appeared, with the
// first id and name seen for it and its argument pieces joined; an index that never got both an
// id and a name gives no call. Other events are skipped.
std::vector<ToolCall> merge_tool_call_deltas(const std::vector<StreamEvent>& events);

}  // namespace zor_core::llm
