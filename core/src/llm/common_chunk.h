// The common chunk of a streamed reply read in one pass over its bytes: one choice whose delta
// carries texts only. Providers send hundreds of thousands of these in a long reply, so reading
// them without the record tables is most of the client's own work on a fast link. Pure,
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "llm/wire_reply.h"

namespace zor_core::llm {

// The chunk when it has the common shape: an object whose `choices` is null or holds at most one
// choice, that choice an object with a `delta` object and a `finish_reason` string or null, the
// delta's `content`, `reasoning_content` and `reasoning` strings or null and its `tool_calls`
// null; `error` and `usage` null or absent; any other key skipped as read_stream_chunk skips it.
// Nullopt for every other text, malformed ones included. A chunk given is the one
// read_stream_chunk gives for the same text.
std::optional<StreamChunk> read_common_chunk(std::string_view data);

// read_common_chunk, else read_stream_chunk (its chunk or its failure text).
Result<StreamChunk, std::string> read_chunk(std::string_view data);

}  // namespace zor_core::llm
