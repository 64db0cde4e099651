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

#include "llm/limits.h"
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
// connection broke. The reader calls progress() when the bytes so far made a complete line or
// event, which is what an idle limit of the body counts. One consumer thread at a time.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual std::optional<BodyChunk> next_chunk(std::stop_token stop) = 0;
  virtual void progress() {}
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
// A stop request ends the stream with no further item. progress() of the body is called for
// every complete line that carries something (a field or a comment, keep-alives among them) and
// every event; blank lines that end no event are not progress. Before the first event, lines
// are progress only within the first-event limit: keep-alives while a model thinks hold the
// stream that long, and then its idle limit runs out.
// Until the first event that reads as a chunk, what the body may hold is bounded: more than
// kBlankBytesBeforeEvent of blank lines, or kBytesBeforeEvent of anything but an event's data
// (which a first tool call may fill with megabytes), ends the stream with
// Decode (not_an_event_stream, saying what came); bytes that are not UTF-8 there end it the same
// way with the quote of the body's start (quote_body_head), which names a compressed body, and
// so does a body that ends with no event and bytes that are not UTF-8 at its start. An
// event longer than kSseMaxEventBytes ends the stream with Decode ("Parse error: ...").
// `options.unsure`: the reply did not say it is an event stream (no Content-Type, or text/plain
// beginning as one); then a body that ends, or whose first event does not read as a chunk,
// before any event read as one is Decode with the quote of its start, not an early end.
struct SseOptions {
  std::string content_type = "text/event-stream";  // for the quote's charset and media type
  std::string content_encoding;  // the Content-Encoding value, which the quote names
  bool unsure = false;
  // How long after the stream's start lines without an event still count as progress.
  std::optional<std::chrono::nanoseconds> first_event_limit;
  const time::Clock* clock = &time::system_clock();
};
// What came when more than kBlankBytesBeforeEvent (llm/limits.h) of blank lines came first; the
// count is of the blank bytes seen.
inline constexpr std::string_view kBlankLinesText = "{} bytes of blank lines and no event";
EventStreamPtr parse_sse_stream(ByteStreamPtr body, SseOptions options = {});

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
