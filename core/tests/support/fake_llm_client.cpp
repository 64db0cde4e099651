/*
 * Answers chat requests from a fixed list of replies without a network. Both request kinds first
 * take the next reply, which also records the request, and then apply the failures that come
 * before a body. A whole reply is then folded into one body and decoded by the wire reader, while
 * a streamed one becomes a list of steps that the SSE parser pulls chunk by chunk. The list
 * position and the record are shared by all callers under one mutex, and waits happen outside it.
 */
#include "support/fake_llm_client.h"

#include <condition_variable>
#include <cstdlib>
#include <iostream>

#include "llm/openai_compat.h"
#include "llm/stream.h"
#include "llm/wire_reply.h"
#include "util/sync.h"

namespace zor_test {
namespace {

namespace llm = zor_core::llm;

// The predicate is always false, so only a stop request ends the wait; with a token that can never
// be stopped this blocks forever. The mutex and condition variable are local because nobody else
// notifies them.
void wait_for_stop(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, stop, [] { return false; });
}

// The rendered body of a streamed reply, step by step.
class ScriptedBody final : public llm::ByteStream {
 public:
  explicit ScriptedBody(std::vector<llm_script::Step> steps) : steps_(std::move(steps)) {}

  // Pauses are consumed inside the loop, so the steps delay 50 ms, bytes "a" give one call that
  // waits and returns "a", and a next call that returns nullopt. Bytes are moved out, as pos_
  // never goes back to a step.
  std::optional<llm::BodyChunk> next_chunk(std::stop_token stop) override {
    while (pos_ < steps_.size()) {
      llm_script::Step& step = steps_[pos_++];
      switch (step.kind) {
        case llm_script::Step::Kind::kBytes:
          return llm::BodyChunk(std::move(step.bytes));
        case llm_script::Step::Kind::kDelay:
          if (!zor_core::sync::sleep_for(step.delay, stop)) return std::nullopt;
          break;
        case llm_script::Step::Kind::kStall:
          wait_for_stop(stop);
          return std::nullopt;
        case llm_script::Step::Kind::kCut:
          // Skips whatever follows the cut: the error is delivered once and later calls report the
          // end of the body.
          pos_ = steps_.size();
          return llm::BodyChunk(llm::BodyError{"connection cut"});
        case llm_script::Step::Kind::kGate:
          break;
      }
    }
    return std::nullopt;
  }

 private:
  std::vector<llm_script::Step> steps_;
  size_t pos_ = 0;
};

// The failure of a reply before its body, if it has one.
std::optional<llm::LlmError> request_failure(const llm_script::Reply& reply, std::stop_token stop) {
  // The delay comes first, so it also holds back a failing reply: delay_ms 100 with status 429
  // waits 100 ms and then fails. A stop during that wait takes precedence over the scripted
  // failure.
  if (reply.delay.count() > 0 && !zor_core::sync::sleep_for(reply.delay, stop)) {
    return llm::LlmError::transport(std::string(llm::kCancelledText));
  }
  if (reply.transport_error) return llm::LlmError::transport(*reply.transport_error);
  // Reached only without a transport error, which wins over the status. 200 to 299 pass; 199 and
  // 300 fail.
  if (reply.status < 200 || reply.status > 299) {
    return llm::LlmError::http(static_cast<std::uint16_t>(reply.status), reply.body.value_or(""),
                               llm::parse_retry_after(reply.retry_after));
  }
  return std::nullopt;
}

}  // namespace

FakeLlmClient::FakeLlmClient(llm_script::Script script) : script_(std::move(script)) {}

std::shared_ptr<FakeLlmClient> FakeLlmClient::from_script(std::string_view json) {
  auto script = llm_script::parse_script(json);
  if (!script) {
    std::cerr << "bad fake client script: " << script.error() << "\n";
    std::abort();
  }
  return std::make_shared<FakeLlmClient>(std::move(script).value());
}

std::optional<llm_script::Reply> FakeLlmClient::take(llm::ChatRequest request, bool stream) const {
  std::lock_guard lock(mu_);
  // Recorded before the check for a reply left, so with two replies a third call gets none but
  // still shows up in requests(). Holding one lock over both steps keeps records and replies in
  // the same order under concurrent calls.
  requests_.push_back(Recorded{std::move(request), stream});
  if (next_ >= script_.replies.size()) return std::nullopt;
  return script_.replies[next_++];
}

llm::LlmResult<llm::ChatResponse> FakeLlmClient::chat(llm::ChatRequest request,
                                                      std::stop_token stop) const {
  auto reply = take(std::move(request), false);
  if (!reply) return llm::LlmError::transport(std::string(kNoReplyLeft));
  if (auto failure = request_failure(*reply, stop)) return *failure;
  llm_script::WholeReply whole = llm_script::whole_reply(*reply);
  if (whole.delay.count() > 0 && !zor_core::sync::sleep_for(whole.delay, stop)) {
    return llm::LlmError::transport(std::string(llm::kCancelledText));
  }
  if (whole.stalls) {
    wait_for_stop(stop);
    return llm::LlmError::transport(std::string(llm::kCancelledText));
  }
  if (whole.cut) return llm::LlmError::decode("connection cut");
  // An explicit body replaces only the rendered text; the delay, stall and cut found in the events
  // have already been applied above.
  auto wire = llm::read_wire_response(reply->body.value_or(whole.body));
  if (!wire) return llm::LlmError::decode(std::string(llm::kBodyDecodeFailure));
  return llm::into_chat_response(std::move(wire).value());
}

llm::LlmResult<llm::EventStreamPtr> FakeLlmClient::chat_stream(llm::ChatRequest request,
                                                               std::stop_token stop) const {
  auto reply = take(std::move(request), true);
  if (!reply) return llm::LlmError::transport(std::string(kNoReplyLeft));
  if (auto failure = request_failure(*reply, stop)) return *failure;
  std::vector<llm_script::Step> steps;
  if (reply->body) {
    // With an explicit body the events are not rendered at all, so their pauses, stalls and cuts
    // play no part in a stream.
    steps.push_back(llm_script::Step{llm_script::Step::Kind::kBytes, *reply->body, {}, {}});
  } else {
    steps = llm_script::stream_steps(*reply);
  }
  return llm::parse_sse_stream(std::make_unique<ScriptedBody>(std::move(steps)));
}

std::vector<FakeLlmClient::Recorded> FakeLlmClient::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

}  // namespace zor_test
