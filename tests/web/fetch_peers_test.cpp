// The page fetch against peers that do what nobody asked: compressed bodies sent unasked, and a
// proxy taken from the environment.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "infra/web/web_fetch.h"
#include "loopback_server.h"
#include "support/manual_clock.h"
#include "tools/fetch_address.h"

namespace tarn_agent::infra::web {
namespace fetch_peers_test {

namespace tools = zor_core::tools;

// zlib's deflate with the given window bits: 31 gives gzip, 15 zlib's own format.
std::string compress(const std::string& data, int window_bits) {
  z_stream stream{};
  EXPECT_EQ(
      deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY),
      Z_OK);
  // The bound depends on the parameters given to deflateInit2, so it is asked only after that
  // call. With this much room a single deflate with Z_FINISH reaches Z_STREAM_END, and no output
  // loop is needed.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // Drops the unused tail of the worst-case buffer, which would otherwise follow the compressed
  // data as zero bytes.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Sets an environment variable for the test's lifetime (or unsets it), then puts it back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied because a later setenv or unsetenv may invalidate the pointer from
    // getenv. A variable set to an empty string still counts as set and is restored as such.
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
  // A copy would write the old value back a second time, at the end of its own lifetime.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Held as a pointer and read again in the destructor, so the name must outlive the object; the
  // string literals used here do.
  const char* name_;
  std::optional<std::string> old_;
};

// Looks at the scheme alone and accepts any host, which leaves the decision about the target to
// allow_address.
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
  // The query carries the index of the case, so one handler serves every row: /page?case=2 returns
  // the gzip bomb. The vector is declared before the server and thus outlives it.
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

// A plain-HTTP proxy on loopback: every request it gets is recorded by its target and answered.
class RecordingProxy {
 public:
  RecordingProxy() {
    server_.http().Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The lock covers the recording alone and is released before the answer is filled in.
        std::lock_guard lock(mu_);
        targets_.push_back(req.path);
      }
      res.set_content("through the proxy", "text/plain");
    });
    server_.start();
  }
  std::string address() const { return server_.base(); }
  // Returns a copy made under the lock, so a caller can compare it while the server may still be
  // recording.
  std::vector<std::string> targets() {
    std::lock_guard lock(mu_);
    return targets_;
  }

 private:
  tarn_test::LoopbackServer server_;
  std::mutex mu_;
  std::vector<std::string> targets_;
};

class WebFetchProxy : public testing::Test {
 protected:
  // Declared first because http_proxy_ takes its address. Members go in reverse order, so the
  // environment is restored before the proxy disappears.
  RecordingProxy proxy_;
  ScopedEnv http_proxy_{"http_proxy", proxy_.address()};
  // These are cleared so that settings of the machine running the tests cannot pick another proxy
  // or bypass this one.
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
  options.resolve = {"private.test:80:10.1.2.3"};
  auto got = fetch_web_page(cache_, "http://private.test/page", false, {}, options);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text, fmt::format(fmt::runtime(tools::kUrlLocalRefused), "private.test"));
  // An empty list shows that the refusal came before any request reached the proxy.
  EXPECT_TRUE(proxy_.targets().empty());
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
  // A proxy receives the absolute URL in the request line, so the recorded target includes scheme
  // and host. The comparison also demands exactly one request.
  EXPECT_EQ(proxy_.targets(), (std::vector<std::string>{"http://page.test/page"}));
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
  // The pin holds for this port only, so it must be the same port as in the URL, known here once
  // the server has started.
  const std::string pin = fmt::format("www.page.test:{}:127.0.0.1", direct.port());
  options.resolve = {pin};
  auto got = fetch_web_page(cache_, fmt::format("http://www.page.test:{}/page", direct.port()),
                            false, {}, options);
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(got->text, "direct");
  EXPECT_TRUE(proxy_.targets().empty());
}

}  // namespace fetch_peers_test
}  // namespace tarn_agent::infra::web
