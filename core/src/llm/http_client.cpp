#include "llm/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "util/bounded_body.h"
#include "util/mutex.h"
#include "util/proxy_env.h"
#include "util/text.h"
#include "util/url.h"

namespace zor_core::llm::http {
namespace {

constexpr size_t kPooledMultis = 8;
constexpr long kMaxPollMs = 1000;

void init_curl_once() {
  // A failed init shows at the first transfer, whose curl_easy_init fails ("cannot create a
  // transfer").
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)code;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

Failure stopped() { return Failure{Failure::Kind::kStopped, "stopped"}; }

}  // namespace

// The libcurl handles of one exchange and the callbacks that fill it.
struct Exchange::Curl {
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<curl_slist, ListDeleter> headers;
  CURLM* multi = nullptr;  // from the client's pool; the easy handle is in it while added
  bool added = false;
  char error_text[CURL_ERROR_SIZE] = {0};

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t n = size * count;
    // Head lines do not restart the idle limit: the whole head (a proxy's CONNECT answer
    // included) comes within it, or a peer sending a line now and then would hold it for ever.
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {  // a new head: an earlier 1xx one is forgotten
      ex->head_.headers.clear();
      return n;
    }
    if (line == "\r\n" || line == "\n") {
      long status = 0;
      curl_easy_getinfo(ex->curl_->easy.get(), CURLINFO_RESPONSE_CODE, &status);
      if (status >= 200 && !ex->head_done_) {
        ex->head_.status = status;
        ex->head_done_ = true;
        ex->touch();
      }
      return n;
    }
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      ex->head_.headers.emplace_back(text::to_lower_ascii(line.substr(0, colon)),
                                     std::string(line.substr(colon + 1)));
    }
    return n;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t n = size * count;
    ex->buffer_.append(data, n);
    return n;
  }
};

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

Result<std::shared_ptr<Client>, std::string> Client::create() {
  init_curl_once();
  std::shared_ptr<Client> client(new Client());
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
    zor_core::MutexLock lock(mu_);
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
    zor_core::MutexLock lock(mu_);
    if (idle_.size() < kPooledMultis) {
      idle_.push_back(multi);
      return;
    }
  }
  curl_multi_cleanup(static_cast<CURLM*>(multi));
}

Exchange::Exchange(std::shared_ptr<const Client> client, Request request)
    : client_(std::move(client)), request_(std::move(request)), curl_(std::make_unique<Curl>()) {
  if (request_.idle) idle_.emplace(*request_.idle, *request_.clock);
  touch();
}

Exchange::~Exchange() {
  if (curl_->multi) {
    // Removing an unfinished transfer closes its connection instead of pooling it.
    if (curl_->added) curl_multi_remove_handle(curl_->multi, curl_->easy.get());
    client_->release(curl_->multi);
  }
}

void Exchange::touch() noexcept {
  handed_out_ = false;
  if (idle_) idle_->touch();
  if (request_.activity) request_.activity->touch();
}

void Exchange::progress() noexcept { touch(); }

Result<std::unique_ptr<Exchange>, Failure> Client::open(Request request,
                                                        std::stop_token stop) const {
  if (request.bearer && !is_valid_header_value(*request.bearer)) {
    return Failure{Failure::Kind::kFailed, "the API key is not a valid header value"};
  }
  std::unique_ptr<Exchange> ex(new Exchange(shared_from_this(), std::move(request)));
  Exchange::Curl& c = *ex->curl_;
  c.easy.reset(curl_easy_init());
  if (!c.easy) return Failure{Failure::Kind::kFailed, "cannot create a transfer"};

  auto add_header = [&c](const std::string& line) {
    curl_slist* list = curl_slist_append(c.headers.get(), line.c_str());
    if (list) {
      // The list grew in place: `list` is its head, so the old pointer is let go, not freed.
      (void)c.headers.release();
      c.headers.reset(list);
    }
  };
  const Request& req = ex->request_;
  if (req.bearer) add_header("Authorization: Bearer " + *req.bearer);
  if (req.post) add_header("Content-Type: application/json");
  // libcurl adds "Expect: 100-continue" to large POSTs and "Accept: */*"; neither is wanted.
  add_header("Expect:");
  add_header("Accept:");

  CURL* h = c.easy.get();
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  // The program's one reading of the proxy variables, so this client and the page fetch agree
  // on every host; the empty list keeps libcurl from applying its own no_proxy reading.
  const auto target = url::parse_url(req.url);
  const std::optional<std::string> proxy =
      target ? proxy::environment_proxy(*target) : std::nullopt;
  curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, c.error_text);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, c.headers.get());
  if (req.post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Exchange::Curl::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, ex.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Exchange::Curl::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, ex.get());

  c.multi = static_cast<CURLM*>(acquire());
  if (!c.multi) return Failure{Failure::Kind::kFailed, "cannot create the HTTP client"};
  if (curl_multi_add_handle(c.multi, h) != CURLM_OK) {
    return Failure{Failure::Kind::kFailed, "the HTTP client failed"};
  }
  c.added = true;
  TRY_VOID(ex->drive(stop, [&ex] { return ex->head_done_; }));
  if (!ex->head_done_) {
    if (ex->result_) return *ex->result_;
    return Failure{Failure::Kind::kFailed, "the reply had no head"};
  }
  return ex;
}

template <typename Ready>
Result<void, Failure> Exchange::drive(std::stop_token stop, Ready ready) {
  Curl& c = *curl_;
  // Registered only when the loop is about to wait: a stop then wakes the poll at once.
  std::optional<std::stop_callback<std::function<void()>>> wake;
  for (;;) {
    // Looked at before anything is handed out, as a peer that never pauses keeps ready() true:
    // the stop always, the limit once bytes were handed out that made no progress (bytes read
    // now may be the progress). Once the transfer has ended, nothing is waited for.
    if (stop.stop_requested()) return stopped();
    if (idle_ && handed_out_ && !finished_ && idle_->expired()) {
      return Failure{Failure::Kind::kIdle, "idle"};
    }
    if (ready() || finished_) return {};
    int running = 0;
    if (curl_multi_perform(c.multi, &running) != CURLM_OK) {
      finished_ = true;
      result_ = Failure{Failure::Kind::kFailed, "the HTTP client failed"};
      return {};
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(c.multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      finished_ = true;
      const CURLcode code = msg->data.result;
      if (code != CURLE_OK) {
        result_ = Failure{Failure::Kind::kFailed,
                          c.error_text[0] ? c.error_text : curl_easy_strerror(code)};
      }
    }
    if (running == 0) finished_ = true;
    if (ready() || finished_) continue;
    long wait_ms = kMaxPollMs;
    if (idle_) {
      if (idle_->expired()) return Failure{Failure::Kind::kIdle, "idle"};
      wait_ms = std::min<long>(
          wait_ms, static_cast<long>(
                       std::chrono::ceil<std::chrono::milliseconds>(idle_->wait_hint()).count()));
    }
    if (!wake) {
      CURLM* multi = c.multi;
      wake.emplace(stop, [multi] { curl_multi_wakeup(multi); });
      if (stop.stop_requested()) return stopped();
    }
    curl_multi_poll(c.multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
  }
}

Result<std::optional<std::string>, Failure> Exchange::next(std::stop_token stop) {
  TRY_VOID(drive(stop, [this] { return !buffer_.empty(); }));
  if (!buffer_.empty()) {
    std::string out;
    out.swap(buffer_);
    handed_out_ = true;
    return std::optional<std::string>(std::move(out));
  }
  if (result_) return *result_;
  return std::optional<std::string>();
}

Result<Exchange::Body, Failure> Exchange::read_up_to(size_t limit, std::stop_token stop) {
  BoundedBody body(limit);
  for (;;) {
    TRY(auto chunk, next(stop));
    if (!chunk) return Body{body.release(), true};
    if (chunk->find('\n') != std::string::npos) progress();
    if (!body.take(*chunk)) return Body{body.release(), false};
  }
}

}  // namespace zor_core::llm::http
