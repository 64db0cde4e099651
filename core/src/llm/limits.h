// The chat client's byte and size limits, in one place: how much of a reply is read, how long
// a stream may go silent, how much a stream may hold before its first event. Each is used where
// its header says; the request-fit policy's own limits (agent/request_fit.h) build on the reply
// and error body limits, since a refusal is read within them.
#pragma once

#include <chrono>
#include <cstddef>

namespace zor_core::llm {

// The longest silence of an exchange, the same as a stream's.
inline constexpr std::chrono::seconds kIdleLimit{60};
// How long keep-alive comments hold a stream whose first event has not come (a model that
// thinks before it answers); after it the idle limit runs out.
inline constexpr std::chrono::minutes kFirstEventLimit{5};
// The most of an error body that is read (the rest is not: its connection is closed), enough
// for any provider's JSON error and so for any refusal of a request for its length.
inline constexpr size_t kErrorBodyBytes = 64 * 1024;
// The longest whole reply (and model list) read; a longer one is Decode.
inline constexpr size_t kReplyBodyBytes = 16 * 1024 * 1024;
// The longest line, and the longest data of one event, of a chat reply's stream.
inline constexpr size_t kSseMaxEventBytes = 16 * 1024 * 1024;
// What a stream may hold before its first event that reads as a chunk (llm/stream.h): blank
// lines, and anything else.
inline constexpr size_t kBlankBytesBeforeEvent = 64 * 1024;
inline constexpr size_t kBytesBeforeEvent = 1024 * 1024;
// How much of a body is read to quote it in an error: enough for kQuotedChars of any encoding.
inline constexpr size_t kQuoteReadBytes = 4096;
inline constexpr size_t kQuotedChars = 200;

}  // namespace zor_core::llm
