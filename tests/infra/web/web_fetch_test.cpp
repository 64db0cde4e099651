#include "infra/web/web_fetch.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "infra/web/body_text.h"
#include "infra/web/web_search.h"
#include "loopback_server.h"
#include "support/manual_clock.h"
#include "tools/fetch_address.h"

namespace tarn_agent::infra::web {
namespace web_fetch_test {

namespace tools = zor_core::tools;
using zor_core::agent::FetchedPage;

// The fetch's rules with one exception: 127.0.0.1, where the test servers listen.
FetchOptions loopback_only(std::vector<std::string> resolve = {}) {
  FetchOptions options;
  options.check_url = [](std::string_view url) -> zor_core::Result<void, std::string> {
    auto parsed = zor_core::url::parse_url(url);
    if (parsed && parsed->host_text() == "127.0.0.1" &&
        (parsed->scheme == "http" || parsed->scheme == "https")) {
      return {};
    }
    auto checked = tools::check_fetch_url(url);
    if (!checked) return checked.error();
    return {};
  };
  options.allow_address = [](const IpAddress& address) {
    return ip_address_text(address) == "127.0.0.1";
  };
  options.resolve = std::move(resolve);
  return options;
}

// A listening socket that is never served: whether anyone connected shows in its backlog.
class SilentListener {
 public:
  // Port 0, left by the zeroed address, lets the kernel pick a free port, and getsockname reads it
  // back. After listen() the kernel completes handshakes by itself, so a client's connect succeeds
  // though nothing here accepts.
  explicit SilentListener(const char* host) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, host, &address.sin_addr);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }
  // Takes one waiting connection off the queue and closes it, so a second call no longer sees that
  // one. The listener is non-blocking, which makes accept4 return -1 at once when nobody has
  // connected instead of hanging the test.
  bool connected() const {
    const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (peer >= 0) ::close(peer);
    return peer >= 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class WebFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& http = server_.http();
    http.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("gone", "text/plain");
    });
    http.Get("/typed", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("<p>hi</p>", req.get_param_value("type").c_str());
    });
    // Announces 100 MiB and sends it as 1600 chunks of 64 KiB, so the last chunk ends exactly at
    // the announced length. Returning the result of write ends the sending once the client has
    // gone.
    http.Get("/png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100u << 20, "image/png",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 static const std::string chunk(64 * 1024, 'x');
                                 (void)offset;
                                 return sink.write(chunk.data(), chunk.size());
                               });
    });
    http.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(3u << 20, 'a'), "text/plain");
    });
    http.Get("/from",
             [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to"); });
    http.Get("/to", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("arrived", "text/html");
    });
    // The target arrives decoded from the query, so callers must form-encode it; the redirect can
    // then lead to other hosts and schemes too.
    http.Get("/jump", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(req.get_param_value("to").c_str());
    });
    server_.start();
  }

  tarn_test::LoopbackServer server_;
  zor_test::ManualClock clock_;
  // Built from clock_, so it must stay declared after it: members are constructed in declaration
  // order.
  WebPageCache cache_{clock_};
};

TEST_F(WebFetchTest, FailureStatusNamesTheRequestedUrlAndIsNotCached) {
  const std::string url = server_.url("/missing");
  auto page = fetch_web_page(cache_, url, false, {}, loopback_only());
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error().text, "取得に失敗しました（HTTP 404 Not Found）: " + url);
  EXPECT_FALSE(cache_.get(url).has_value());
}

TEST_F(WebFetchTest, TextTypesAreReadAndOthersRefusedFromTheHead) {
  for (const std::string type :
       {"text/plain", "application/json", "application/xhtml+xml", "image/svg+xml"}) {
    SCOPED_TRACE(type);
    // The type has to be encoded: a bare + in a query is read as a space, so application/xhtml+xml
    // would come back as a different type.
    auto page = fetch_web_page(cache_, server_.url("/typed?type=" + form_encode(type)), false, {},
                               loopback_only());
    ASSERT_TRUE(page.has_value()) << page.error().text;
    EXPECT_EQ(page->text, "<p>hi</p>");
    EXPECT_EQ(page->content_type, type);
  }
  const std::string png = server_.url("/png");
  auto refused = fetch_web_page(cache_, png, false, {}, loopback_only());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text,
            "テキストとして読めない形式です（Content-Type: image/png）。PDF・画像・バイナリはこの"
            "ツールでは読めません。");
  EXPECT_FALSE(cache_.get(png).has_value());
}

// The body is 3 MiB, 3145728 letters, and must stay longer than kFetchBodyLimit for a cut to
// happen. Comparing the whole text also rules out a note appended after the cut.
TEST_F(WebFetchTest, LongBodyIsCutAtTheLimitWithoutNotice) {
  auto page = fetch_web_page(cache_, server_.url("/big"), false, {}, loopback_only());
  ASSERT_TRUE(page.has_value()) << page.error().text;
  EXPECT_EQ(page->text, std::string(kFetchBodyLimit, 'a'));
}

// The second fetch of /from comes from the cache, while /to, where the page really came from, did
// not become a key. Passing true as the third argument passes over the stored copy, so from_cache
// is false again.
TEST_F(WebFetchTest, RedirectGivesTheFinalUrlAndCachesUnderTheRequestedOne) {
  const std::string url = server_.url("/from");
  auto page = fetch_web_page(cache_, url, false, {}, loopback_only());
  ASSERT_TRUE(page.has_value()) << page.error().text;
  EXPECT_EQ(page->url, server_.url("/to"));
  EXPECT_FALSE(page->from_cache);
  auto again = fetch_web_page(cache_, url, false, {}, loopback_only());
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->from_cache);
  EXPECT_EQ(again->text, "arrived");
  EXPECT_FALSE(cache_.get(server_.url("/to")).has_value());
  auto refreshed = fetch_web_page(cache_, url, true, {}, loopback_only());
  ASSERT_TRUE(refreshed.has_value());
  EXPECT_FALSE(refreshed->from_cache);
}

TEST_F(WebFetchTest, RefusedHopsEndTheFetchBeforeAnyConnection) {
  SilentListener other("127.0.0.2");
  const std::string other_url = fmt::format("http://127.0.0.2:{}/secret", other.port());
  const std::string named_url = fmt::format("http://internal.example:{}/secret", other.port());
  struct Case {
    std::string name;
    std::string target;
    std::string want;
  };
  // The refusal names the host as the URL spells it: the second case expects internal.example in
  // the text, not the address behind it.
  const Case cases[] = {
      {"literal address", other_url,
       fmt::format(fmt::runtime(tools::kUrlLocalRefused), "127.0.0.2")},
      {"name resolving there", named_url,
       fmt::format(fmt::runtime(tools::kUrlLocalRefused), "internal.example")},
      {"file scheme", "file:///etc/passwd",
       fmt::format(fmt::runtime(tools::kUrlSchemeRefused), "file")},
  };
  const auto pin = fmt::format("internal.example:{}:127.0.0.2", other.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = server_.url("/jump?to=" + form_encode(c.target));
    auto page = fetch_web_page(cache_, url, false, {}, loopback_only({pin}));
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error().text, c.want);
    EXPECT_FALSE(cache_.get(url).has_value());
    EXPECT_FALSE(other.connected());
  }
}

TEST(WebFetchBodyText, CharsetsAndByteOrderMarksDecide) {
  struct Case {
    std::string name;
    std::string body;
    std::string type;
    std::string want;
  };
  // The first charset parameter decides: bogus is unknown and leads to UTF-8, and the shift_jis
  // after it is not tried. A byte order mark outranks the charset in the header, and a character
  // cut off at the end becomes one U+FFFD instead of vanishing.
  const Case cases[] = {
      {"shift_jis", "\x93\xfa\x96\x7b", "text/html; charset=Shift_JIS", "日本"},
      {"quoted euc-jp", "\xc6\xfc\xcb\xdc", "text/html; charset=\"EUC-JP\"", "日本"},
      {"capital Charset", "\x93\xfa\x96\x7b", "text/html; Charset=Shift_JIS", "日本"},
      {"unknown label", "\xe6\x97\xa5", "text/html; charset=x-nothing", "日"},
      {"unknown label first", "\xe6\x97\xa5", "text/html; charset=bogus; charset=shift_jis", "日"},
      {"utf-16le bom under utf-8", std::string("\xff\xfe\xe5\x65\x2c\x67", 6),
       "text/plain; charset=utf-8", "日本"},
      {"utf-8 bom removed", "\xef\xbb\xbfok", "text/plain", "ok"},
      {"cut multi-byte character", "a\xe6\x97", "text/plain", "a\xef\xbf\xbd"},
      {"no charset", "\xe6\x97\xa5", "text/html", "日"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_body_text(c.body, c.type), c.want);
  }
}

TEST(WebFetchBodyText, ReadableContentTypes) {
  for (const char* type : {"", "  ", "text/plain", "TEXT/HTML", "application/json",
                           "application/xhtml+xml", "image/svg+xml", "application/ld+json"}) {
    EXPECT_TRUE(readable_content_type(type)) << type;
  }
  for (const char* type : {"application/pdf", "image/png", "application/octet-stream"}) {
    EXPECT_FALSE(readable_content_type(type)) << type;
  }
}

FetchedPage page_named(const std::string& text) { return FetchedPage{"u", "text/plain", text}; }

// An age of 600 s is still a hit and 601 s is not. Turning the clock back by 601 s returns to the
// moment of the put, where an entry merely judged too old would show up again.
TEST(WebPageCache, EntriesExpireAfterTheirLifetime) {
  zor_test::ManualClock clock;
  WebPageCache cache(clock);
  cache.put("a", page_named("A"));
  clock.advance(std::chrono::seconds(600));
  auto hit = cache.get("a");
  ASSERT_TRUE(hit.has_value());
  EXPECT_TRUE(hit->from_cache);
  EXPECT_EQ(hit->text, "A");
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(cache.get("a").has_value());
  clock.advance(-std::chrono::seconds(601));  // dropped, not only hidden
  EXPECT_FALSE(cache.get("a").has_value());
}

// After sixteen puts the order from the oldest is u0 to u15. Storing u0 again adds no entry and
// makes it u1 to u15, then u0, so u16 pushes out u1; without the move, u0 would have gone.
TEST(WebPageCache, SeventeenthUrlEvictsTheOldestAndReStoringMovesToNewest) {
  zor_test::ManualClock clock;
  WebPageCache cache(clock);
  for (int i = 0; i < 16; ++i) cache.put("u" + std::to_string(i), page_named("x"));
  cache.put("u0", page_named("again"));  // now the newest
  cache.put("u16", page_named("x"));
  EXPECT_TRUE(cache.get("u0").has_value());
  EXPECT_FALSE(cache.get("u1").has_value());
  EXPECT_TRUE(cache.get("u2").has_value());
  EXPECT_TRUE(cache.get("u16").has_value());
}

}  // namespace web_fetch_test
}  // namespace tarn_agent::infra::web
