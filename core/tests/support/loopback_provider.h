// A provider on loopback for answers no real provider should give: a cpp-httplib server on
// 127.0.0.1 (or another loopback address) at an ephemeral port, on a thread of its own, answering
// every request under /v1/ with the Answer the test set last. A body is made piece by piece as it
// is written (a 256 MiB body is never held), chunked; the peer counts the bytes it wrote and sees
// the client go away. Pieces may wait on gates the test opens one at a time. Thread-safe.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zor_test {

struct Answer {
  int status = 200;
  // None: an empty Content-Type header, which a client reads as none (cpp-httplib sends
  // text/plain where the header is missing).
  std::optional<std::string> content_type;
  // The body's piece number `index` (from 0), or none at its end. Called on the server's thread.
  std::function<std::optional<std::string>(std::uint64_t index)> piece;
  std::vector<std::pair<std::string, std::string>> headers = {};  // sent besides the type
};

// A body of `text` once.
Answer text_answer(int status, std::optional<std::string> content_type, std::string text);
// A body of `start`, then `unit` again and again up to `total` bytes in all (about; whole units),
// written in pieces of about 64 KiB.
Answer repeated_answer(int status, std::optional<std::string> content_type, std::string start,
                       std::string unit, std::uint64_t total);

// How an answer's body went.
struct Written {
  std::uint64_t bytes = 0;
  bool client_left = false;  // a write failed: the client closed the connection
  bool ended = false;        // the body was written whole or the client left
};

class LoopbackProvider {
 public:
  explicit LoopbackProvider(std::string host = "127.0.0.1");
  ~LoopbackProvider();
  LoopbackProvider(const LoopbackProvider&) = delete;
  LoopbackProvider& operator=(const LoopbackProvider&) = delete;

  // The answer to every request from now on; resets the counts and the gates.
  void answer(Answer answer);
  std::string base_url() const;  // "http://127.0.0.1:{port}/v1", "http://[::1]:{port}/v1"
  int port() const { return port_; }
  // Requests since the last answer() was set.
  std::uint64_t requests() const;

  // Waits until the current answer's body has `bytes` written or has ended (at most a minute,
  // so a broken test fails instead of hanging); what was written then.
  Written wait_written(std::uint64_t bytes);
  // Waits until the current answer's body has ended (at most a minute).
  Written wait_ended();

  // A piece that calls pass_gate() waits until the test has opened one more gate than were
  // passed before (or the answer changes); open_gate() returns once the piece after the gate
  // has been written, so what it sent is on its way.
  bool pass_gate();
  void open_gate();

 private:
  bool write_piece(const std::string& piece, httplib::DataSink& sink);
  void end(bool client_left);

  std::string host_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<const Answer> answer_;  // Guarded by mu_.
  std::uint64_t generation_ = 0;          // Guarded by mu_.
  Written written_;                       // Guarded by mu_.
  std::uint64_t gates_opened_ = 0;        // Guarded by mu_.
  std::uint64_t gates_passed_ = 0;        // Guarded by mu_.
  std::uint64_t pieces_written_ = 0;      // Guarded by mu_.
  std::uint64_t requests_ = 0;            // Guarded by mu_.
};

}  // namespace zor_test
