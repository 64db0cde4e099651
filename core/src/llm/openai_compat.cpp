#include "llm/openai_compat.h"

#include <unicode/ucnv.h>

#include <atomic>
#include <charconv>
#include <limits>
#include <thread>
#include <utility>

#include "llm/diagnostic.h"
#include "llm/wire_reply.h"
#include "llm/wire_request.h"
#include "util/json/record.h"
#include "util/log.h"
#include "util/sync.h"
#include "util/text.h"

namespace zor_core::llm {
namespace {

constexpr std::string_view kTarget = "zor_core::llm::openai_compat";
constexpr size_t kQueuedChunks = 64;

using Chunk = Result<std::string, http::Failure>;

struct ModelEntry {
  std::string id;
};
struct ModelsResp {
  std::vector<ModelEntry> data;
};

const json::Record<ModelEntry>& json_record(const ModelEntry*) {
  static const json::Record<ModelEntry> record{
      "ModelEntry", "", {json::required("id", &ModelEntry::id)}};
  return record;
}
const json::Record<ModelsResp>& json_record(const ModelsResp*) {
  static const json::Record<ModelsResp> record{
      "ModelsResp", "", {json::required("data", &ModelsResp::data)}};
  return record;
}

std::string trim_trailing_slashes(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url);
}

LlmError cancelled() { return LlmError::transport(std::string(kCancelledText)); }

LlmError failure_to_error(const http::Failure& failure, std::chrono::nanoseconds idle) {
  switch (failure.kind) {
    case http::Failure::Kind::kIdle:
      return idle_timeout_error(idle);
    case http::Failure::Kind::kStopped:
      return cancelled();
    case http::Failure::Kind::kFailed:
      break;
  }
  return LlmError::transport(failure.text);
}

// The charset parameter of a Content-Type value, unquoted; empty when absent.
std::string charset_of(std::string_view content_type) {
  size_t pos = 0;
  while ((pos = content_type.find(';', pos)) != std::string_view::npos) {
    ++pos;
    std::string_view param = text::trim(content_type.substr(pos));
    const size_t end = param.find(';');
    param = param.substr(0, end);
    const size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (text::to_lower_ascii(text::trim(param.substr(0, eq))) != "charset") continue;
    std::string_view value = text::trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return {};
}

// The bytes in the named encoding, as UTF-8 with U+FFFD for what does not decode; none when
// the encoding is unknown.
std::optional<std::string> decode_with(std::string_view bytes, const std::string& charset) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(charset.c_str(), &status);
  if (U_FAILURE(status) || !conv) return std::nullopt;
  std::u16string units(bytes.size() * 2 + 2, u'\0');
  status = U_ZERO_ERROR;
  const int32_t n = ucnv_toUChars(conv, reinterpret_cast<UChar*>(units.data()),
                                  static_cast<int32_t>(units.size()), bytes.data(),
                                  static_cast<int32_t>(bytes.size()), &status);
  ucnv_close(conv);
  if (U_FAILURE(status)) return std::nullopt;
  units.resize(static_cast<size_t>(n));
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    text::append_utf8(out, c);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

// A body as text: a byte-order mark decides and is dropped, else the charset of the
// Content-Type; UTF-8 when absent or unknown.
std::string decode_body_text(std::string_view bytes, std::string_view content_type) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return text::lossy_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFE\xFF")) return decode_with(bytes.substr(2), "UTF-16BE").value_or("");
  if (bytes.starts_with("\xFF\xFE")) return decode_with(bytes.substr(2), "UTF-16LE").value_or("");
  const std::string charset = charset_of(content_type);
  const std::string lower = text::to_lower_ascii(charset);
  if (!charset.empty() && lower != "utf-8" && lower != "utf8") {
    if (auto decoded = decode_with(bytes, charset)) return *decoded;
  }
  return text::lossy_utf8(bytes);
}

void log_context_ready(const std::string& url, const std::string& model, const ChatRequest& request,
                       bool stream) {
  if (!log::enabled(log::Level::kDebug, kTarget)) return;
  log::debug(kTarget, "llm_context_ready",
             {log::text("endpoint", url), log::text("model", model), log::display("stream", stream),
              log::display("reasoning", request.reasoning),
              log::display("max_output_tokens", diagnostic::optional_value(request.max_tokens)),
              log::display("temperature", diagnostic::optional_value(request.temperature)),
              log::display("message_count", request.messages.size()),
              log::display("tool_count", request.tools.size()),
              log::display("messages", diagnostic::messages(request.messages)),
              log::display("tools", diagnostic::tools(request.tools))});
}

}  // namespace

// One HTTP exchange running on its own thread; the head is in, the body comes through a
// bounded queue as the consumer asks. Destroying it aborts the exchange and joins the thread.
class OpenAiCompatClient::Response final : public ByteStream {
 public:
  // Starts the exchange and waits for the head (or the failure before it).
  static Result<std::unique_ptr<Response>, http::Failure> start(
      std::shared_ptr<const http::Client> client, http::Request request, std::stop_token stop) {
    std::unique_ptr<Response> response(new Response());
    auto [chunk_tx, chunk_rx] = sync::bounded<Chunk>(kQueuedChunks);
    auto [head_tx, head_rx] = sync::oneshot<Result<http::Head, http::Failure>>();
    response->chunks_.emplace(std::move(chunk_rx));
    std::atomic<bool>* completed = &response->completed_;
    response->producer_ = std::jthread(
        [client = std::move(client), request = std::move(request), chunk_tx = std::move(chunk_tx),
         head_tx = std::move(head_tx), completed](std::stop_token st) mutable {
          bool head_sent = false;
          http::Handlers handlers;
          handlers.on_head = [&](const http::Head& head) {
            head_sent = true;
            return std::move(head_tx).send(head);
          };
          handlers.on_data = [&](std::string_view data) {
            return chunk_tx.send(Chunk(std::string(data)), st).has_value();
          };
          auto result = client->run(request, handlers, st);
          if (!head_sent) {
            std::move(head_tx).send(
                result ? http::Failure{http::Failure::Kind::kFailed, "the reply had no head"}
                       : std::move(result).error());
          } else if (result) {
            completed->store(true);
          } else if (result.error().kind != http::Failure::Kind::kStopped) {
            (void)chunk_tx.send(Chunk(unexpected(std::move(result).error())), st);
          }
        });
    const std::stop_source producer = response->producer_.get_stop_source();
    response->link_.emplace(stop, [producer]() mutable { producer.request_stop(); });
    auto head = head_rx.wait(stop);
    if (!head) return http::Failure{http::Failure::Kind::kStopped, "stopped"};
    if (!head.value()) return std::move(head).value().error();
    response->head_ = std::move(head).value().value();
    return response;
  }

  ~Response() override { producer_.request_stop(); }

  const http::Head& head() const { return head_; }

  Result<std::string, http::Failure> read_all(std::stop_token stop) {
    std::string body;
    while (auto chunk = chunks_->pop(stop)) {
      if (!*chunk) return std::move(*chunk).error();
      body += chunk->value();
    }
    if (stop.stop_requested()) return http::Failure{http::Failure::Kind::kStopped, "stopped"};
    if (!completed_.load()) return http::Failure{http::Failure::Kind::kStopped, "stopped"};
    return body;
  }

  std::optional<BodyChunk> next_chunk(std::stop_token stop) override {
    auto chunk = chunks_->pop(stop);
    if (chunk) {
      if (chunk->has_value()) return BodyChunk(std::move(*chunk).value());
      return BodyChunk(BodyError{std::move(*chunk).error().text});
    }
    if (stop.stop_requested()) {
      producer_.request_stop();
      return std::nullopt;
    }
    // The exchange ended without its whole body and without a failure of its own: it was
    // stopped from outside. That is no complete reply.
    if (!completed_.load()) {
      return BodyChunk(BodyError{std::string(kCancelledText)});
    }
    return std::nullopt;
  }

 private:
  Response() = default;

  http::Head head_;
  std::atomic<bool> completed_{false};
  std::optional<sync::Receiver<Chunk>> chunks_;
  std::jthread producer_;  // after the queue: joined before the queue goes
  std::optional<std::stop_callback<std::function<void()>>> link_;
};

LlmConfig llm_config_new(std::string api_key) {
  return LlmConfig{std::string(kDefaultBaseUrl), std::move(api_key), std::string(kDefaultModel),
                   true};
}

std::string chat_completions_url(std::string_view base_url) {
  return trim_trailing_slashes(base_url) + "/chat/completions";
}

std::string models_url(std::string_view base_url) {
  return trim_trailing_slashes(base_url) + "/models";
}

std::optional<std::chrono::seconds> parse_retry_after(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  for (char c : *value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  std::string_view rest = *value;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t seconds = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), seconds);
  if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  // Beyond what a duration holds, the wait is as long as one can be.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kMax)));
}

OpenAiCompatClient::OpenAiCompatClient(LlmConfig config, ClientOptions options,
                                       std::shared_ptr<const http::Client> http)
    : config_(std::move(config)), options_(options), http_(std::move(http)) {}

LlmResult<std::shared_ptr<OpenAiCompatClient>> new_openai_client(LlmConfig config,
                                                                 ClientOptions options) {
  auto http = http::Client::create();
  if (!http) return LlmError::transport(std::move(http).error());
  return std::shared_ptr<OpenAiCompatClient>(
      new OpenAiCompatClient(std::move(config), options, std::move(http).value()));
}

std::optional<std::string> OpenAiCompatClient::bearer() const {
  if (!config_.requires_auth) return std::nullopt;
  return config_.api_key;
}

LlmResult<std::unique_ptr<OpenAiCompatClient::Response>> OpenAiCompatClient::send_chat_request(
    std::string url, std::string body, std::optional<std::chrono::nanoseconds> idle,
    std::stop_token stop) const {
  http::Request request{std::move(url), true, std::move(body), bearer(), idle};
  auto started = Response::start(http_, std::move(request), stop);
  if (!started) return failure_to_error(started.error(), options_.whole_reply_idle);
  std::unique_ptr<Response> response = std::move(started).value();
  const long status = response->head().status;
  if (status >= 200 && status <= 299) return response;

  const auto retry_after = parse_retry_after(response->head().header("retry-after"));
  auto bytes = response->read_all(stop);
  const std::string text =
      bytes ? decode_body_text(bytes.value(), response->head().header("content-type").value_or(""))
            : std::string();
  log::warn(kTarget, "llm api error",
            {log::display("status", status), log::text("message", text),
             log::display("retry_after", diagnostic::optional_seconds(retry_after))});
  return LlmError::http(static_cast<std::uint16_t>(status), text, retry_after);
}

LlmResult<ChatResponse> OpenAiCompatClient::chat(ChatRequest request, std::stop_token stop) const {
  std::string body = write_wire_request(build_wire_request(request, config_.model, false));
  std::string url = chat_completions_url(config_.base_url);
  log_context_ready(url, config_.model, request, false);
  TRY(auto response,
      send_chat_request(std::move(url), std::move(body), options_.whole_reply_idle, stop));
  auto bytes = response->read_all(stop);
  if (!bytes) {
    if (bytes.error().kind != http::Failure::Kind::kFailed) {
      return failure_to_error(bytes.error(), options_.whole_reply_idle);
    }
    return LlmError::decode(std::move(bytes).error().text);
  }
  auto wire = read_wire_response(bytes.value());
  if (!wire) return LlmError::decode(std::string(kBodyDecodeFailure));
  TRY(ChatResponse reply, into_chat_response(std::move(wire).value()));
  log::debug(kTarget, "llm response",
             {log::display("finish", diagnostic::optional_value(reply.finish_reason)),
              log::text("content", reply.content)});
  return reply;
}

LlmResult<EventStreamPtr> OpenAiCompatClient::chat_stream(ChatRequest request,
                                                          std::stop_token stop) const {
  std::string body = write_wire_request(build_wire_request(request, config_.model, true));
  std::string url = chat_completions_url(config_.base_url);
  log_context_ready(url, config_.model, request, true);
  TRY(auto response, send_chat_request(std::move(url), std::move(body), std::nullopt, stop));
  return parse_sse_stream(std::move(response));
}

LlmResult<std::vector<std::string>> OpenAiCompatClient::fetch_models(std::stop_token stop) const {
  http::Request request{models_url(config_.base_url), false, {}, bearer(), std::nullopt};
  auto started = Response::start(http_, std::move(request), stop);
  if (!started) return failure_to_error(started.error(), options_.whole_reply_idle);
  std::unique_ptr<Response> response = std::move(started).value();
  auto bytes = response->read_all(stop);
  const long status = response->head().status;
  if (status < 200 || status > 299) {
    return LlmError::http(
        static_cast<std::uint16_t>(status),
        bytes
            ? decode_body_text(bytes.value(), response->head().header("content-type").value_or(""))
            : std::string());
  }
  if (!bytes) {
    if (bytes.error().kind == http::Failure::Kind::kStopped) return cancelled();
    return LlmError::decode(std::move(bytes).error().text);
  }
  auto models = json::from_text<ModelsResp>(bytes.value());
  if (!models) return LlmError::decode(std::string(kBodyDecodeFailure));
  std::vector<std::string> ids;
  ids.reserve(models->data.size());
  for (ModelEntry& entry : models->data) ids.push_back(std::move(entry.id));
  return ids;
}

}  // namespace zor_core::llm
