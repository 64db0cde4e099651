// A scripted chat client for tests. It answers each request with the next reply of a JSON
// script and records every request it was given. Streamed replies are rendered to the bytes a
// provider would send and read by the real SSE reader, so events, endings and errors are the
// ones the HTTP client gives for the same script against the fake provider (tests/fake_provider).
// Thread-safe.
//
// Script format (shared with the fake provider):
//
//   {
//     "replies": [ REPLY, ... ],     one per chat request, used in order
//     "models": ["id", ...],         the provider's GET /v1/models (default: none); or a REPLY
//                                    object whose "status" and "body" are answered as they are
//     "show": { ... }                the provider's POST /api/show reply (default: 404)
//     "refuse_over": {"tokens": N, "style": "openai"}
//                                    (provider only) a chat request whose body is over N tokens
//                                    (bytes / 4, tools included) is refused with 400 for its
//                                    length, in the words of "openai", "anthropic", "llama.cpp"
//                                    or "ollama" (no figures), and takes no reply of the script;
//                                    or with "status", "body" (with {limit}, {sent}, {messages},
//                                    {tools}) and "content_type" given, "in_stream": true for an
//                                    error event in a 200 stream (llm_script.h)
//   }
//
//   REPLY, every key optional:
//     "status": 429                  any status but 200 fails the request with Http and "body"
//     "retry_after": "7"             the Retry-After header value, as sent
//     "body": "text"                 the reply body as it is, in place of the rendered one
//     "content_type": "text/plain"   (provider only) the Content-Type of "body"
//     "transport_error": "text"      the request fails before any reply (in process only: the
//                                    provider answers 500; point a client at a closed port
//                                    for a real one)
//     "delay_ms": 100                wait before the reply head
//     "done": false                  leave out the final "data: [DONE]" of a stream
//     "framing": "close"             (provider only) send a stream without chunked framing and
//                                    end it by closing the connection
//     "events": [ EVENT, ... ]       the reply, in order; a whole reply (chat) folds them into
//                                    one message: texts joined, fragments merged by index
//
//   EVENT, an object with one key:
//     {"text": "..."}                a content piece
//     {"reasoning": "..."}           a reasoning_content piece
//     {"tool_call": {"index": 0, "id": "c1", "name": "read_file", "arguments": "{\"pa"}}
//                                    one fragment; each key optional (no "index" key is sent
//                                    when it is missing)
//     {"finish_reason": "stop"}      a chunk carrying the finish reason
//     {"usage": {"prompt_tokens": 1, "completion_tokens": 2, "total_tokens": 3,
//                "cached_tokens": 0}}  a usage chunk with empty choices
//     {"error": {"message": "...", "type": "...", "code": "..."}}  a provider error chunk
//     {"comment": "keep-alive"}      an SSE comment line
//     {"raw": "data: {}\n\n"}        bytes of the stream as they are
//     {"delay_ms": 50}               a pause in the body
//     {"stall": true}                send nothing more and keep the connection open until the
//                                    client goes away; {"stall": {"keepalive_ms": 20}} sends a
//                                    comment that often meanwhile (the provider needs it to
//                                    notice a closed connection)
//     {"cut": true}                  break the connection here (in process: the body fails
//                                    with "connection cut")
//     {"gate": true}                 (provider only) wait here until the test calls
//                                    /__release (in process: no pause)
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "llm/types.h"
#include "support/llm_script.h"

namespace zor_test {

inline constexpr std::string_view kNoReplyLeft = "fake client: no scripted reply left";

class FakeLlmClient final : public zor_core::llm::LlmClient {
 public:
  struct Recorded {
    zor_core::llm::ChatRequest request;
    bool stream = false;
  };

  explicit FakeLlmClient(llm_script::Script script);
  // Aborts the test on a script that does not parse.
  static std::shared_ptr<FakeLlmClient> from_script(std::string_view json);

  zor_core::llm::LlmResult<zor_core::llm::ChatResponse> chat(zor_core::llm::ChatRequest request,
                                                             std::stop_token stop) const override;
  zor_core::llm::LlmResult<zor_core::llm::EventStreamPtr> chat_stream(
      zor_core::llm::ChatRequest request, std::stop_token stop) const override;

  std::vector<Recorded> requests() const;

 private:
  // The next reply, after recording the request; none when the script is used up.
  std::optional<llm_script::Reply> take(zor_core::llm::ChatRequest request, bool stream) const;

  mutable std::mutex mu_;
  mutable size_t next_ = 0;                 // Guarded by mu_.
  mutable std::vector<Recorded> requests_;  // Guarded by mu_.
  const llm_script::Script script_;
};

}  // namespace zor_test
