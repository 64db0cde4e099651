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
#include <vector>

#include "llm/types.h"
#include "util/result.h"

namespace zor_core::llm {

// Why a body stopped before its end: the HTTP client's failure text.
struct BodyError {
  std::string text;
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

// The events of one streamed reply. Each event's data is one StreamChunk: text, reasoning and
// tool-call fragments come out as they arrive, then one Done (finish reason and usage) or, when
// the reply had no text and no fragment, EmptyResponse. "[DONE]" or the end of the body ends
// the reply; bad bytes, a chunk that does not read, a provider error object or a broken
// connection end it with an error item instead (Decode, or Http 200 for the error object).
// A stop request ends the stream with no further item.
EventStreamPtr parse_sse_stream(ByteStreamPtr body);

// Every item of `inner` unchanged, but when the inner stream gives no item within `idle` of
// being asked, the stream ends with Transport "ストリームが {} 秒間なにも返さなかったため打ち切り
// ました" (logged at WARN) and the inner stream is dropped. Only items count: comments and
// chunks that yield nothing do not reset the limit.
EventStreamPtr idle_timeout_stream(EventStreamPtr inner, std::chrono::nanoseconds idle);

// The idle error for a duration (its whole seconds in the text).
LlmError idle_timeout_error(std::chrono::nanoseconds idle);

// The ToolCallDelta items merged by index, in the order each index first appeared, with the
// first id and name seen for it and its argument pieces joined; an index that never got both an
// id and a name gives no call. Other events are skipped.
std::vector<ToolCall> merge_tool_call_deltas(const std::vector<StreamEvent>& events);

}  // namespace zor_core::llm
