/*
 * Reads the JSON text of a chat reply into typed records and turns these into the core's own
 * response, usage and error values. Each json_record overload describes the fields of one struct,
 * and the reader goes from an outer record to the nested ones through these tables. A whole body
 * passes through read_wire_response and then into_chat_response; a streamed chunk ends as the
 * StreamChunk that read_stream_chunk returns. usage_of and provider_error_text work on the usage
 * and error records that both reply shapes share.
 */
#include "llm/wire_reply.h"

#include <utility>

#include "util/json/record.h"
#include "util/text.h"

namespace zor_core::llm {

namespace {

// An error code: providers send a string ("rate_limit") or a number (502); a number is kept as
// it was written.
struct CodeText {
  using Value = std::string;
  static const json::Kind& kind() { return json::Text::kind(); }
  // The first character of the next token chooses the branch. The number read is only checked, and
  // its value is dropped: the text between the two offsets is what is kept, so 1.50 stays "1.50".
  static json::JsonStatus read(json::TextReader& in, Value& out) {
    const std::optional<char> next = in.peek_token();
    if (next && (*next == '-' || (*next >= '0' && *next <= '9'))) {
      // Taken before read_number moves the reader, or the slice below would be empty.
      const size_t start = in.offset();
      TRY_VOID(in.read_number());
      out.assign(in.text().substr(start, in.offset() - start));
      return {};
    }
    if (next && *next == '"') return in.read_string(out);
    // A boolean, an object, an array or the end of the text gets here.
    return in.invalid_type_here("a string or a number");
  }
  static json::JsonStatus read(json::ValueIn in, Value& out) {
    if (in.get().is_number()) {
      // A parsed value no longer has its source text, so the number is written out again: 502
      // gives "502".
      out = in.get().dump();
      return {};
    }
    return json::Text::read(in, out);
  }
  // Always a JSON string, so a code read as the number 502 is written as "502".
  static std::optional<nlohmann::json> to_json(const Value& v) { return nlohmann::json(v); }
};

}  // namespace

// Record tables, found by argument-dependent lookup. Fields in declaration order; the names are
// the ones the reader's failure texts show ("expected struct StreamDelta").
const json::Record<WireError>& json_record(const WireError*) {
  // Built on the first call and shared from then on; the language makes that first call
  // thread-safe. The pointer parameter only selects the overload and is never read, so it may be
  // null.
  static const json::Record<WireError> record{
      "WireError",
      "",
      {json::optional("message", &WireError::message), json::optional("type", &WireError::type),
       json::optional<CodeText>("code", &WireError::code)}};
  return record;
}

const json::Record<WirePromptTokensDetails>& json_record(const WirePromptTokensDetails*) {
  static const json::Record<WirePromptTokensDetails> record{
      "WirePromptTokensDetails",
      "",
      {json::optional<json::U32>("cached_tokens", &WirePromptTokensDetails::cached_tokens)}};
  return record;
}

// Cached tokens can arrive under two keys; both are read here and usage_of chooses between them.
const json::Record<WireUsage>& json_record(const WireUsage*) {
  static const json::Record<WireUsage> record{
      "WireUsage",
      "",
      {json::optional<json::U32>("prompt_tokens", &WireUsage::prompt_tokens),
       json::optional<json::U32>("completion_tokens", &WireUsage::completion_tokens),
       json::optional<json::U32>("total_tokens", &WireUsage::total_tokens),
       json::optional("prompt_tokens_details", &WireUsage::prompt_tokens_details),
       json::optional<json::U32>("prompt_cache_hit_tokens", &WireUsage::prompt_cache_hit_tokens)}};
  return record;
}

// Defaulted rather than optional, so into_chat_response can move both texts without testing
// whether they were sent.
const json::Record<WireRespFunction>& json_record(const WireRespFunction*) {
  static const json::Record<WireRespFunction> record{
      "WireRespFunction",
      "",
      {json::defaulted("name", &WireRespFunction::name),
       json::defaulted("arguments", &WireRespFunction::arguments)}};
  return record;
}

const json::Record<WireRespToolCall>& json_record(const WireRespToolCall*) {
  static const json::Record<WireRespToolCall> record{
      "WireRespToolCall",
      "",
      {json::defaulted("id", &WireRespToolCall::id),
       json::defaulted("function", &WireRespToolCall::function)}};
  return record;
}

const json::Record<WireRespMessage>& json_record(const WireRespMessage*) {
  static const json::Record<WireRespMessage> record{
      "WireRespMessage",
      "",
      {json::optional("content", &WireRespMessage::content),
       json::optional("reasoning_content", &WireRespMessage::reasoning_content),
       json::optional("reasoning", &WireRespMessage::reasoning),
       json::optional("tool_calls", &WireRespMessage::tool_calls)}};
  return record;
}

// The message is the one required field in these tables: a choice without it fails the read of the
// whole reply.
const json::Record<WireChoice>& json_record(const WireChoice*) {
  static const json::Record<WireChoice> record{
      "WireChoice",
      "",
      {json::required("message", &WireChoice::message),
       json::optional("finish_reason", &WireChoice::finish_reason)}};
  return record;
}

// With choices optional, a body that holds only an error still reads, and the provider's own text
// can be reported instead of a missing field.
const json::Record<WireResponse>& json_record(const WireResponse*) {
  static const json::Record<WireResponse> record{"WireResponse",
                                                 "",
                                                 {json::optional("choices", &WireResponse::choices),
                                                  json::optional("error", &WireResponse::error),
                                                  json::optional("usage", &WireResponse::usage)}};
  return record;
}

// Optional, unlike WireRespFunction, so a chunk that brings only a further piece of the arguments
// shows its name as absent, not as empty.
const json::Record<StreamToolFunction>& json_record(const StreamToolFunction*) {
  static const json::Record<StreamToolFunction> record{
      "StreamToolFunction",
      "",
      {json::optional("name", &StreamToolFunction::name),
       json::optional("arguments", &StreamToolFunction::arguments)}};
  return record;
}

// A call without an index reads as 0, which cannot be told from a call that really sent 0.
const json::Record<StreamToolCall>& json_record(const StreamToolCall*) {
  static const json::Record<StreamToolCall> record{
      "StreamToolCall",
      "",
      {json::defaulted<json::U64>("index", &StreamToolCall::index),
       json::optional("id", &StreamToolCall::id),
       json::optional("function", &StreamToolCall::function)}};
  return record;
}

const json::Record<StreamDelta>& json_record(const StreamDelta*) {
  static const json::Record<StreamDelta> record{
      "StreamDelta",
      "",
      {json::optional("content", &StreamDelta::content),
       json::optional("reasoning_content", &StreamDelta::reasoning_content),
       json::optional("reasoning", &StreamDelta::reasoning),
       json::optional("tool_calls", &StreamDelta::tool_calls)}};
  return record;
}

// A choice that carries only a finish_reason is valid and gets an empty delta.
const json::Record<StreamChoice>& json_record(const StreamChoice*) {
  static const json::Record<StreamChoice> record{
      "StreamChoice",
      "",
      {json::defaulted("delta", &StreamChoice::delta),
       json::optional("finish_reason", &StreamChoice::finish_reason)}};
  return record;
}

// The usage may come in a chunk whose choices are empty, so neither may depend on the other.
const json::Record<StreamChunk>& json_record(const StreamChunk*) {
  static const json::Record<StreamChunk> record{
      "StreamChunk",
      "",
      {json::optional("choices", &StreamChunk::choices),
       json::optional("error", &StreamChunk::error), json::optional("usage", &StreamChunk::usage)}};
  return record;
}

// A provider error in well-formed JSON counts as a successful read here; into_chat_response makes
// it a failure.
Result<WireResponse, std::string> read_wire_response(std::string_view body) {
  auto read = json::from_text<WireResponse>(body);
  if (!read) return read.error().display();
  return std::move(read).value();
}

// The texts returned may begin or end with half a character, which is whole again only when the
// chunks are joined in order.
Result<StreamChunk, std::string> read_stream_chunk(std::string_view data) {
  // A server that cuts its text by UTF-16 units sends the halves of a pair in two chunks.
  auto read = json::from_text<StreamChunk>(data, json::LoneSurrogates::kKeep);
  if (!read) return read.error().display();
  return std::move(read).value();
}

Usage usage_of(const WireUsage& wire) {
  Usage usage;
  usage.prompt_tokens = wire.prompt_tokens;
  usage.completion_tokens = wire.completion_tokens;
  usage.total_tokens = wire.total_tokens;
  // Presence decides, not the value: a nested count of 0 wins over a hit count of 128. Details
  // without a count fall through to the hit count.
  usage.cached_tokens = wire.prompt_tokens_details && wire.prompt_tokens_details->cached_tokens
                            ? wire.prompt_tokens_details->cached_tokens
                            : wire.prompt_cache_hit_tokens;
  return usage;
}

// A message " Too many requests ", type "rate_limit" and code 429 give "Too many requests /
// type=rate_limit / code=429".
std::string provider_error_text(const WireError& error) {
  std::string out;
  auto add = [&out](std::string_view part) {
    if (!out.empty()) out += " / ";
    out += part;
  };
  if (error.message && !text::is_blank(*error.message)) add(text::trim(*error.message));
  if (error.type && !text::is_blank(*error.type)) add("type=" + *error.type);
  if (error.code && !text::is_blank(*error.code)) add("code=" + *error.code);
  if (out.empty()) out = kProviderErrorWithoutDetail;
  return out;
}

// Takes the reply by value and empties it. The usage is not carried over, so a caller that wants
// the counts must call usage_of before moving the reply in.
LlmResult<ChatResponse> into_chat_response(WireResponse reply) {
  // Tested before the choices, so an error wins even when choices came with it.
  if (reply.error) return LlmError::http(200, provider_error_text(*reply.error));
  if (reply.choices.empty()) return LlmError::empty_response();
  WireChoice& choice = reply.choices.front();
  ChatResponse response;
  response.content = std::move(choice.message.content).value_or("");
  // A reasoning_content that is present but empty still wins, and reasoning is then dropped.
  response.reasoning = choice.message.reasoning_content
                           ? std::move(*choice.message.reasoning_content)
                           : std::move(choice.message.reasoning).value_or("");
  response.tool_calls.reserve(choice.message.tool_calls.size());
  for (WireRespToolCall& call : choice.message.tool_calls) {
    response.tool_calls.push_back(ToolCall{std::move(call.id), std::move(call.function.name),
                                           std::move(call.function.arguments)});
  }
  response.finish_reason = std::move(choice.finish_reason);
  return response;
}

}  // namespace zor_core::llm
