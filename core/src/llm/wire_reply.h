// The reply records of the chat-completions endpoint: the whole reply (WireResponse) and the
// chunks of a streamed one (StreamChunk), with the records they share. Both are read with the
// core's strict JSON reader: unlisted keys skipped, a repeated key refused, texts only from
// strings, counts 0..4294967295, nesting at most 127 levels, exactly one value per text. A
// failure is one text naming the problem and the record ("invalid type: null, expected struct
// StreamDelta at line 1 column 20"). Pure, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/types.h"
#include "util/json/record.h"

namespace zor_core::llm {

struct WireError {
  std::optional<std::string> message;
  std::optional<std::string> type;
  std::optional<std::string> code;  // a string, or a number kept as written
};
struct WirePromptTokensDetails {
  std::optional<std::uint32_t> cached_tokens;
};
struct WireUsage {
  std::optional<std::uint32_t> prompt_tokens;
  std::optional<std::uint32_t> completion_tokens;
  std::optional<std::uint32_t> total_tokens;
  std::optional<WirePromptTokensDetails> prompt_tokens_details;
  std::optional<std::uint32_t> prompt_cache_hit_tokens;
};

// The whole reply.
struct WireRespFunction {
  std::string name;       // missing: empty
  std::string arguments;  // missing: empty; an object fails the read
};
struct WireRespToolCall {
  std::string id;             // missing: empty; null fails
  WireRespFunction function;  // missing: empty name and arguments; null fails
};
struct WireRespMessage {
  std::optional<std::string> content;
  std::optional<std::string> reasoning_content;
  std::optional<std::string> reasoning;  // used only when reasoning_content is absent
  std::vector<WireRespToolCall> tool_calls;
};
struct WireChoice {
  WireRespMessage message;  // required
  std::optional<std::string> finish_reason;
};
struct WireResponse {
  std::vector<WireChoice> choices;
  std::optional<WireError> error;
  std::optional<WireUsage> usage;
};

// One chunk of a streamed reply; nothing in it is required.
struct StreamToolFunction {
  std::optional<std::string> name;
  std::optional<std::string> arguments;
};
struct StreamToolCall {
  std::uint64_t index = 0;  // missing: 0; null, negative or fractional fails
  std::optional<std::string> id;
  std::optional<StreamToolFunction> function;
};
struct StreamDelta {
  std::optional<std::string> content;
  std::optional<std::string> reasoning_content;
  std::optional<std::string> reasoning;  // used only when reasoning_content is absent
  std::vector<StreamToolCall> tool_calls;
};
struct StreamChoice {
  StreamDelta delta;  // missing: all absent; null fails
  std::optional<std::string> finish_reason;
};
struct StreamChunk {
  std::vector<StreamChoice> choices;
  std::optional<WireError> error;
  std::optional<WireUsage> usage;
};

// The field tables a chunk is read with, for the tests that compare the one-pass reader
// (common_chunk.h) with them field for field.
const json::Record<StreamDelta>& json_record(const StreamDelta*);
const json::Record<StreamChoice>& json_record(const StreamChoice*);
const json::Record<StreamChunk>& json_record(const StreamChunk*);

Result<WireResponse, std::string> read_wire_response(std::string_view body);
Result<StreamChunk, std::string> read_stream_chunk(std::string_view data);

// The provider's error: an Http error with status 200. No choice: EmptyResponse. Otherwise the
// first choice, its texts moved over as received.
LlmResult<ChatResponse> into_chat_response(WireResponse reply);

inline constexpr std::string_view kProviderErrorWithoutDetail =
    "プロバイダが詳細のないエラーを返しました";

// The token counts of a reply; the cached count from `prompt_tokens_details` when it has one,
// else from `prompt_cache_hit_tokens`.
Usage usage_of(const WireUsage& wire);

// "message / type=... / code=..." from the parts that are not blank (the message trimmed, the
// others as received), or the fixed text when all are blank.
std::string provider_error_text(const WireError& error);

}  // namespace zor_core::llm
