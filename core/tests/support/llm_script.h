// The reply script shared by the in-process fake chat client (fake_llm_client.h) and the HTTP
// fake provider (tests/fake_provider/), so a test can move from one to the other. The format is
// documented in fake_llm_client.h. This file parses a script and renders one scripted reply as
// the bytes an OpenAI-compatible provider would send: a streamed body as steps (bytes, pauses,
// a stall, a cut) and a whole body as one JSON text.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zor_test::llm_script {

struct Stall {
  // Comments sent this often while stalled, so the provider notices a closed connection; none
  // sends nothing at all.
  std::optional<std::chrono::milliseconds> keepalive;
};

struct Reply {
  int status = 200;
  std::optional<std::string> retry_after;   // the Retry-After header value, as written
  std::optional<std::string> body;          // sent as it is, in place of the rendered body
  std::optional<std::string> content_type;  // of a raw body (default application/json)
  std::optional<std::string> transport_error;
  std::chrono::milliseconds delay{0};  // before the reply head
  nlohmann::json events = nlohmann::json::array();
  bool done = true;              // end a stream with "data: [DONE]"
  bool close_delimited = false;  // (provider only) a stream without chunking, ended by closing
};

// (provider only) Refuses every chat request over `tokens` (its body's bytes / 4, the tool
// definitions included) for its length, in the words of one kind of server: "openai",
// "anthropic", "llama.cpp" or "ollama" (no figures); or with `status` and `body` as given, where
// {limit} stands for `tokens`, {sent} for the request's tokens, {messages} and {tools} for those
// of its messages and its tool definitions. `in_stream`: a streamed request is answered 200 with
// the body's text as the message of an error event instead.
struct RefuseOver {
  std::uint64_t tokens = 0;
  std::string style;
  int status = 400;
  std::optional<std::string> body;
  std::string content_type = "application/json";
  bool in_stream = false;
};

struct Script {
  std::vector<Reply> replies;
  std::optional<RefuseOver> refuse_over;
  // GET /models: a list of ids, or a REPLY object (status, body) answered as it is.
  std::optional<nlohmann::json> models;
  std::optional<nlohmann::json> show;
};

zor_core::Result<Script, std::string> parse_script(std::string_view text);

// One step of a streamed body.
struct Step {
  enum class Kind { kBytes, kDelay, kStall, kCut, kGate };
  Kind kind = Kind::kBytes;
  std::string bytes;                   // kBytes
  std::chrono::milliseconds delay{0};  // kDelay
  Stall stall;                         // kStall
};
std::vector<Step> stream_steps(const Reply& reply);

// A whole (non-streamed) reply: the body, and what happens before it is sent.
struct WholeReply {
  std::string body;
  std::chrono::milliseconds delay{0};  // the sum of the events' delays
  bool stalls = false;                 // a stall event: the body is never sent
  bool cut = false;                    // a cut event: the connection breaks before the body
};
WholeReply whole_reply(const Reply& reply);

}  // namespace zor_test::llm_script
