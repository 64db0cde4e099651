#include "llm/stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <map>
#include <unordered_map>
#include <utility>

#include "llm/body_text.h"
#include "llm/common_chunk.h"
#include "llm/diagnostic.h"
#include "llm/idle_watch.h"
#include "llm/sse_reader.h"
#include "llm/tool_call_accumulator.h"
#include "llm/wire_reply.h"
#include "util/log.h"
#include "util/text.h"

namespace zor_core::llm {
namespace {

constexpr std::string_view kCompatTarget = "zor_core::llm::openai_compat";
constexpr std::string_view kDoneData = "[DONE]";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The three bytes a chunk's lone surrogate was read as (json::LoneSurrogates::kKeep); no UTF-8
// text holds them.
bool is_surrogate_at(std::string_view text, size_t at) {
  return at + 2 < text.size() && static_cast<unsigned char>(text[at]) == 0xED &&
         static_cast<unsigned char>(text[at + 1]) >= 0xA0;
}
bool is_leading_half(std::string_view text, size_t at) {
  return static_cast<unsigned char>(text[at + 1]) < 0xB0;
}
char32_t half_value(std::string_view text, size_t at) {
  return 0xD000 | ((static_cast<char32_t>(text[at + 1]) & 0x3F) << 6) |
         (static_cast<char32_t>(text[at + 2]) & 0x3F);
}

// Joins the halves of a pair that came in two deltas of one text; a half with no partner
// becomes U+FFFD, or in tool arguments its \u escape again, which their strict read refuses as
// the broken value it is. A leading half at a delta's end waits for the next delta.
class SurrogateJoiner {
 public:
  enum class Lone { kReplace, kEscape };
  explicit SurrogateJoiner(Lone lone = Lone::kReplace) : lone_(lone) {}

  std::string take(std::string delta) {
    if (!held_.empty()) {
      delta.insert(0, held_);
      held_.clear();
    }
    if (delta.find('\xED') == std::string::npos) return delta;
    std::string out;
    out.reserve(delta.size());
    for (size_t i = 0; i < delta.size();) {
      if (!is_surrogate_at(delta, i)) {
        out += delta[i++];
        continue;
      }
      if (is_leading_half(delta, i)) {
        if (i + 3 == delta.size()) {
          held_ = delta.substr(i);
          break;
        }
        if (is_surrogate_at(delta, i + 3) && !is_leading_half(delta, i + 3)) {
          text::append_utf8(out, 0x10000 + ((half_value(delta, i) - 0xD800) << 10) +
                                     (half_value(delta, i + 3) - 0xDC00));
          i += 6;
          continue;
        }
      }
      out += lone_text(half_value(delta, i));
      i += 3;
    }
    return out;
  }
  // The text's end: a leading half still waiting has no partner.
  std::string flush() {
    if (held_.empty()) return {};
    std::string out = lone_text(half_value(held_, 0));
    held_.clear();
    return out;
  }

 private:
  std::string lone_text(char32_t half) const {
    if (lone_ == Lone::kReplace) return std::string(kReplacementCharacter);
    return fmt::format("\\u{:04x}", static_cast<std::uint32_t>(half));
  }

  Lone lone_;
  std::string held_;
};

class SseEventStream final : public EventStream {
 public:
  SseEventStream(ByteStreamPtr body, SseOptions options)
      : body_(std::move(body)),
        options_(std::move(options)),
        started_(options_.clock->steady_now()),
        keep_full_(log::enabled(log::Level::kDebug, kCompatTarget)) {}

  std::optional<StreamItem> next(std::stop_token stop) override {
    for (;;) {
      if (!ready_.empty()) {
        StreamItem item = std::move(ready_.front());
        ready_.pop_front();
        return item;
      }
      if (!body_) return std::nullopt;
      if (!events_.empty()) {
        std::string data = std::move(events_.front());
        events_.pop_front();
        handle_event(data);
        continue;
      }
      auto chunk = body_->next_chunk(stop);
      if (stop.stop_requested()) {
        end();
        return std::nullopt;
      }
      if (!chunk) {
        finish(false);
      } else if (!chunk->has_value()) {
        BodyError& error = chunk->error();
        fail(error.error ? std::move(*error.error)
                         : LlmError::transport(std::string(kSseTransportError) + error.text));
      } else {
        take_bytes(chunk->value());
      }
    }
  }

 private:
  void take_bytes(std::string_view bytes) {
    if (!chunk_seen_) {
      head_.append(bytes.substr(0, kQuoteReadBytes - std::min(head_.size(), kQuoteReadBytes)));
      bytes_before_chunk_ += bytes.size();
    }
    const std::uint64_t lines = reader_.lines();
    auto fed = reader_.feed(bytes, events_);
    if (!events_.empty()) event_seen_ = true;
    // Comments alone would hold a stream that never answers for ever: until the first event
    // they count only within its limit.
    if (reader_.lines() != lines && (event_seen_ || waiting_within_limit())) body_->progress();
    if (!fed) {
      // Bytes that are not text before anything read as a chunk: not a stream at all.
      if (!chunk_seen_ && fed.error().starts_with(kSseUtf8Error)) {
        fail(not_a_stream());
      } else {
        fail(LlmError::decode(std::move(fed).error()));
      }
      return;
    }
    if (chunk_seen_ || !events_.empty()) return;
    if (reader_.blank_bytes() > kBlankBytesBeforeEvent) {
      fail(not_an_event_stream(options_.content_type,
                               fmt::format(fmt::runtime(kBlankLinesText), reader_.blank_bytes())));
    } else if (reader_.noise_bytes() > kBytesBeforeEvent) {
      fail(not_an_event_stream(
          options_.content_type,
          fmt::format("no event in its first {} bytes: {}", bytes_before_chunk_,
                      quote_body_head(head_, options_.content_type, options_.content_encoding))));
    }
  }

  bool waiting_within_limit() const {
    return !options_.first_event_limit ||
           options_.clock->steady_now() - started_ < *options_.first_event_limit;
  }

  // Whether the start of the body is UTF-8, but for a character its cut may have split.
  bool is_text(std::string_view head) const {
    if (text::is_valid_utf8(head)) return true;
    if (bytes_before_chunk_ == head.size()) return false;
    for (size_t cut = 1; cut <= 3 && cut < head.size(); ++cut) {
      if (text::is_valid_utf8(head.substr(0, head.size() - cut))) return true;
    }
    return false;
  }

  LlmError not_a_stream() const {
    return not_an_event_stream(options_.content_type, quote_body_head(head_, options_.content_type,
                                                                      options_.content_encoding));
  }

  void handle_event(std::string_view data) {
    if (data == kDoneData) {
      finish(true);
      return;
    }
    auto read = read_chunk(data);
    if (!read) {
      fail(!chunk_seen_ && options_.unsure ? not_a_stream()
                                           : LlmError::decode(std::move(read).error()));
      return;
    }
    if (!chunk_seen_) {
      chunk_seen_ = true;
      head_ = std::string();
    }
    StreamChunk& chunk = read.value();
    if (chunk.error) {
      LlmError error = LlmError::http(200, provider_error_text(*chunk.error));
      log::warn(kCompatTarget, "llm stream error chunk", {log::text("message", error.text)});
      fail(std::move(error));
      return;
    }
    if (chunk.usage) take_usage(*chunk.usage);
    for (StreamChoice& choice : chunk.choices) take_choice(choice);
  }

  void take_usage(const WireUsage& wire) { usage_ = usage_of(wire); }

  void take_text(std::string piece) {
    if (piece.empty()) return;
    if (keep_full_) full_ += piece;
    ready_.emplace_back(TextDelta{std::move(piece)});
  }

  void take_choice(StreamChoice& choice) {
    if (choice.finish_reason) finish_reason_ = std::move(choice.finish_reason);
    StreamDelta& delta = choice.delta;
    // Some providers name the reasoning `reasoning`; `reasoning_content` wins when both come.
    std::optional<std::string>& reasoning =
        delta.reasoning_content ? delta.reasoning_content : delta.reasoning;
    if (reasoning && !reasoning->empty()) {
      std::string piece = reasoning_halves_.take(std::move(*reasoning));
      if (!piece.empty()) ready_.emplace_back(ReasoningDelta{std::move(piece)});
    }
    if (delta.content && !delta.content->empty()) {
      has_text_ = true;
      take_text(text_halves_.take(std::move(*delta.content)));
    }
    for (StreamToolCall& call : delta.tool_calls) {
      ++fragments_;
      ToolCallDelta out;
      out.index = call.index;
      out.id = std::move(call.id);
      if (call.function) {
        out.name = std::move(call.function->name);
        // Each fragment was read on its own, so a pair split between two of one call comes
        // as two halves.
        SurrogateJoiner& halves =
            argument_halves_.try_emplace(call.index, SurrogateJoiner::Lone::kEscape).first->second;
        out.arguments = halves.take(std::move(call.function->arguments).value_or(""));
      }
      ready_.emplace_back(std::move(out));
    }
  }

  // The end of the reply: "[DONE]", or the end of the body (`done_seen` false), which is a
  // whole reply only once a finish reason came.
  void finish(bool done_seen) {
    if (std::string rest = reasoning_halves_.flush(); !rest.empty()) {
      ready_.emplace_back(ReasoningDelta{std::move(rest)});
    }
    take_text(text_halves_.flush());
    for (auto& [index, halves] : argument_halves_) {
      if (std::string rest = halves.flush(); !rest.empty()) {
        ready_.emplace_back(ToolCallDelta{index, {}, {}, std::move(rest)});
      }
    }
    if (log::enabled(log::Level::kDebug, kCompatTarget)) {
      log::debug(kCompatTarget, "llm response (stream)",
                 {log::display("finish", diagnostic::optional_value(finish_reason_)),
                  log::text("full", full_), log::display("tool_deltas", fragments_),
                  log::display("usage", diagnostic::usage(usage_))});
    }
    if (!done_seen && !chunk_seen_ && (options_.unsure || !is_text(head_))) {
      ready_.emplace_back(not_a_stream());
    } else if (!done_seen && !finish_reason_) {
      ready_.emplace_back(LlmError::transport(std::string(kStreamEndedEarlyText)));
    } else if (has_text_ || fragments_ > 0) {
      ready_.emplace_back(Done{std::move(finish_reason_), usage_});
    } else {
      ready_.emplace_back(LlmError::empty_response());
    }
    end();
  }

  void fail(LlmError error) {
    ready_.emplace_back(std::move(error));
    end();
  }

  // Items already made stay deliverable; the body and what is left of it go.
  void end() {
    body_.reset();
    events_.clear();
  }

  ByteStreamPtr body_;  // null once the reply has ended
  const SseOptions options_;
  const std::chrono::steady_clock::time_point started_;
  SseReader reader_;
  // Until an event reads as a chunk: the start of the body, for a quote, and its size so far.
  bool chunk_seen_ = false;
  bool event_seen_ = false;
  std::string head_;
  std::uint64_t bytes_before_chunk_ = 0;
  std::deque<std::string> events_;
  std::deque<StreamItem> ready_;
  // The whole text is kept only for the debug log: copying it grew with the reply.
  const bool keep_full_;
  std::string full_;
  bool has_text_ = false;
  SurrogateJoiner text_halves_;
  SurrogateJoiner reasoning_halves_;
  std::map<std::uint64_t, SurrogateJoiner> argument_halves_;  // by tool-call index
  std::optional<std::string> finish_reason_;
  Usage usage_;
  std::uint64_t fragments_ = 0;
};

}  // namespace

EventStreamPtr parse_sse_stream(ByteStreamPtr body, SseOptions options) {
  return std::make_unique<SseEventStream>(std::move(body), std::move(options));
}

EventStreamPtr idle_timeout_stream(EventStreamPtr inner, std::chrono::nanoseconds idle,
                                   const time::Clock& clock) {
  auto guard = std::make_unique<IdleGuard>(std::make_shared<IdleWatch>(idle, clock));
  return guarded_stream(std::move(inner), std::move(guard));
}

std::vector<ToolCall> merge_tool_call_deltas(const std::vector<StreamEvent>& events) {
  std::unordered_map<std::uint64_t, ToolCallAccumulator> by_index;
  std::vector<std::uint64_t> order;
  for (const StreamEvent& event : events) {
    const auto* delta = std::get_if<ToolCallDelta>(&event);
    if (!delta) continue;
    auto [it, inserted] = by_index.try_emplace(delta->index);
    if (inserted) order.push_back(delta->index);
    accumulate_tool_call_delta(it->second, delta->id, delta->name, delta->arguments);
  }
  std::vector<ToolCall> calls;
  calls.reserve(order.size());
  for (std::uint64_t index : order) {
    auto node = by_index.extract(index);
    if (auto call = finish_tool_call(std::move(node.mapped()))) {
      calls.push_back(std::move(*call));
    }
  }
  return calls;
}

}  // namespace zor_core::llm
