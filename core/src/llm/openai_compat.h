// The chat client of an OpenAI-compatible endpoint: one base URL, one key, one model. `chat` posts
// a request and reads the whole reply; `chat_stream` posts a streamed request and hands back its
// server-sent events as a pull stream, read on the consumer's thread as it asks; `fetch_models`
// lists the endpoint's models. Statuses outside 200-299 are Http errors with the body text (a body
// in a coding not asked for is named as such) and Retry-After; failures to send and bodies cut by
// the network are Transport; bodies that do not read are Decode. Only the start of an error body is
// read (kErrorBodyBytes, cut text marked "…"), and a whole reply at most kReplyBodyBytes. A success
// that is not an event stream is read by its Content-Type: a JSON body as the whole reply (given as
// a stream) or as the provider's error (Http 200), anything else is Decode quoting the start of the
// body (quote_body_head; only kQuoteReadBytes are read). A body with no Content-Type, or text/plain
// beginning as events do, is read as an event stream that quotes its start when no event of it
// reads as a chunk. Every exchange (connect, head, body; error bodies and the model list too) that
// makes no progress (a head line, a complete line or event of the body) for the idle limit ends
// with the Transport idle error. Every call ends at once when its stop token is stopped, however
// fast the body comes.
// The API key is never logged. Immutable after construction; thread-safe: any number of calls
// may run at once.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "llm/http_client.h"
#include "llm/idle_watch.h"
#include "llm/limits.h"
#include "llm/stream.h"
#include "llm/types.h"
#include "util/time.h"

namespace zor_core::llm {

inline constexpr std::string_view kDefaultBaseUrl = "https://opencode.ai/zen/go/v1";
inline constexpr std::string_view kDefaultModel = "glm-5.2";
// The Decode text of a success body that is not the expected JSON.
inline constexpr std::string_view kBodyDecodeFailure = "error decoding response body";

struct LlmConfig {
  std::string base_url;  // the endpoint root, e.g. ending in "/v1"; trailing "/" allowed
  std::string api_key;   // may be empty
  std::string model;
  bool requires_auth = true;  // whether requests carry the key
};

// The given key, the default preset's base URL, model "glm-5.2", auth on.
LlmConfig llm_config_new(std::string api_key);

// The base URL without its trailing "/"s, then the path.
std::string chat_completions_url(std::string_view base_url);
std::string models_url(std::string_view base_url);

// Whole seconds of a Retry-After value: optional "+", digits, white space around; anything else
// (an HTTP date, a sign "-", a fraction, a non-ASCII byte) gives none.
std::optional<std::chrono::seconds> parse_retry_after(std::optional<std::string_view> value);

struct ClientOptions {
  std::chrono::nanoseconds idle_limit = kIdleLimit;
  std::chrono::nanoseconds first_event_limit = kFirstEventLimit;
  const time::Clock* clock = &time::system_clock();  // what the idle limit is measured on
};

class OpenAiCompatClient final : public LlmClient {
 public:
  LlmResult<ChatResponse> chat(ChatRequest request, std::stop_token stop) const override;
  LlmResult<EventStreamPtr> chat_stream(ChatRequest request, std::stop_token stop) const override;
  LlmResult<EventStreamPtr> chat_stream_reporting(
      ChatRequest request, std::stop_token stop,
      std::shared_ptr<IdleWatch> activity) const override;
  // The model ids of the endpoint, in reply order.
  LlmResult<std::vector<std::string>> fetch_models(std::stop_token stop = {}) const;

  const LlmConfig& config() const { return config_; }

  // A response whose head has arrived with a status in 200-299; its body is read on demand.
  class Response;
  // The shared step of chat and chat_stream: the POST, the head, the error mapping and its
  // WARN line.
  LlmResult<std::unique_ptr<Response>> send_chat_request(std::string url, std::string body,
                                                         std::shared_ptr<IdleWatch> activity,
                                                         std::stop_token stop) const;

 private:
  friend LlmResult<std::shared_ptr<OpenAiCompatClient>> new_openai_client(LlmConfig config,
                                                                          ClientOptions options);
  OpenAiCompatClient(LlmConfig config, ClientOptions options,
                     std::shared_ptr<const http::Client> http);

  std::optional<std::string> bearer() const;
  http::Request request_to(std::string url, bool post, std::string body,
                           std::shared_ptr<IdleWatch> activity) const;
  LlmError body_error(const http::Failure& failure) const;

  const LlmConfig config_;
  const ClientOptions options_;
  const std::shared_ptr<const http::Client> http_;  // shared with running exchanges
};

// Transport with the HTTP client's text when it cannot be created.
LlmResult<std::shared_ptr<OpenAiCompatClient>> new_openai_client(LlmConfig config,
                                                                 ClientOptions options = {});

}  // namespace zor_core::llm
