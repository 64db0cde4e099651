#include "page_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <random>
#include <utility>

#include "platform/bridge_script.h"
#include "util/log.h"

namespace tarn_agent::tools::page_server {
namespace {

constexpr const char* kTarget = "tarn_agent::tools::page_server";
constexpr const char* kCookie = "tarn_token";
constexpr const char* kPageHeader = "X-Tarn-Page";
constexpr auto kKeepAlive = std::chrono::seconds(15);

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string cookie_value(const httplib::Request& req, std::string_view name) {
  const std::string header = req.get_header_value("Cookie");
  std::string_view rest = header;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    std::string_view part = rest.substr(0, end);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.substr(0, name.size()) == name &&
        part[name.size()] == '=') {
      return std::string(part.substr(name.size() + 1));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

// Bodies from this size on are sent as they are, never compressed: the server listens on
// loopback only, where compressing costs far more than the bytes it saves (the library's brotli
// runs at its highest level and took 11 s for a 5 MB chat history). A body given with its length
// is sent unencoded whatever the browser accepts; smaller ones stay plain content, because the
// library stops writing a body from a provider once the server is stopping, and the replies to
// the page's restart and exit race that stop.
constexpr std::size_t kPlainBodyBytes = 4096;

void set_body(httplib::Response& res, std::string body, const char* mime) {
  if (body.size() < kPlainBodyBytes) {
    res.set_content(std::move(body), mime);
    return;
  }
  auto held = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(held->size(), mime,
                           [held](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(held->data() + offset, length);
                           });
}

void page_headers(httplib::Response& res) {
  res.set_header("Content-Security-Policy", std::string(platform::kPageCsp));
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "no-store");
}

// One event stream: the hub posts, the stream's connection thread writes.
class StreamPage : public platform::PageConnection {
 public:
  void post_event(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(mu_);
    queue_.push_back(fmt::format("data: {}\ndata: {}\n\n", event, payload_json));
    ready_.notify_one();
  }
  // Ahead of every event: the frame naming the page's id, which its calls carry.
  void post_first(std::string frame) {
    std::lock_guard lock(mu_);
    queue_.push_front(std::move(frame));
    ready_.notify_one();
  }
  // The next frame, a keep-alive comment after a quiet while, or nothing once closed.
  std::optional<std::string> next() {
    std::unique_lock lock(mu_);
    ready_.wait_for(lock, kKeepAlive, [&] { return closed_ || !queue_.empty(); });
    if (closed_) return std::nullopt;
    if (queue_.empty()) return std::string(":\n\n");
    std::string frame = std::move(queue_.front());
    queue_.pop_front();
    return frame;
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    ready_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::string> queue_;  // Guarded by mu_.
  bool closed_ = false;            // Guarded by mu_.
};

}  // namespace

// The open event streams, closed together when the server stops.
struct PageServer::Streams {
  std::mutex mu;
  std::vector<std::weak_ptr<StreamPage>> pages;  // Guarded by mu.
  bool stopping = false;                         // Guarded by mu.
};

std::string with_bridge_script(std::string html) {
  static constexpr std::string_view kTag = "<script src=\"/__tarn/bridge.js\"></script>";
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::size_t at = 0;
  const std::size_t head = lower.find("<head");
  if (head != std::string::npos) {
    const std::size_t close = lower.find('>', head);
    if (close != std::string::npos) at = close + 1;
  }
  html.insert(at, kTag);
  return html;
}

std::string random_token() {
  std::random_device device;
  std::string token;
  for (int i = 0; i < 8; ++i) token += fmt::format("{:08x}", device());
  return token;
}

PageServer::PageServer(platform::PageBridge& bridge, const platform::AssetSource& assets,
                       std::string token, int port)
    : bridge_(bridge),
      assets_(assets),
      token_(std::move(token)),
      streams_(std::make_shared<Streams>()) {
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.has_param("token") && same_secret(req.get_param_value("token"), token_)) {
      res.set_header("Set-Cookie",
                     fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookie, token_));
      return httplib::Server::HandlerResponse::Unhandled;
    }
    if (same_secret(cookie_value(req, kCookie), token_)) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    res.status = 403;
    res.set_content("Forbidden", "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });

  server_.Post("/__tarn/call", [this](const httplib::Request& req, httplib::Response& res) {
    // The cookie goes with requests from any loopback port; only our own origin may call.
    if (req.get_header_value("Origin") != fmt::format("http://127.0.0.1:{}", port_)) {
      zor_core::log::warn(kTarget, "call refused: foreign origin",
                          {zor_core::log::text("origin", req.get_header_value("Origin"))});
      res.status = 403;
      return;
    }
    // The page's stream id, so that replies sent as events (update progress) reach it.
    platform::PageId page = 0;
    const std::string page_header = req.get_header_value(kPageHeader);
    std::from_chars(page_header.data(), page_header.data() + page_header.size(), page);
    auto answer = std::make_shared<std::promise<std::string>>();
    auto envelope = answer->get_future();
    if (!bridge_.handle_message(
            page, req.body, [answer](std::string text) { answer->set_value(std::move(text)); })) {
      res.status = 400;
      return;
    }
    set_body(res, envelope.get(), "application/json");
  });

  server_.Get("/__tarn/events", [this](const httplib::Request&, httplib::Response& res) {
    auto page = std::make_shared<StreamPage>();
    {
      std::lock_guard lock(streams_->mu);
      if (streams_->stopping) {
        res.status = 503;
        return;
      }
      streams_->pages.push_back(page);
    }
    const platform::PageId id = bridge_.hub().attach(page, /*listens_to_all=*/true);
    page->post_first(fmt::format("event: page\ndata: {}\n\n", id));
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [page](size_t, httplib::DataSink& sink) {
          // Opens the stream at once, so the page's EventSource reports it open.
          static constexpr std::string_view kHello = ":\n\n";
          if (!sink.write(kHello.data(), kHello.size())) return false;
          while (auto frame = page->next()) {
            if (!sink.is_writable() || !sink.write(frame->data(), frame->size())) return false;
          }
          sink.done();
          return true;
        },
        [this, id, page](bool) {
          page->close();
          bridge_.hub().detach(id);
        });
  });

  server_.Get("/__tarn/bridge.js", [](const httplib::Request&, httplib::Response& res) {
    page_headers(res);
    set_body(res, platform::bridge_script_http(), "text/javascript; charset=utf-8");
  });

  server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    page_headers(res);
    const std::string path = platform::asset_path_of(req.path);
    auto asset = assets_.find(path);
    if (!asset) {
      res.status = 404;
      res.set_content("Not Found", "text/plain; charset=utf-8");
      return;
    }
    if (path == "index.html") asset->bytes = with_bridge_script(std::move(asset->bytes));
    set_body(res, std::move(asset->bytes), asset->mime.c_str());
  });

  if (port == 0) {
    port_ = server_.bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
  }
}

PageServer::~PageServer() { stop(); }

std::string PageServer::url() const {
  return fmt::format("http://127.0.0.1:{}/?token={}", port_, token_);
}

bool PageServer::run() { return port_ > 0 && server_.listen_after_bind(); }

void PageServer::stop() {
  std::vector<std::weak_ptr<StreamPage>> pages;
  {
    std::lock_guard lock(streams_->mu);
    streams_->stopping = true;
    pages.swap(streams_->pages);
  }
  for (auto& weak : pages) {
    if (auto page = weak.lock()) page->close();
  }
  server_.stop();
}

}  // namespace tarn_agent::tools::page_server
