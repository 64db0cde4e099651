#include "llm/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>

#include "util/text.h"

namespace zor_core::llm::http {
namespace {

constexpr size_t kPooledMultis = 8;
constexpr long kMaxPollMs = 1000;

void init_curl_once() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)code;
}

std::string lower_ascii(std::string_view text) { return text::to_lower_ascii(text); }

struct Exchange {
  const Handlers* handlers = nullptr;
  std::stop_token stop;
  Head head;
  bool head_done = false;
  bool aborted_by_handler = false;
  std::chrono::steady_clock::time_point last_byte;
  CURL* easy = nullptr;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  ex->last_byte = std::chrono::steady_clock::now();
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {  // a new head: an earlier 1xx one is forgotten
    ex->head.headers.clear();
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(ex->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && !ex->head_done) {
      ex->head.status = status;
      ex->head_done = true;
      if (ex->handlers->on_head && !ex->handlers->on_head(ex->head)) {
        ex->aborted_by_handler = true;
        return 0;
      }
    }
    return n;
  }
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    ex->head.headers.emplace_back(lower_ascii(line.substr(0, colon)),
                                  std::string(line.substr(colon + 1)));
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  ex->last_byte = std::chrono::steady_clock::now();
  if (ex->handlers->on_data && !ex->handlers->on_data(std::string_view(data, n))) {
    ex->aborted_by_handler = true;
    return 0;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(user)->stop.stop_requested() ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::optional<std::string> Head::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return std::string(text::trim(value));
  }
  return std::nullopt;
}

bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

Result<std::unique_ptr<Client>, std::string> Client::create() {
  init_curl_once();
  std::unique_ptr<Client> client(new Client());
  void* multi = client->acquire();
  if (!multi) return std::string("cannot create the HTTP client");
  client->release(multi);
  return client;
}

Client::~Client() {
  for (void* multi : idle_) curl_multi_cleanup(static_cast<CURLM*>(multi));
}

void* Client::acquire() const {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      void* multi = idle_.back();
      idle_.pop_back();
      return multi;
    }
  }
  return curl_multi_init();
}

void Client::release(void* multi) const {
  {
    std::lock_guard lock(mu_);
    if (idle_.size() < kPooledMultis) {
      idle_.push_back(multi);
      return;
    }
  }
  curl_multi_cleanup(static_cast<CURLM*>(multi));
}

Result<void, Failure> Client::run(const Request& request, const Handlers& handlers,
                                  std::stop_token stop) const {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return Failure{Failure::Kind::kFailed, "cannot create a transfer"};
  if (request.bearer && !is_valid_header_value(*request.bearer)) {
    return Failure{Failure::Kind::kFailed, "the API key is not a valid header value"};
  }
  Exchange ex;
  ex.handlers = &handlers;
  ex.stop = stop;
  ex.easy = easy.get();
  ex.last_byte = std::chrono::steady_clock::now();
  char error_text[CURL_ERROR_SIZE] = {0};

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&headers](const std::string& line) {
    curl_slist* list = curl_slist_append(headers.get(), line.c_str());
    if (list) {
      (void)headers.release();
      headers.reset(list);
    }
  };
  if (request.bearer) add_header("Authorization: Bearer " + *request.bearer);
  if (request.post) add_header("Content-Type: application/json");
  // libcurl adds "Expect: 100-continue" to large POSTs and "Accept: */*"; neither is wanted.
  add_header("Expect:");
  add_header("Accept:");

  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (request.post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);

  auto* multi = static_cast<CURLM*>(acquire());
  if (!multi) return Failure{Failure::Kind::kFailed, "cannot create the HTTP client"};
  curl_multi_add_handle(multi, h);
  std::optional<Failure> failure;
  CURLcode result = CURLE_OK;
  {
    // A stop wakes the poll below at once; the loop then sees the stop and aborts.
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        failure = Failure{Failure::Kind::kFailed, "the HTTP client failed"};
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      if (running == 0) break;
      if (stop.stop_requested()) {
        failure = Failure{Failure::Kind::kStopped, "stopped"};
        break;
      }
      long wait_ms = kMaxPollMs;
      if (request.idle) {
        const auto silent = std::chrono::steady_clock::now() - ex.last_byte;
        if (silent >= *request.idle) {
          failure = Failure{Failure::Kind::kIdle, "idle"};
          break;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*request.idle - silent).count();
        wait_ms = std::min<long>(wait_ms, static_cast<long>(left));
      }
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    }
  }
  curl_multi_remove_handle(multi, h);
  release(multi);
  if (failure) return *failure;
  if (stop.stop_requested() && result == CURLE_ABORTED_BY_CALLBACK) {
    return Failure{Failure::Kind::kStopped, "stopped"};
  }
  if (result != CURLE_OK) {
    std::string text = error_text[0] ? error_text : curl_easy_strerror(result);
    if (ex.aborted_by_handler) text = "aborted";
    return Failure{Failure::Kind::kFailed, std::move(text)};
  }
  return {};
}

}  // namespace zor_core::llm::http
