// The HTTP exchange under the chat client, on libcurl: HTTP/1.1 only, the system CA store,
// proxies from the environment (http_proxy, https_proxy, no_proxy), no overall time limit.
// Connections are pooled per Client and reused by later exchanges. An exchange runs on the
// calling thread and ends at once when its stop token is stopped, or when an idle limit is set
// and no byte arrives for that long. The bearer token is sent in the Authorization header and
// never logged. Thread-safe: any number of exchanges may run at once on one Client.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace zor_core::llm::http {

struct Request {
  std::string url;
  bool post = false;  // POST with `body` as application/json, else GET
  std::string body;
  std::optional<std::string> bearer;  // "Authorization: Bearer {bearer}", also when empty
  std::optional<std::chrono::nanoseconds> idle;  // no byte for this long ends the exchange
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

// Called on the thread that runs the exchange. Returning false aborts it.
struct Handlers {
  std::function<bool(const Head&)> on_head;
  std::function<bool(std::string_view)> on_data;
};

class Client {
 public:
  // Fails with libcurl's text when it cannot be set up.
  static Result<std::unique_ptr<Client>, std::string> create();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Runs one exchange to its end. Success means the whole body arrived.
  Result<void, Failure> run(const Request& request, const Handlers& handlers,
                            std::stop_token stop) const;

 private:
  Client() = default;
  void* acquire() const;  // a CURLM* from the pool, or a new one
  void release(void* multi) const;

  mutable std::mutex mu_;
  mutable std::vector<void*> idle_;  // Guarded by mu_. Multi handles with their connections.
};

// A header value that could carry a line break or other control byte into the request.
bool is_valid_header_value(std::string_view value);

}  // namespace zor_core::llm::http
