// The HTTP exchange under the chat client, on libcurl: HTTP/1.1 only, the system CA store,
// proxies from the environment as zor_core::proxy::environment_proxy reads them (not as libcurl
// would), no overall time limit.
// Connections are pooled per Client and reused by later exchanges. An exchange has no thread of
// its own: the thread that asks for its head or its next bytes drives the transfer, so bytes
// pass to the reader without a hand-off. Every call looks at its stop token before it hands out
// bytes (and at the idle limit, once bytes handed out made no progress), so a body that never
// pauses still ends at once when stopped.
// The idle limit starts when the request is made, and the whole head (a proxy's CONNECT answer
// and 1xx heads included) must come within it; then it starts again at the head's end and at
// every progress() the reader reports (a complete line or event). Head lines and body bytes
// alone do not restart it, so a peer that sends a line or a byte now and then is still cut off. The
// bearer token is sent in the Authorization header and never logged. Client is thread-safe; one
// Exchange is used by one thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "llm/idle_watch.h"
#include "util/mutex.h"
#include "util/result.h"
#include "util/time.h"

namespace zor_core::llm::http {

struct Request {
  std::string url;
  bool post = false;  // POST with `body` as application/json, else GET
  std::string body;
  std::optional<std::string> bearer;  // "Authorization: Bearer {bearer}", also when empty
  std::optional<std::chrono::nanoseconds> idle;      // nothing for this long ends the exchange
  const time::Clock* clock = &time::system_clock();  // what the idle limit is measured on
  // Also touched whenever the exchange's own limit starts again (an idle limit kept by the
  // caller).
  std::shared_ptr<IdleWatch> activity;
};

// The status and headers of the final response (1xx heads are skipped).
struct Head {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  // The first header of that name (lower case), its value trimmed.
  std::optional<std::string> header(std::string_view lower_name) const;
};

struct Failure {
  enum class Kind { kFailed, kStopped, kIdle };
  Kind kind = Kind::kFailed;
  std::string text;  // libcurl's description for kFailed
};

class Exchange;

class Client : public std::enable_shared_from_this<Client> {
 public:
  // Fails with libcurl's text when it cannot be set up.
  static Result<std::shared_ptr<Client>, std::string> create();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and waits for the final head. The exchange keeps the client alive.
  Result<std::unique_ptr<Exchange>, Failure> open(Request request, std::stop_token stop) const;

 private:
  friend class Exchange;
  Client() = default;
  void* acquire() const;  // a CURLM* from the pool, or a new one
  void release(void* multi) const;

  mutable zor_core::Mutex mu_;
  mutable std::vector<void*> idle_ GUARDED_BY(mu_);  // Multi handles with their connections.
};

// One request and its response. Destroying it before the body has ended aborts the transfer
// and closes its connection.
class Exchange {
 public:
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  const Head& head() const { return head_; }
  // The next bytes of the body, as they arrive; nullopt once the whole body is in. What one call
  // hands out is what one step of the transfer received (at most about a megabyte).
  Result<std::optional<std::string>, Failure> next(std::stop_token stop);
  // The reader made sense of what it was given (a complete line or event): the idle limit
  // starts again.
  void progress() noexcept;

  struct Body {
    std::string bytes;
    bool whole = true;  // false: the body went on past the limit
  };
  // The rest of the body, or its first `limit` bytes when it is longer; a line end among the
  // bytes counts as progress. The exchange should then be dropped, which closes a connection
  // whose body was not read to its end.
  Result<Body, Failure> read_up_to(size_t limit, std::stop_token stop);

 private:
  friend class Client;
  struct Curl;
  Exchange(std::shared_ptr<const Client> client, Request request);
  // Runs the transfer until `ready()` holds or it ends; a failure when stopped or idle.
  template <typename Ready>
  Result<void, Failure> drive(std::stop_token stop, Ready ready);
  void touch() noexcept;

  std::shared_ptr<const Client> client_;
  Request request_;  // the body must outlive the transfer
  std::optional<IdleWatch> idle_;
  std::unique_ptr<Curl> curl_;
  Head head_;
  bool head_done_ = false;
  std::string buffer_;       // body bytes not yet handed out
  bool handed_out_ = false;  // bytes were handed out since the limit last started again
  bool finished_ = false;
  std::optional<Failure> result_;  // once finished: the transfer's failure, if any
};

// A header value that could carry a line break or other control byte into the request.
bool is_valid_header_value(std::string_view value);

}  // namespace zor_core::llm::http
