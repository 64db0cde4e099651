#include "llm/openai_compat.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <limits>
#include <utility>

#include "llm/body_text.h"
#include "llm/diagnostic.h"
#include "llm/wire_reply.h"
#include "llm/wire_request.h"
#include "util/json/record.h"
#include "util/log.h"
#include "util/text.h"

namespace zor_core::llm {
namespace {

constexpr std::string_view kTarget = "zor_core::llm::openai_compat";
// Decode text of a success whose body is longer than a whole reply may be.
constexpr std::string_view kReplyTooLongText = "the reply body is longer than {} bytes";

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

LlmError reply_too_long() {
  return LlmError::decode(fmt::format(fmt::runtime(kReplyTooLongText), kReplyBodyBytes));
}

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

// The items of a whole reply given where a stream was asked for.
class ItemsStream final : public EventStream {
 public:
  explicit ItemsStream(std::deque<StreamItem> items) : items_(std::move(items)) {}
  std::optional<StreamItem> next(std::stop_token stop) override {
    if (stop.stop_requested()) items_.clear();
    if (items_.empty()) return std::nullopt;
    StreamItem item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::deque<StreamItem> items_;
};

EventStreamPtr whole_reply_stream(ChatResponse reply, Usage usage) {
  std::deque<StreamItem> items;
  if (!reply.reasoning.empty()) items.emplace_back(ReasoningDelta{std::move(reply.reasoning)});
  const bool answered = !reply.content.empty() || !reply.tool_calls.empty();
  if (!reply.content.empty()) items.emplace_back(TextDelta{std::move(reply.content)});
  std::uint64_t index = 0;
  for (ToolCall& call : reply.tool_calls) {
    items.emplace_back(ToolCallDelta{index++, std::move(call.id), std::move(call.name),
                                     std::move(call.arguments)});
  }
  if (answered) {
    items.emplace_back(Done{std::move(reply.finish_reason), usage});
  } else {
    items.emplace_back(LlmError::empty_response());
  }
  return std::make_unique<ItemsStream>(std::move(items));
}

// What a request holds, for its DEBUG line: counts and sizes, and only the head of its last
// message. A long conversation's request is megabytes; the line stays a few hundred bytes.
struct RequestSummary {
  std::string roles;  // "system=1 user=3 assistant=2 tool=0"
  size_t message_bytes = 0;
  size_t tool_bytes = 0;
  std::string last_role;
  std::string last_head;
};

constexpr size_t kLastHeadChars = 120;

RequestSummary summarise(const ChatRequest& request) {
  RequestSummary out;
  size_t counts[4] = {};
  for (const ChatMessage& m : request.messages) {
    ++counts[static_cast<size_t>(m.role)];
    out.message_bytes += m.content.size();
    for (const ToolCall& call : m.tool_calls) {
      out.message_bytes += call.id.size() + call.name.size() + call.arguments.size();
    }
  }
  out.roles = fmt::format("system={} user={} assistant={} tool={}", counts[0], counts[1], counts[2],
                          counts[3]);
  for (const ToolSpec& tool : request.tools) {
    out.tool_bytes += tool.name.size() + tool.description.size() + tool.parameters.dump().size();
  }
  if (!request.messages.empty()) {
    const ChatMessage& last = request.messages.back();
    out.last_role = role_text(last.role);
    out.last_head = std::string(text::take_chars(last.content, kLastHeadChars));
    if (out.last_head.size() < last.content.size()) out.last_head += "…";
  }
  return out;
}

void log_context_ready(const std::string& url, const std::string& model, const ChatRequest& request,
                       bool stream, size_t body_bytes) {
  if (!log::enabled(log::Level::kDebug, kTarget)) return;
  const RequestSummary summary = summarise(request);
  log::debug(
      kTarget, "llm_context_ready",
      {log::text("endpoint", url), log::text("model", model), log::display("stream", stream),
       log::display("reasoning", request.reasoning),
       log::display("max_output_tokens", diagnostic::optional_value(request.max_tokens)),
       log::display("temperature", diagnostic::optional_value(request.temperature)),
       log::display("message_count", request.messages.size()),
       log::display("tool_count", request.tools.size()), log::display("body_bytes", body_bytes),
       log::text("roles", summary.roles), log::display("message_bytes", summary.message_bytes),
       log::display("tool_bytes", summary.tool_bytes), log::text("last_role", summary.last_role),
       log::text("last_head", summary.last_head)});
}

}  // namespace

// The body of a successful response as byte chunks, read on the caller's thread.
class OpenAiCompatClient::Response final : public ByteStream {
 public:
  // kBlank: more than kBlankBytesBeforeEvent of blank lines first; kOnlyBlank: the body ended
  // with blank lines alone.
  enum class Start { kEvents, kNotEvents, kBlank, kOnlyBlank };

  Response(std::unique_ptr<http::Exchange> exchange, std::chrono::nanoseconds idle)
      : exchange_(std::move(exchange)), idle_(idle) {}

  const http::Head& head() const { return exchange_->head(); }
  std::string content_type() const { return head().header("content-type").value_or(""); }
  std::string content_encoding() const { return head().header("content-encoding").value_or(""); }

  // The rest of the body, or its first `limit` bytes; what starts_as_events read comes first.
  Result<http::Exchange::Body, http::Failure> read_up_to(size_t limit, std::stop_token stop) {
    http::Exchange::Body body{std::exchange(start_, {}), true};
    if (body.bytes.size() > limit) {
      body.bytes.resize(limit);
      body.whole = false;
      return body;
    }
    TRY(http::Exchange::Body rest, exchange_->read_up_to(limit - body.bytes.size(), stop));
    body.bytes += rest.bytes;
    body.whole = rest.whole;
    return body;
  }

  // Whether the body begins as an event stream does: after a byte-order mark and blank lines,
  // a data field or a comment. The blank lines are dropped as they come (they mean nothing
  // before the first field), and more than kBlankBytesBeforeEvent of them is kBlank whatever
  // follows, as an event stream has it; the other bytes read are handed out again first.
  Result<Start, http::Failure> starts_as_events(std::stop_token stop) {
    for (;;) {
      const size_t bom = std::string_view(start_).starts_with("\xEF\xBB\xBF") ? 3 : 0;
      const size_t blank = std::min(start_.find_first_not_of("\r\n", bom), start_.size()) - bom;
      blank_bytes_ += blank;
      start_.erase(bom, blank);
      if (blank_bytes_ > kBlankBytesBeforeEvent) return Start::kBlank;
      const std::string_view text = std::string_view(start_).substr(bom);
      if (text.starts_with(':') || text.starts_with("data:")) return Start::kEvents;
      if (!text.empty() && (text.size() >= 5 || !std::string_view("data:").starts_with(text))) {
        return Start::kNotEvents;
      }
      auto chunk = exchange_->next(stop);
      if (!chunk) return chunk.error();
      if (!chunk->has_value())
        return start_.empty() && blank_bytes_ > 0 ? Start::kOnlyBlank : Start::kNotEvents;
      start_ += **chunk;
    }
  }
  size_t blank_bytes() const { return blank_bytes_; }

  std::optional<BodyChunk> next_chunk(std::stop_token stop) override {
    if (!start_.empty()) return BodyChunk(std::exchange(start_, {}));
    auto chunk = exchange_->next(stop);
    if (chunk) {
      if (!chunk->has_value()) return std::nullopt;
      return BodyChunk(std::move(**chunk));
    }
    const http::Failure& failure = chunk.error();
    switch (failure.kind) {
      case http::Failure::Kind::kStopped:
        if (stop.stop_requested()) return std::nullopt;
        return BodyChunk(BodyError{std::string(kCancelledText), cancelled()});
      case http::Failure::Kind::kIdle:
        return BodyChunk(BodyError{"idle", idle_timeout_error(idle_)});
      case http::Failure::Kind::kFailed:
        break;
    }
    return BodyChunk(BodyError{failure.text});
  }
  void progress() override { exchange_->progress(); }

 private:
  std::unique_ptr<http::Exchange> exchange_;
  std::chrono::nanoseconds idle_;
  std::string start_;  // read by starts_as_events, not yet handed out
  size_t blank_bytes_ = 0;
};

namespace {

// The text of a body read only up to a limit: a character the cut split goes, "…" marks it.
// A body in a coding that was not asked for is named, as its bytes are no text.
std::string cut_body_text(http::Exchange::Body body, const http::Head& head) {
  const std::string codings = unasked_codings(head.header("content-encoding").value_or(""));
  if (!codings.empty()) return compressed_body_text(codings);
  std::string text = decode_body_text(body.bytes, head.header("content-type").value_or(""));
  if (body.whole) return text;
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  while (text.ends_with(kReplacement)) text.resize(text.size() - kReplacement.size());
  return text + "…";
}

}  // namespace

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

http::Request OpenAiCompatClient::request_to(std::string url, bool post, std::string body,
                                             std::shared_ptr<IdleWatch> activity) const {
  return http::Request{std::move(url),      post,           std::move(body),    bearer(),
                       options_.idle_limit, options_.clock, std::move(activity)};
}

LlmError OpenAiCompatClient::body_error(const http::Failure& failure) const {
  // A body cut by the network is a transport failure like a failed send.
  return failure_to_error(failure, options_.idle_limit);
}

LlmResult<std::unique_ptr<OpenAiCompatClient::Response>> OpenAiCompatClient::send_chat_request(
    std::string url, std::string body, std::shared_ptr<IdleWatch> activity,
    std::stop_token stop) const {
  auto opened =
      http_->open(request_to(std::move(url), true, std::move(body), std::move(activity)), stop);
  if (!opened) return failure_to_error(opened.error(), options_.idle_limit);
  auto response = std::make_unique<Response>(std::move(opened).value(), options_.idle_limit);
  const long status = response->head().status;
  if (status >= 200 && status <= 299) return response;

  const auto retry_after = parse_retry_after(response->head().header("retry-after"));
  // Only the start of an error body is read: enough for a provider's JSON error, and the
  // connection is closed on the rest.
  auto bytes = response->read_up_to(kErrorBodyBytes, stop);
  LlmError error = LlmError::http(
      static_cast<std::uint16_t>(status),
      bytes ? cut_body_text(std::move(bytes).value(), response->head()) : std::string(),
      retry_after);
  log::warn(kTarget, "llm api error",
            {log::display("status", status), log::text("message", error.text),
             log::display("retry_after", diagnostic::optional_seconds(retry_after))});
  return error;
}

LlmResult<ChatResponse> OpenAiCompatClient::chat(ChatRequest request, std::stop_token stop) const {
  std::string body = write_wire_request(build_wire_request(request, config_.model, false));
  std::string url = chat_completions_url(config_.base_url);
  log_context_ready(url, config_.model, request, false, body.size());
  TRY(auto response, send_chat_request(std::move(url), std::move(body), nullptr, stop));
  auto bytes = response->read_up_to(kReplyBodyBytes, stop);
  if (!bytes) return body_error(bytes.error());
  if (!bytes->whole) return reply_too_long();
  auto wire = read_wire_response(bytes->bytes);
  if (!wire) return LlmError::decode(std::string(kBodyDecodeFailure));
  TRY(ChatResponse reply, into_chat_response(std::move(wire).value()));
  log::debug(kTarget, "llm response",
             {log::display("finish", diagnostic::optional_value(reply.finish_reason)),
              log::text("content", reply.content)});
  return reply;
}

LlmResult<EventStreamPtr> OpenAiCompatClient::chat_stream(ChatRequest request,
                                                          std::stop_token stop) const {
  return chat_stream_reporting(std::move(request), stop, nullptr);
}

LlmResult<EventStreamPtr> OpenAiCompatClient::chat_stream_reporting(
    ChatRequest request, std::stop_token stop, std::shared_ptr<IdleWatch> activity) const {
  std::string body = write_wire_request(build_wire_request(request, config_.model, true));
  std::string url = chat_completions_url(config_.base_url);
  log_context_ready(url, config_.model, request, true, body.size());
  TRY(auto response, send_chat_request(std::move(url), std::move(body), std::move(activity), stop));
  const std::string content_type = response->content_type();
  const std::string content_encoding = response->content_encoding();
  const std::string media = media_type(content_type);
  const auto sse = [&](bool unsure) {
    return SseOptions{content_type, content_encoding, unsure, options_.first_event_limit,
                      options_.clock};
  };
  if (media == "text/event-stream") return parse_sse_stream(std::move(response), sse(false));
  // A server that names no type may stream all the same; until an event reads as a chunk, the
  // stream is not sure of it and quotes what came instead.
  if (media.empty()) return parse_sse_stream(std::move(response), sse(true));
  // Some mock servers stream events as text/plain; a plain page is quoted as below.
  if (media == "text/plain") {
    auto start = response->starts_as_events(stop);
    if (!start) return body_error(start.error());
    if (*start == Response::Start::kEvents) {
      return parse_sse_stream(std::move(response), sse(true));
    }
    if (*start == Response::Start::kBlank) {
      return not_an_event_stream(
          content_type, fmt::format(fmt::runtime(kBlankLinesText), response->blank_bytes()));
    }
    if (*start == Response::Start::kOnlyBlank) {
      return not_an_event_stream(
          content_type,
          fmt::format("{} bytes of blank lines and nothing else", response->blank_bytes()));
    }
  }

  // Not a stream: a whole JSON reply (or the provider's error), or a page from something in
  // between, of which only the start is read and quoted so that the user sees what answered.
  const bool json = is_json_media(media);
  auto bytes = response->read_up_to(json ? kReplyBodyBytes : kQuoteReadBytes, stop);
  if (!bytes) return body_error(bytes.error());
  if (json) {
    if (!bytes->whole) return reply_too_long();
    auto wire = read_wire_response(decode_body_text(bytes->bytes, content_type));
    if (wire && (wire->error || !wire->choices.empty())) {
      const Usage usage = wire->usage ? usage_of(*wire->usage) : Usage{};
      auto reply = into_chat_response(std::move(wire).value());
      if (!reply) {
        log::warn(kTarget, "llm stream error chunk", {log::text("message", reply.error().text)});
        return std::move(reply).error();
      }
      return whole_reply_stream(std::move(reply).value(), usage);
    }
  }
  const std::string_view head = std::string_view(bytes->bytes).substr(0, kQuoteReadBytes);
  return not_an_event_stream(content_type, quote_body_head(head, content_type, content_encoding));
}

LlmResult<std::vector<std::string>> OpenAiCompatClient::fetch_models(std::stop_token stop) const {
  auto opened = http_->open(request_to(models_url(config_.base_url), false, {}, nullptr), stop);
  if (!opened) return failure_to_error(opened.error(), options_.idle_limit);
  std::unique_ptr<http::Exchange> exchange = std::move(opened).value();
  const long status = exchange->head().status;
  if (status < 200 || status > 299) {
    auto bytes = exchange->read_up_to(kErrorBodyBytes, stop);
    return LlmError::http(
        static_cast<std::uint16_t>(status),
        bytes ? cut_body_text(std::move(bytes).value(), exchange->head()) : std::string());
  }
  auto bytes = exchange->read_up_to(kReplyBodyBytes, stop);
  if (!bytes) return body_error(bytes.error());
  if (!bytes->whole) return reply_too_long();
  auto models = json::from_text<ModelsResp>(bytes->bytes);
  if (!models) return LlmError::decode(std::string(kBodyDecodeFailure));
  std::vector<std::string> ids;
  ids.reserve(models->data.size());
  for (ModelEntry& entry : models->data) ids.push_back(std::move(entry.id));
  return ids;
}

}  // namespace zor_core::llm
