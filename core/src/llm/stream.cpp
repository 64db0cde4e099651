#include "llm/stream.h"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "llm/diagnostic.h"
#include "llm/sse_reader.h"
#include "llm/tool_call_accumulator.h"
#include "llm/wire_reply.h"
#include "util/log.h"

namespace zor_core::llm {
namespace {

constexpr std::string_view kCompatTarget = "zor_core::llm::openai_compat";
constexpr std::string_view kRetryTarget = "zor_core::llm::retry";
constexpr std::string_view kDoneData = "[DONE]";
constexpr std::string_view kIdleTimeoutText =
    "ストリームが {} 秒間なにも返さなかったため打ち切りました";

class SseEventStream final : public EventStream {
 public:
  explicit SseEventStream(ByteStreamPtr body) : body_(std::move(body)) {}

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
        finish();
      } else if (!chunk->has_value()) {
        fail(LlmError::decode(std::string(kSseTransportError) + chunk->error().text));
      } else if (auto fed = reader_.feed(chunk->value(), events_); !fed) {
        fail(LlmError::decode(std::move(fed).error()));
      }
    }
  }

 private:
  void handle_event(std::string_view data) {
    if (data == kDoneData) {
      finish();
      return;
    }
    auto read = read_stream_chunk(data);
    if (!read) {
      fail(LlmError::decode(std::move(read).error()));
      return;
    }
    StreamChunk& chunk = read.value();
    if (chunk.error) {
      std::string text = provider_error_text(*chunk.error);
      log::warn(kCompatTarget, "llm stream error chunk", {log::text("message", text)});
      fail(LlmError::http(200, std::move(text)));
      return;
    }
    if (chunk.usage) take_usage(*chunk.usage);
    for (StreamChoice& choice : chunk.choices) take_choice(choice);
  }

  void take_usage(const WireUsage& wire) {
    usage_.prompt_tokens = wire.prompt_tokens;
    usage_.completion_tokens = wire.completion_tokens;
    usage_.total_tokens = wire.total_tokens;
    usage_.cached_tokens = wire.prompt_tokens_details && wire.prompt_tokens_details->cached_tokens
                               ? wire.prompt_tokens_details->cached_tokens
                               : wire.prompt_cache_hit_tokens;
  }

  void take_choice(StreamChoice& choice) {
    if (choice.finish_reason) finish_reason_ = std::move(choice.finish_reason);
    StreamDelta& delta = choice.delta;
    if (delta.reasoning_content && !delta.reasoning_content->empty()) {
      ready_.emplace_back(ReasoningDelta{std::move(*delta.reasoning_content)});
    }
    if (delta.content && !delta.content->empty()) {
      full_ += *delta.content;
      ready_.emplace_back(TextDelta{std::move(*delta.content)});
    }
    for (StreamToolCall& call : delta.tool_calls) {
      ++fragments_;
      ToolCallDelta out;
      out.index = call.index;
      out.id = std::move(call.id);
      if (call.function) {
        out.name = std::move(call.function->name);
        out.arguments = std::move(call.function->arguments).value_or("");
      }
      ready_.emplace_back(std::move(out));
    }
  }

  void finish() {
    if (log::enabled(log::Level::kDebug, kCompatTarget)) {
      log::debug(kCompatTarget, "llm response (stream)",
                 {log::display("finish", diagnostic::optional_value(finish_reason_)),
                  log::text("full", full_), log::display("tool_deltas", fragments_),
                  log::display("usage", diagnostic::usage(usage_))});
    }
    if (!full_.empty() || fragments_ > 0) {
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
  SseReader reader_;
  std::deque<std::string> events_;
  std::deque<StreamItem> ready_;
  std::string full_;
  std::optional<std::string> finish_reason_;
  Usage usage_;
  std::uint64_t fragments_ = 0;
};

// Requests stop on a source when an armed deadline passes. One thread for the owner's life.
class DeadlineWatch {
 public:
  DeadlineWatch() : thread_([this](std::stop_token stop) { run(stop); }) {}
  ~DeadlineWatch() {
    thread_.request_stop();
    thread_.join();
  }

  void arm(std::chrono::steady_clock::time_point deadline, std::stop_source target) {
    std::lock_guard lock(mu_);
    deadline_ = deadline;
    target_ = std::move(target);
    armed_ = true;
    fired_ = false;
    ++generation_;
    cv_.notify_all();
  }

  // True when the deadline passed before the disarm.
  bool disarm() {
    std::lock_guard lock(mu_);
    armed_ = false;
    ++generation_;
    cv_.notify_all();
    return fired_;
  }

 private:
  void run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      if (!cv_.wait(lock, stop, [this] { return armed_; })) return;
      const std::uint64_t generation = generation_;
      // A copy: the wait reads its deadline while the lock is released.
      const auto deadline = deadline_;
      const bool changed =
          cv_.wait_until(lock, stop, deadline, [&] { return generation_ != generation; });
      if (stop.stop_requested()) return;
      if (!changed && armed_) {
        fired_ = true;
        armed_ = false;
        target_.request_stop();
      }
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::chrono::steady_clock::time_point deadline_;  // Guarded by mu_.
  std::stop_source target_{std::nostopstate};       // Guarded by mu_.
  bool armed_ = false;                              // Guarded by mu_.
  bool fired_ = false;                              // Guarded by mu_.
  std::uint64_t generation_ = 0;                    // Guarded by mu_.
  std::jthread thread_;                             // last: stopped before the rest goes
};

std::chrono::steady_clock::time_point deadline_after(std::chrono::nanoseconds idle) {
  // A duration too large to add gives a deadline a century away.
  constexpr auto kFar = std::chrono::hours(24 * 365 * 100);
  const auto now = std::chrono::steady_clock::now();
  return now + (idle < kFar ? idle : std::chrono::nanoseconds(kFar));
}

class IdleTimeoutStream final : public EventStream {
 public:
  IdleTimeoutStream(EventStreamPtr inner, std::chrono::nanoseconds idle)
      : inner_(std::move(inner)), idle_(idle) {}

  std::optional<StreamItem> next(std::stop_token stop) override {
    if (!inner_) return std::nullopt;
    std::stop_source inner_stop;
    std::stop_callback forward(stop, [&inner_stop] { inner_stop.request_stop(); });
    watch_.arm(deadline_after(idle_), inner_stop);
    std::optional<StreamItem> item = inner_->next(inner_stop.get_token());
    const bool fired = watch_.disarm();
    if (item) {
      if (!item->has_value()) inner_.reset();
      return item;
    }
    inner_.reset();
    if (stop.stop_requested() || !fired) return std::nullopt;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(idle_).count();
    log::warn(kRetryTarget, "llm stream idle timeout", {log::display("idle_secs", seconds)});
    return StreamItem(idle_timeout_error(idle_));
  }

 private:
  EventStreamPtr inner_;  // null once ended
  std::chrono::nanoseconds idle_;
  DeadlineWatch watch_;
};

}  // namespace

EventStreamPtr parse_sse_stream(ByteStreamPtr body) {
  return std::make_unique<SseEventStream>(std::move(body));
}

EventStreamPtr idle_timeout_stream(EventStreamPtr inner, std::chrono::nanoseconds idle) {
  return std::make_unique<IdleTimeoutStream>(std::move(inner), idle);
}

LlmError idle_timeout_error(std::chrono::nanoseconds idle) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(idle).count();
  return LlmError::transport(fmt::format(fmt::runtime(kIdleTimeoutText), seconds));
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
