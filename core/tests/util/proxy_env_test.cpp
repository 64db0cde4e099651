/*
 * Checks the no-proxy decision at two levels. The first test hands a list and a URL straight to
 * bypasses_proxy through a small helper, using a table and then shared loopback rows. The second
 * goes through the process environment: each row sets the proxy variables, parses a URL and
 * compares what environment_proxy picks. Rows do not depend on each other, but the environment
 * guards of a row must still be alive when its lookup runs.
 */
#include "util/proxy_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/no_proxy_rows.h"
#include "support/scoped_env.h"

namespace zor_core::proxy {
namespace proxy_env_test {

struct Row {
  std::string no_proxy;
  std::string url;
  bool direct;
};

// A URL that fails to parse is recorded as a test failure and then gives false, so a row that
// expects false cannot pass on a mistyped URL.
bool direct(const std::string& no_proxy, const std::string& text) {
  auto url = url::parse_url(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url && bypasses_proxy(no_proxy, *url);
}

TEST(NoProxy, OneReadingOfNamesAddressesNetworksAndPorts) {
  const std::vector<Row> rows = {
      // Names: the name and every name under it, never a name that merely ends alike.
      {"example.com", "http://example.com/", true},
      {"example.com", "https://www.example.com/a", true},
      {"example.com", "http://notexample.com/", false},
      {"EXAMPLE.com.", "http://Example.COM./", true},
      {".example.com", "http://example.com/", true},
      {".example.com", "http://a.b.example.com/", true},
      {"..example.com", "http://x.example.com/", true},
      {"www.example.com", "http://example.com/", false},
      {"example.org, .example.com", "http://x.example.com/", true},
      {"example.org\texample.com", "http://example.com/", true},
      {"localhost", "http://127.0.0.1/", false},
      {"127.0.0", "http://127.0.0.1/", false},
      {"", "http://example.com/", false},
      {" , ,", "http://example.com/", false},
      // Every host.
      {"*", "http://example.com/", true},
      {"example.org,*", "https://[2001:db8::1]/", true},
      {"*.example.com", "http://www.example.com/", false},
      // IPv4: exact, or by network; a name never matches an address.
      {"93.184.216.34", "http://93.184.216.34/", true},
      {"93.184.216.34", "http://93.184.216.35/", false},
      {"93.184.216.0/24", "http://93.184.216.200/", true},
      {"93.184.216.0/24", "http://93.184.217.1/", false},
      {"93.184.216.34/32", "http://93.184.216.34/", true},
      {"93.184.216.35/32", "http://93.184.216.34/", false},
      {"0.0.0.0/0", "http://8.8.8.8/", true},
      {"10.0.0.0/8", "http://0x0a000001/", true},
      {"10.0.0.0/33", "http://10.0.0.1/", false},
      {"10.0.0.0/", "http://10.0.0.1/", false},
      {"10.0.0.0/8", "http://[::ffff:10.0.0.1]/", false},
      // IPv6: bare or bracketed, exact or by network.
      {"[2001:db8::1]", "http://[2001:db8::1]/", true},
      {"2001:db8::1", "http://[2001:db8::1]/", true},
      {"2001:DB8:0::1", "http://[2001:db8::1]/", true},
      {"2001:db8::/32", "http://[2001:db8:ffff::9]/", true},
      {"[2001:db8::]/32", "http://[2001:db8:1::1]/", true},
      {"[2001:db8::/32]", "http://[2001:db8:1::1]/", true},
      {"2001:db8::/48", "http://[2001:db8:1::1]/", false},
      {"fe80::/10", "http://[febf::1]/", true},
      {"fe80::/10", "http://[fec0::1]/", false},
      {"2001:db8::/129", "http://[2001:db8::1]/", false},
      {"[2001:db8::1]", "http://[2001:db8::2]/", false},
      {"[10.0.0.1]", "http://10.0.0.1/", false},
      {"2001:db8::1", "http://2001.db8/", false},
      // Ports: the entry then names the host at that port only; the default port counts.
      {"example.com:8080", "http://example.com:8080/", true},
      {"example.com:8080", "http://example.com/", false},
      {"example.com:80", "http://example.com/", true},
      {"example.com:443", "https://example.com/", true},
      {"example.com:443", "http://example.com/", false},
      {".example.com:8443", "https://a.example.com:8443/", true},
      {"10.0.0.1:8080", "http://10.0.0.1:8080/", true},
      {"10.0.0.1:8080", "http://10.0.0.1:8081/", false},
      {"[2001:db8::1]:8080", "http://[2001:db8::1]:8080/", true},
      {"[2001:db8::1]:8080", "http://[2001:db8::1]/", false},
      {"example.com:x", "http://example.com/", false},
      {"example.com:65536", "http://example.com/", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(direct(row.no_proxy, row.url), row.direct)
        << "no_proxy \"" << row.no_proxy << "\", " << row.url;
  }
  // The same port, 8080, is handed to with_port for the list entry and written into the URL, so
  // these rows cover loopback hosts together with port matching.
  for (const zor_test::NoProxyRow& row : zor_test::loopback_no_proxy_rows()) {
    const std::string url = "http://" + row.host + ":8080/v1";
    EXPECT_EQ(direct(zor_test::with_port(row.no_proxy, 8080), url), row.direct)
        << "no_proxy \"" << row.no_proxy << "\", " << url;
  }
}

// Which variable names the proxy, and that the list is consulted for it.
TEST(NoProxy, TheProxyVariablesAreReadOneWay) {
  // {} and an empty string are separate cases, and both must fall through: an empty http_proxy
  // still leads to ALL_PROXY, and an empty no_proxy to NO_PROXY. A filled lower-case variable wins
  // over its upper-case twin, as b.test does over a.test in the last row.
  struct Case {
    std::optional<std::string> http, https, upper_https, all, upper_all, no_proxy, upper_no_proxy;
    std::string url;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"http://p:1", {}, {}, {}, {}, {}, {}, "http://a.test/", "http://p:1"},
      {"http://p:1", {}, {}, {}, {}, {}, {}, "https://a.test/", std::nullopt},
      {{}, "http://s:1", "http://S:1", {}, {}, {}, {}, "https://a.test/", "http://s:1"},
      {{}, {}, "http://S:1", {}, {}, {}, {}, "https://a.test/", "http://S:1"},
      {{}, {}, {}, "socks5://all:1", "http://ALL:1", {}, {}, "http://a.test/", "socks5://all:1"},
      {{}, {}, {}, {}, "http://ALL:1", {}, {}, "https://a.test/", "http://ALL:1"},
      {"", {}, {}, {}, "http://ALL:1", {}, {}, "http://a.test/", "http://ALL:1"},
      {"http://p:1", {}, {}, {}, {}, "a.test", "b.test", "http://a.test/", std::nullopt},
      {"http://p:1", {}, {}, {}, {}, "", "a.test", "http://a.test/", std::nullopt},
      {"http://p:1", {}, {}, {}, {}, "b.test", "a.test", "http://a.test/", "http://p:1"},
  };
  for (const Case& c : cases) {
    zor_test::ScopedEnv http("http_proxy", c.http);
    // HTTP_PROXY is filled in every row with a value that no row wants. If the lookup read it, the
    // http rows without a usable http_proxy would give this value instead of the one from
    // all_proxy or ALL_PROXY.
    zor_test::ScopedEnv upper_http("HTTP_PROXY", "http://never:1");
    zor_test::ScopedEnv https("https_proxy", c.https);
    zor_test::ScopedEnv upper_https("HTTPS_PROXY", c.upper_https);
    zor_test::ScopedEnv all("all_proxy", c.all);
    zor_test::ScopedEnv upper_all("ALL_PROXY", c.upper_all);
    zor_test::ScopedEnv no_proxy("no_proxy", c.no_proxy);
    zor_test::ScopedEnv upper_no_proxy("NO_PROXY", c.upper_no_proxy);
    auto url = url::parse_url(c.url);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(environment_proxy(*url), c.want) << c.url;
  }
}

}  // namespace proxy_env_test
}  // namespace zor_core::proxy
