// Which requests of the chat client go through the proxy the environment names: the program's
// one reading of no_proxy decides, not libcurl's.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "llm/openai_compat.h"
#include "support/loopback_listener.h"
#include "support/loopback_provider.h"
#include "support/no_proxy_rows.h"
#include "support/scoped_env.h"
#include "util/proxy_env.h"

namespace zor_core::llm {
namespace proxy_route_test {

// An HTTP proxy on 127.0.0.1 that reaches nothing: it records each request line and answers
// the model list itself.
class AnsweringProxy {
 public:
  AnsweringProxy() {
    const zor_test::LoopbackListener listener = zor_test::listen_on_loopback();
    listener_ = listener.fd;
    port_ = listener.port;
    // Started last, once the descriptor and port are set and all members are constructed, because
    // serve() reads them from the new thread.
    thread_ = std::thread([this] { serve(); });
  }
  ~AnsweringProxy() {
    ::shutdown(listener_, SHUT_RDWR);  // wakes the accept
    // Joined before the close, so serve() can't call accept on a descriptor number that has been
    // closed and perhaps reused.
    thread_.join();
    ::close(listener_);
  }
  AnsweringProxy(const AnsweringProxy&) = delete;
  AnsweringProxy& operator=(const AnsweringProxy&) = delete;

  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Hands over the recorded lines and leaves the list empty, so each call returns only what came
  // since the previous one.
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }

 private:
  // Takes one connection at a time, one request on each, until accept fails; the destructor's
  // shutdown ends the loop that way.
  void serve() {
    for (;;) {
      const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) return;
      std::string head;
      char buffer[4096];
      // A head may arrive in several pieces, so reading goes on until the blank line that ends it.
      // If the peer closes or fails first, whatever came is still recorded and answered.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<size_t>(got));
      }
      {
        // Recorded before the answer is sent: once a client has its reply, lines() already holds
        // the request.
        std::lock_guard lock(mu_);
        lines_.push_back(head.substr(0, head.find("\r\n")));
      }
      // The id differs from the "direct" that the providers answer, so the model list itself tells
      // which route was taken.
      const std::string body = R"({"data":[{"id":"proxy"}]})";
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
          "Content-Length: " +
          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      (void)::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(peer);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(ProxyRoute, NoProxyIsReadAsThePageFetchReadsIt) {
  zor_test::LoopbackProvider v4("127.0.0.1");
  zor_test::LoopbackProvider v6("::1");
  if (v6.port() <= 0) GTEST_SKIP() << "no IPv6 loopback";
  for (auto* provider : {&v4, &v6}) {
    provider->answer(
        zor_test::text_answer(200, "application/json", R"({"data":[{"id":"direct"}]})"));
  }
  AnsweringProxy proxy;
  zor_test::ScopedEnv http_proxy("http_proxy", proxy.address());
  // The other proxy variables are cleared, so the outcome hangs on http_proxy and the row's
  // no_proxy, not on the machine running the test.
  zor_test::ScopedEnv all_proxy("all_proxy", std::nullopt);
  zor_test::ScopedEnv upper_all_proxy("ALL_PROXY", std::nullopt);
  zor_test::ScopedEnv upper_no_proxy("NO_PROXY", std::nullopt);
  for (const zor_test::NoProxyRow& row : zor_test::loopback_no_proxy_rows()) {
    zor_test::LoopbackProvider& provider = row.host == "[::1]" ? v6 : v4;
    const std::string list = zor_test::with_port(row.no_proxy, provider.port());
    SCOPED_TRACE("no_proxy \"" + list + "\", " + provider.base_url());
    zor_test::ScopedEnv no_proxy("no_proxy", list);
    auto url = url::parse_url(provider.base_url());
    ASSERT_TRUE(url.has_value());
    // The program's own reading is checked first, then what the client really does; both must
    // match the row.
    EXPECT_EQ(!proxy::environment_proxy(*url).has_value(), row.direct);
    auto client = new_openai_client(LlmConfig{provider.base_url(), "k", "glm-5.2", true});
    ASSERT_TRUE(client.has_value());
    auto models = client.value()->fetch_models();
    ASSERT_TRUE(models.has_value()) << models.error().display();
    EXPECT_EQ(*models, std::vector<std::string>{row.direct ? "direct" : "proxy"});
    const std::vector<std::string> lines = proxy.lines();
    if (row.direct) {
      EXPECT_TRUE(lines.empty());
    } else {
      // A proxied request names the whole URL in its request line, where a direct one has only the
      // path. Comparing the whole list also shows that exactly one request came.
      EXPECT_EQ(lines, std::vector<std::string>{"GET " + provider.base_url() + "/models HTTP/1.1"});
    }
  }
}

}  // namespace proxy_route_test
}  // namespace zor_core::llm
