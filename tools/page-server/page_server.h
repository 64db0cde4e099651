// The page and its bridge over HTTP on 127.0.0.1, for a browser (the page's browser tests):
// every request needs the server's token, given once as ?token= (which sets a cookie) or by the
// cookie. GET serves the page's files with the page's CSP (index.html with the bridge script in
// front), GET /__tarn/bridge.js the bridge, GET /__tarn/events the events as server-sent events
// (first a "page" event naming the stream's page id), and POST /__tarn/call one call (from the
// server's own origin only; the X-Tarn-Page header names the calling page, so that replies sent
// as events, such as update progress, reach it), answered with the call's envelope. Thread-safe.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>

#include "platform/page_assets.h"
#include "platform/page_bridge.h"

namespace tarn_agent::tools::page_server {

class PageServer {
 public:
  // Binds `port` of 127.0.0.1 (an ephemeral one when 0); `token` guards every request.
  PageServer(platform::PageBridge& bridge, const platform::AssetSource& assets, std::string token,
             int port = 0);
  ~PageServer();

  int port() const { return port_; }
  // http://127.0.0.1:{port}/?token={token}
  std::string url() const;
  // Serves until stop(); false when the port could not be bound.
  bool run();
  void stop();

 private:
  struct Streams;
  platform::PageBridge& bridge_;
  const platform::AssetSource& assets_;
  const std::string token_;
  httplib::Server server_;
  std::shared_ptr<Streams> streams_;
  int port_ = -1;
};

// "<script src=\"/__tarn/bridge.js\"></script>" right after <head ...>, else in front.
std::string with_bridge_script(std::string html);

// A fresh token: 32 random bytes as hex.
std::string random_token();

}  // namespace tarn_agent::tools::page_server
