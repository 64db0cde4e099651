/*
 * Serves scripted answers from an HTTP server on its own thread, while the test follows the
 * progress of the body. Each request takes the current Answer and its generation, then asks for
 * one piece after another until the answer ends, the client leaves or answer() moves the
 * generation on. Counts, gates and the current answer share mu_, and changes that a waiter looks
 * for are signalled on cv_. The counts belong to the answer, not to a request, so concurrent
 * requests add to the same ones.
 */
#include "support/loopback_provider.h"

#include <utility>

namespace zor_test {
namespace {

constexpr auto kLongestWait = std::chrono::minutes(1);
constexpr std::uint64_t kPieceBytes = 64 * 1024;

}  // namespace

Answer text_answer(int status, std::optional<std::string> content_type, std::string text) {
  return Answer{status, std::move(content_type),
                [text = std::move(text)](std::uint64_t index) -> std::optional<std::string> {
                  if (index > 0) return std::nullopt;
                  return text;
                }};
}

// The unit must not be empty, or the loop that fills a piece would never end.
Answer repeated_answer(int status, std::optional<std::string> content_type, std::string start,
                       std::string unit, std::uint64_t total) {
  std::string piece;
  while (piece.size() < kPieceBytes) piece += unit;
  // Rounds up past total: a 10-byte unit makes pieces of 65540 bytes, so a total of 1000000 gives
  // 15 + 1 = 16 pieces, 1048640 bytes after start.
  const std::uint64_t pieces = total / piece.size() + 1;
  return Answer{status, std::move(content_type),
                [start = std::move(start), piece = std::move(piece),
                 pieces](std::uint64_t index) -> std::optional<std::string> {
                  if (index == 0) return start;
                  if (index > pieces) return std::nullopt;
                  return piece;
                }};
}

LoopbackProvider::LoopbackProvider(std::string host) : host_(std::move(host)) {
  // A pool of its own size: nothing here depends on the machine's thread count.
  server_.new_task_queue = [] { return new httplib::ThreadPool(4); };
  auto handle = [this](const httplib::Request&, httplib::Response& res) {
    std::shared_ptr<const Answer> answer;
    std::uint64_t generation = 0;
    {
      // Answer and generation are read under one lock so that they match. The shared pointer keeps
      // the answer alive for this request after answer() replaces it.
      std::lock_guard lock(mu_);
      answer = answer_;
      generation = generation_;
      ++requests_;
    }
    if (!answer) {
      res.status = 503;
      return;
    }
    res.status = answer->status;
    for (const auto& [name, value] : answer->headers) res.set_header(name, value);
    res.set_chunked_content_provider(
        answer->content_type.value_or(""), [this, answer, generation, index = std::uint64_t{0}](
                                               size_t, httplib::DataSink& sink) mutable {
          {
            std::lock_guard lock(mu_);
            // Returning false breaks off a body whose answer was replaced, before it can add to
            // the new answer's counts.
            if (generation != generation_) return false;
          }
          // Called without mu_, since a piece may wait in pass_gate(), which takes that lock
          // itself.
          const std::optional<std::string> piece = answer->piece(index++);
          if (!piece) {
            sink.done();
            end(false);
            return true;
          }
          if (!write_piece(*piece, sink)) {
            end(true);
            return false;
          }
          return true;
        });
  };
  server_.Post(R"(/v1/.*)", handle);
  server_.Get(R"(/v1/.*)", handle);
  // Binding before the thread starts means port() is valid as soon as the constructor returns.
  port_ = server_.bind_to_any_port(host_);
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

// Waits for the server to run before stopping it, because a stop that came too early would have no
// effect and join() would hang.
LoopbackProvider::~LoopbackProvider() {
  answer(Answer{});  // pieces waiting at a gate end
  // A server that could not bind never runs.
  while (port_ > 0 && !server_.is_running()) std::this_thread::yield();
  server_.stop();
  thread_.join();
}

void LoopbackProvider::answer(Answer answer) {
  std::lock_guard lock(mu_);
  // An Answer without a piece function clears the current one, and requests then get 503.
  answer_ = answer.piece ? std::make_shared<const Answer>(std::move(answer)) : nullptr;
  ++generation_;
  written_ = {};
  gates_opened_ = gates_passed_ = pieces_written_ = requests_ = 0;
  cv_.notify_all();
}

std::string LoopbackProvider::base_url() const {
  // An IPv6 address needs brackets, or its colons would be read as the port separator.
  const bool v6 = host_.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_) + "/v1";
}

std::uint64_t LoopbackProvider::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

bool LoopbackProvider::write_piece(const std::string& piece, httplib::DataSink& sink) {
  // An empty piece skips the write but is still counted, so open_gate() does not wait on it in
  // vain.
  if (!piece.empty() && !sink.write(piece.data(), piece.size())) return false;
  std::lock_guard lock(mu_);
  written_.bytes += piece.size();
  ++pieces_written_;
  cv_.notify_all();
  return true;
}

void LoopbackProvider::end(bool client_left) {
  std::lock_guard lock(mu_);
  written_.client_left = client_left;
  written_.ended = true;
  cv_.notify_all();
}

Written LoopbackProvider::wait_written(std::uint64_t bytes) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, kLongestWait, [&] { return written_.bytes >= bytes || written_.ended; });
  return written_;
}

Written LoopbackProvider::wait_ended() {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, kLongestWait, [&] { return written_.ended; });
  return written_;
}

bool LoopbackProvider::pass_gate() {
  std::unique_lock lock(mu_);
  const std::uint64_t generation = generation_;
  // Each caller draws a number: the third passes once three gates are open, so gates opened early
  // are kept for later callers. False means the answer changed or the wait ran out.
  const std::uint64_t mine = ++gates_passed_;
  cv_.notify_all();
  return cv_.wait_for(lock, kLongestWait, [&] {
    return generation_ != generation || gates_opened_ >= mine;
  }) && generation_ == generation;
}

void LoopbackProvider::open_gate() {
  std::unique_lock lock(mu_);
  const std::uint64_t generation = generation_;
  // Read under the same lock that opens the gate, so the released piece cannot be counted before
  // the wait starts.
  const std::uint64_t written = pieces_written_;
  ++gates_opened_;
  cv_.notify_all();
  cv_.wait_for(lock, kLongestWait, [&] {
    return generation_ != generation || pieces_written_ > written || written_.ended;
  });
}

}  // namespace zor_test
