// A cpp-httplib server on a loopback address and an ephemeral port, serving on a thread of its
// own from construction until destruction.
#pragma once

#include <httplib.h>

#include <string>
#include <thread>

namespace tarn_test {

class LoopbackServer {
 public:
  explicit LoopbackServer(std::string host = "127.0.0.1") : host_(std::move(host)) {}
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& http() { return server_; }

  // Binds and starts serving; call after the handlers are set. The socket listens once bound,
  // so a request made at once waits in the backlog.
  void start() {
    port_ = server_.bind_to_any_port(host_);
    if (port_ <= 0) return;  // not bound: it would never run, and stop() would wait for it
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void stop() {
    // stop() before the loop runs would be lost; the loop is only moments away once started.
    while (thread_.joinable() && !server_.is_running()) std::this_thread::yield();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string base() const { return "http://" + host_ + ":" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }

 private:
  std::string host_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace tarn_test
