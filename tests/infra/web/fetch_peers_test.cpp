// The page fetch against peers that do what nobody asked: compressed bodies sent unasked, and a
// proxy taken from the environment.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "infra/web/web_fetch.h"
#include "loopback_server.h"
#include "support/loopback_listener.h"
#include "support/manual_clock.h"
#include "support/no_proxy_rows.h"
#include "tools/fetch_address.h"
#include "util/proxy_env.h"

namespace tarn_agent::infra::web {
namespace fetch_peers_test {

namespace tools = zor_core::tools;

// zlib's deflate with the given window bits: 31 gives gzip, 15 zlib's own format.
std::string compress(const std::string& data, int window_bits) {
  z_stream stream{};
  EXPECT_EQ(
      deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY),
      Z_OK);
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Sets an environment variable for the test's lifetime (or unsets it), then puts it back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

zor_core::Result<void, std::string> any_http_url(std::string_view url) {
  auto parsed = zor_core::url::parse_url(url);
  if (parsed && (parsed->scheme == "http" || parsed->scheme == "https")) return {};
  return std::string("refused by the test");
}

TEST(WebFetchEncoding, ACompressedPageSentUnaskedIsDecodedAndInflatedOnlyToTheLimit) {
  const std::string page = "<p>こんにちは</p>";
  struct Case {
    std::string name;
    std::string encoding;
    std::string body;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"gzip", "gzip", compress(page, 31), page},
      {"deflate", "deflate", compress(page, 15), page},
      // 64 MiB of text in about 64 KiB: the decoded bytes count against the limit.
      {"gzip bomb", "gzip", compress(std::string(64u << 20, 'a'), 31),
       std::string(kFetchBodyLimit, 'a')},
  };
  tarn_test::LoopbackServer server;
  server.http().Get("/page", [&](const httplib::Request& req, httplib::Response& res) {
    const Case& c = cases.at(std::stoul(req.get_param_value("case")));
    res.set_header("Content-Encoding", c.encoding);
    res.set_content(c.body, "text/html; charset=utf-8");
  });
  server.start();
  zor_test::ManualClock clock;
  WebPageCache cache(clock);
  FetchOptions options;
  options.check_url = any_http_url;
  options.allow_address = [](const IpAddress& a) { return ip_address_text(a) == "127.0.0.1"; };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto got =
        fetch_web_page(cache, server.url("/page?case=" + std::to_string(i)), false, {}, options);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    // Compared as a flag: a failure would print two texts of 2 MiB.
    EXPECT_EQ(got->text.size(), cases[i].want.size());
    EXPECT_TRUE(got->text == cases[i].want);
  }
}

// The server name a TLS ClientHello asks for, or "" when there is none.
std::string hello_server_name(std::string_view record) {
  size_t at = 5 + 4 + 2 + 32;  // record head, handshake head, version, random
  const auto u8 = [&](size_t i) -> size_t {
    return i < record.size() ? static_cast<unsigned char>(record[i]) : 0;
  };
  const auto u16 = [&](size_t i) { return (u8(i) << 8) | u8(i + 1); };
  if (u8(0) != 0x16 || u8(5) != 0x01) return {};
  at += 1 + u8(at);   // session id
  at += 2 + u16(at);  // cipher suites
  at += 1 + u8(at);   // compression methods
  const size_t end = at + 2 + u16(at);
  for (at += 2; at + 4 <= end && at + 4 <= record.size();) {
    const size_t type = u16(at), length = u16(at + 2);
    if (type == 0 && u8(at + 6) == 0) return std::string(record.substr(at + 9, u16(at + 7)));
    at += 4 + length;
  }
  return {};
}

// A proxy on loopback. It records each request line it is asked with its Host header (for a
// CONNECT: that line, then the tunnelled request's line and Host, or the server name a TLS hello
// in the tunnel asks for). By default it reaches nothing and answers every HTTP request itself,
// as a proxy that resolved the name to a server of its own would. With kForwardsOnly it is a
// proxy like tinyproxy with `ConnectPort 443`: it refuses every CONNECT with 403 and forwards
// an absolute-form request to the host its target names (a name looked up in its own table),
// with the Host header replaced by the target's authority, as HTTP tells a proxy to.
class RecordingProxy {
 public:
  using Reply = std::function<std::string(const std::string& request_line)>;
  enum class Mode { kAnswers, kForwardsOnly };

  explicit RecordingProxy(Mode mode = Mode::kAnswers) : mode_(mode) {
    const zor_test::LoopbackListener listener = zor_test::listen_on_loopback();
    listen_fd_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] { serve(); });
  }
  ~RecordingProxy() {
    // Wakes the accept below on Linux.
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
  }
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;

  std::string address() const { return fmt::format("http://127.0.0.1:{}", port_); }
  void set_reply(Reply reply) {
    std::lock_guard lock(mu_);
    reply_ = std::move(reply);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // What the proxy's own resolver answers for a name.
  void resolve_as(std::string name, std::string ipv4) {
    std::lock_guard lock(mu_);
    names_[std::move(name)] = std::move(ipv4);
  }

 private:
  void serve() {
    for (;;) {
      const int peer = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) return;
      // Only a safety net: the client speaks first and closes when it is done.
      timeval limit{10, 0};
      ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      handle(peer);
      ::close(peer);
    }
  }

  void record(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }

  // The bytes up to the end of a head, or whatever came before the peer stopped sending.
  static std::string read_head(int peer) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<size_t>(got));
    }
    return head;
  }

  // "GET /page | Host: page.test": the request line without its version, and the Host header.
  static std::string summary(const std::string& head) {
    const std::string line = head.substr(0, head.find("\r\n"));
    const size_t host = head.find("\r\nHost: ");
    return line.substr(0, line.rfind(' ')) + " | " +
           (host == std::string::npos
                ? std::string("no Host")
                : head.substr(host + 2, head.find("\r\n", host + 2) - host - 2));
  }

  static void send_all(int peer, std::string_view bytes) {
    ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  // Sends the request in origin form to the IPv4 address and port of its absolute-form target
  // and relays the answer to its end.
  void forward(int peer, const std::string& head) {
    const std::string line = head.substr(0, head.find("\r\n"));
    const size_t authority = line.find("http://");
    if (authority == std::string::npos) {
      send_all(peer, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    const size_t path = line.find('/', authority + 7);
    const std::string host_port = line.substr(authority + 7, path - authority - 7);
    const size_t colon = host_port.find(':');
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port =
        htons(colon == std::string::npos ? 80 : std::stoi(host_port.substr(colon + 1)));
    std::string host = host_port.substr(0, colon);
    {
      std::lock_guard lock(mu_);
      if (auto known = names_.find(host); known != names_.end()) host = known->second;
    }
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      send_all(peer, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      ::close(upstream);
      return;
    }
    std::string request = line.substr(0, authority) + line.substr(path) + "\r\n";
    for (size_t at = head.find("\r\n") + 2; at < head.size();) {
      const size_t end = head.find("\r\n", at);
      const std::string header = head.substr(at, end - at);
      at = end + 2;
      if (header.empty()) break;
      if (header.starts_with("Proxy-Connection:") || header.starts_with("Connection:") ||
          header.starts_with("Host:")) {
        continue;
      }
      request += header + "\r\n";
    }
    request += "Host: " + host_port + "\r\n";
    request += "Connection: close\r\n\r\n";
    send_all(upstream, request);
    char buffer[16384];
    for (ssize_t got; (got = ::recv(upstream, buffer, sizeof buffer, 0)) > 0;) {
      send_all(peer, std::string_view(buffer, static_cast<size_t>(got)));
    }
    ::close(upstream);
  }

  void handle(int peer) {
    std::string head = read_head(peer);
    std::string line = head.substr(0, head.find("\r\n"));
    if (line.starts_with("CONNECT ")) {
      record(line.substr(0, line.rfind(' ')));
      if (mode_ == Mode::kForwardsOnly) {
        send_all(peer, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        return;
      }
      send_all(peer, "HTTP/1.1 200 Connection established\r\n\r\n");
      char buffer[16384];
      const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      const std::string_view first(buffer, static_cast<size_t>(got));
      if (first.front() == 0x16) {
        record("tls " + hello_server_name(first));
        return;
      }
      head = std::string(first) +
             (first.find("\r\n\r\n") == std::string_view::npos ? read_head(peer) : std::string());
      line = head.substr(0, head.find("\r\n"));
    }
    record(summary(head));
    if (mode_ == Mode::kForwardsOnly) {
      forward(peer, head);
      return;
    }
    Reply reply;
    {
      std::lock_guard lock(mu_);
      reply = reply_;
    }
    const std::string answer =
        reply ? reply(line)
              : "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 17\r\n"
                "Connection: close\r\n\r\nthrough the proxy";
    send_all(peer, answer);
  }

  const Mode mode_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  Reply reply_;
  std::vector<std::string> lines_;
  std::map<std::string, std::string> names_;
};

class WebFetchProxy : public testing::Test {
 protected:
  RecordingProxy proxy_;
  ScopedEnv http_proxy_{"http_proxy", proxy_.address()};
  ScopedEnv https_proxy_{"https_proxy", proxy_.address()};
  ScopedEnv upper_https_proxy_{"HTTPS_PROXY", std::nullopt};
  ScopedEnv all_proxy_{"all_proxy", std::nullopt};
  ScopedEnv no_proxy_{"no_proxy", std::nullopt};
  ScopedEnv upper_no_proxy_{"NO_PROXY", std::nullopt};
  zor_test::ManualClock clock_;
  WebPageCache cache_{clock_};
};

TEST_F(WebFetchProxy, APrivateTargetIsRefusedBeforeTheProxyIsAsked) {
  FetchOptions options;
  options.check_url = any_http_url;
  // The proxy's own address passes, as a public proxy's would.
  options.allow_address = [](const IpAddress& a) {
    return is_public_address(a) || ip_address_text(a) == "127.0.0.1";
  };
  options.resolve = {"private.test:80:10.1.2.3", "private.test:443:10.1.2.3"};
  // Forwarded (http) and tunnelled (https) alike.
  for (const std::string url : {"http://private.test/page", "https://private.test/page"}) {
    SCOPED_TRACE(url);
    auto got = fetch_web_page(cache_, url, false, {}, options);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, fmt::format(fmt::runtime(tools::kUrlLocalRefused), "private.test"));
  }
  EXPECT_TRUE(proxy_.lines().empty());
}

TEST_F(WebFetchProxy, AnAllowedTargetIsFetchedThroughALoopbackProxy) {
  FetchOptions options;
  options.check_url = any_http_url;
  // Only the target's address: the proxy on 127.0.0.1 is the user's choice, not a target.
  options.allow_address = [](const IpAddress& a) { return ip_address_text(a) == "127.0.0.2"; };
  options.resolve = {"page.test:80:127.0.0.2"};
  auto got = fetch_web_page(cache_, "http://page.test/page", false, {}, options);
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(got->text, "through the proxy");
  EXPECT_EQ(proxy_.lines(),
            (std::vector<std::string>{"GET http://page.test/page | Host: page.test"}));
}

// A proxy that tunnels only TLS ports and takes the Host from the request target, as HTTP
// tells it to, in front of an origin that serves sites by name: a plain http page is forwarded
// naming its host, so the proxy asks for the site the user asked for.
TEST(WebFetchForwardingProxy, AnHttpPageComesFromTheNamedSiteThroughAProxyThatRewritesHost) {
  tarn_test::LoopbackServer origin;
  std::string site;
  origin.http().Get("/page", [&site](const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    res.set_content(host == site ? "vhost pub.test page?" + req.get_param_value("q")
                                 : "DEFAULT vhost (Host: " + host + ")",
                    "text/plain");
  });
  origin.start();
  site = fmt::format("pub.test:{}", origin.port());
  RecordingProxy proxy(RecordingProxy::Mode::kForwardsOnly);
  proxy.resolve_as("pub.test", "127.0.0.1");
  ScopedEnv http_proxy("http_proxy", proxy.address());
  ScopedEnv all_proxy("all_proxy", std::nullopt);
  ScopedEnv no_proxy("no_proxy", std::nullopt);
  ScopedEnv upper_no_proxy("NO_PROXY", std::nullopt);
  zor_test::ManualClock clock;
  WebPageCache cache(clock);
  FetchOptions options;
  options.check_url = any_http_url;
  options.allow_address = [](const IpAddress& a) { return ip_address_text(a) == "127.0.0.1"; };
  options.resolve = {site + ":127.0.0.1"};
  auto got = fetch_web_page(cache, "http://" + site + "/page?q=1#part", false, {}, options);
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(got->text, "vhost pub.test page?1");
  EXPECT_EQ(proxy.lines(),
            (std::vector<std::string>{fmt::format("GET http://{0}/page?q=1 | Host: {0}", site)}));
}

// Every hop's host is resolved here and checked before the proxy is asked; a plain http hop
// then names its host (the proxy resolves it), an https one is tunnelled to the checked
// address, never to the name.
TEST_F(WebFetchProxy, EveryHopIsCheckedHereAndOnlyTunnelsAreGivenTheAddress) {
  proxy_.set_reply([](const std::string& line) -> std::string {
    const auto redirect = [](const std::string& to) {
      return "HTTP/1.1 302 Found\r\nLocation: " + to +
             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    };
    if (line.starts_with("GET http://rebind.test/a ")) return redirect("http://six.test:8080/c");
    if (line.starts_with("GET http://six.test:8080/c ")) return redirect("https://next.test/b");
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 15\r\n"
           "Connection: close\r\n\r\nserved by proxy";
  });
  FetchOptions options;
  options.check_url = any_http_url;
  options.allow_address = is_public_address;
  options.resolve = {"rebind.test:80:93.184.216.34", "six.test:8080:[2606:2800:220:1::2]",
                     "next.test:443:[2606:2800:220:1::1]"};
  auto got = fetch_web_page(cache_, "http://rebind.test/a", false, {}, options);
  // The loopback proxy speaks no TLS: the last hop ends at its hello.
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(proxy_.lines(),
            (std::vector<std::string>{"GET http://rebind.test/a | Host: rebind.test",
                                      "GET http://six.test:8080/c | Host: six.test:8080",
                                      "CONNECT [2606:2800:220:1::1]:443", "tls next.test"}));
  // A hop whose local answer is private is refused before the proxy hears of it.
  proxy_.set_reply([](const std::string&) {
    return std::string(
        "HTTP/1.1 302 Found\r\nLocation: http://inside.test/\r\n"
        "Content-Length: 0\r\nConnection: close\r\n\r\n");
  });
  options.resolve.push_back("inside.test:80:192.168.1.9");
  auto inside = fetch_web_page(cache_, "http://rebind.test/x", false, {}, options);
  ASSERT_FALSE(inside.has_value());
  EXPECT_EQ(inside.error().text, fmt::format(fmt::runtime(tools::kUrlLocalRefused), "inside.test"));
  EXPECT_EQ(proxy_.lines().back(), "GET http://rebind.test/x | Host: rebind.test");
}

TEST_F(WebFetchProxy, AHostNamedInNoProxyGoesDirectUnderTheAddressRule) {
  tarn_test::LoopbackServer direct;
  direct.http().Get("/page", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  direct.start();
  ScopedEnv no_proxy("no_proxy", "example.org, .page.test");
  FetchOptions options;
  options.check_url = any_http_url;
  options.allow_address = [](const IpAddress& a) { return ip_address_text(a) == "127.0.0.1"; };
  const std::string pin = fmt::format("www.page.test:{}:127.0.0.1", direct.port());
  options.resolve = {pin};
  auto got = fetch_web_page(cache_, fmt::format("http://www.page.test:{}/page", direct.port()),
                            false, {}, options);
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(got->text, "direct");
  EXPECT_TRUE(proxy_.lines().empty());
}

// For a URL given by address, no_proxy is read as the chat client reads it: networks, bracketed
// IPv6 addresses and ports included.
TEST_F(WebFetchProxy, NoProxyIsReadAsTheChatClientReadsIt) {
  tarn_test::LoopbackServer v4;
  tarn_test::LoopbackServer v6("::1");
  for (auto* server : {&v4, &v6}) {
    server->http().Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("direct", "text/plain");
    });
    server->start();
  }
  if (v6.port() <= 0) GTEST_SKIP() << "no IPv6 loopback";
  FetchOptions options;
  options.check_url = any_http_url;
  options.allow_address = [](const IpAddress& a) {
    return ip_address_text(a) == "127.0.0.1" || ip_address_text(a) == "::1";
  };
  int n = 0;
  for (const zor_test::NoProxyRow& row : zor_test::loopback_no_proxy_rows()) {
    const int port = row.host == "[::1]" ? v6.port() : v4.port();
    const std::string list = zor_test::with_port(row.no_proxy, port);
    // A query of its own per row, so that no answer comes from the cache.
    const std::string url = fmt::format("http://{}:{}/page?row={}", row.host, port, n++);
    SCOPED_TRACE("no_proxy \"" + list + "\", " + url);
    ScopedEnv no_proxy("no_proxy", list);
    auto parsed = zor_core::url::parse_url(url);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(!zor_core::proxy::environment_proxy(*parsed).has_value(), row.direct);
    auto got = fetch_web_page(cache_, url, false, {}, options);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(got->text, row.direct ? "direct" : "through the proxy");
  }
}

}  // namespace fetch_peers_test
}  // namespace tarn_agent::infra::web
