#include "util/url.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tools/fetch_address.h"

namespace zor_core::url {
namespace tools = zor_core::tools;
namespace url_test {

struct ParseCase {
  std::string name;
  std::string input;
  std::string base;  // empty: no base
  std::string want;  // the serialisation, or "error: " and the description
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

std::string parse_to_text(const std::string& input, const std::string& base_text) {
  std::optional<Url> base;
  if (!base_text.empty()) {
    auto parsed = parse_url(base_text);
    if (!parsed) return "bad base";
    base = std::move(parsed).value();
  }
  auto url = parse_url(input, base ? &*base : nullptr);
  if (!url) return "error: " + std::string(url_error_text(url.error()));
  return url->serialize();
}

class UrlParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UrlParse, SerialisesAsTheStandardSays) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(parse_to_text(c.input, c.base), c.want);
}

const char kRfcBase[] = "http://a/b/c/d;p?q";

INSTANTIATE_TEST_SUITE_P(
    Absolute, UrlParse,
    ::testing::Values(
        ParseCase{"LowerCasesSchemeAndHost", "HTTP://EXAMPLE.COM", "", "http://example.com/"},
        ParseCase{"DropsDefaultPort", "https://example.com:443/x", "", "https://example.com/x"},
        ParseCase{"KeepsOtherPort", "http://example.com:8080", "", "http://example.com:8080/"},
        ParseCase{"TrimsAndDropsTabsAndNewlines", "  http://exa\tmple.com/a\nb \x01", "",
                  "http://example.com/ab"},
        ParseCase{"ResolvesDotSegments", "http://example.com/a/./b/../c/%2e%2E/d", "",
                  "http://example.com/a/d"},
        ParseCase{"EncodesPathQueryFragment", "http://example.com/a b^?c d'#e f`", "",
                  "http://example.com/a%20b%5E?c%20d%27#e%20f%60"},
        ParseCase{"NonSpecialQueryKeepsApostrophe", "sc://h/?'", "", "sc://h/?'"},
        ParseCase{"EncodesNonAsciiPath", "http://example.com/\xC3\xA4", "",
                  "http://example.com/%C3%A4"},
        ParseCase{"BackslashIsSlashInSpecial", "http:\\\\example.com\\a", "",
                  "http://example.com/a"},
        ParseCase{"UserInfo", "http://us er:p@ss:w@example.com/", "",
                  "http://us%20er:p%40ss%3Aw@example.com/"},
        ParseCase{"EmptyUserInfoDropped", "http://@example.com/", "", "http://example.com/"},
        ParseCase{"PercentDecodedHost", "http://ex%41mple.com/", "", "http://example.com/"},
        ParseCase{"IdnaHost", "http://\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.jp/", "",
                  "http://xn--wgv71a119e.jp/"},
        ParseCase{"IdnaNonTransitional", "http://fa\xC3\x9F.de/", "", "http://xn--fa-hia.de/"},
        ParseCase{"IdnaMapsCase",
                  "http://B\xC3\xBC"
                  "cher.de/",
                  "", "http://xn--bcher-kva.de/"},
        ParseCase{"DecimalIpv4", "http://2130706433/", "", "http://127.0.0.1/"},
        ParseCase{"HexAndShortIpv4", "http://0x7f.1/", "", "http://127.0.0.1/"},
        ParseCase{"OctalIpv4", "http://0177.0.0.01/", "", "http://127.0.0.1/"},
        ParseCase{"ThreePartIpv4", "http://192.168.257/", "", "http://192.168.1.1/"},
        ParseCase{"TrailingDotIpv4", "http://1.2.3.4./", "", "http://1.2.3.4/"},
        ParseCase{"Ipv6Compressed", "http://[0:0:0:0:0:0:0:1]:81/", "", "http://[::1]:81/"},
        ParseCase{"Ipv6FirstLongestRun", "http://[1:2:0:0:3:0:0:4]/", "", "http://[1:2::3:0:0:4]/"},
        ParseCase{"Ipv6EmbeddedIpv4", "http://[::ffff:127.0.0.1]/", "", "http://[::ffff:7f00:1]/"},
        ParseCase{"OpaquePath", "mailto:A@b.c?x", "", "mailto:A@b.c?x"},
        ParseCase{"NonSpecialOpaqueHost", "sc://H%20st:1/x", "", "sc://H%20st:1/x"},
        ParseCase{"NonSpecialPathKeepsDoubleSlash", "sc:/.//x", "", "sc:/.//x"},
        ParseCase{"FileLocalhost", "file://localhost/etc", "", "file:///etc"},
        ParseCase{"FileDriveLetterSurvivesDotDot", "file:///C|/x/../..", "", "file:///C:/"},
        ParseCase{"FtpParses", "ftp://example.com:21/x", "", "ftp://example.com/x"}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Relative, UrlParse,
    ::testing::Values(ParseCase{"Name", "g", kRfcBase, "http://a/b/c/g"},
                      ParseCase{"DotName", "./g", kRfcBase, "http://a/b/c/g"},
                      ParseCase{"Absolute", "/g", kRfcBase, "http://a/g"},
                      ParseCase{"SchemeRelative", "//g", kRfcBase, "http://g/"},
                      ParseCase{"QueryOnly", "?y", kRfcBase, "http://a/b/c/d;p?y"},
                      ParseCase{"FragmentOnly", "#s", kRfcBase, "http://a/b/c/d;p?q#s"},
                      ParseCase{"Empty", "", kRfcBase, "http://a/b/c/d;p?q"},
                      ParseCase{"Dot", ".", kRfcBase, "http://a/b/c/"},
                      ParseCase{"DotDot", "..", kRfcBase, "http://a/b/"},
                      ParseCase{"AboveRoot", "../../../g", kRfcBase, "http://a/g"},
                      ParseCase{"DotDotInside", "g;x=1/../y", kRfcBase, "http://a/b/c/y"},
                      ParseCase{"SameSchemeNoSlashes", "http:g", kRfcBase, "http://a/b/c/g"},
                      ParseCase{"OtherScheme", "https:g", kRfcBase, "https://g/"},
                      ParseCase{"Backslash", "\\g", kRfcBase, "http://a/g"},
                      ParseCase{"FragmentOnOpaque", "#f", "mailto:x", "mailto:x#f"},
                      ParseCase{"FileRelative", "../y", "file:///C:/a/b", "file:///C:/y"}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Errors, UrlParse,
    ::testing::Values(
        ParseCase{"BareHost", "example.com", "", "error: relative URL without a base"},
        ParseCase{"CannotBeABaseBase", "x", "mailto:a",
                  "error: relative URL with a cannot-be-a-base base"},
        ParseCase{"EmptyHost", "http:///", "", "error: empty host"},
        ParseCase{"ExtraSlashesIgnored", "http:///x", "", "http://x/"},
        ParseCase{"EmptyHostAfterUserInfo", "http://user@/", "", "error: empty host"},
        ParseCase{"EmptyHostBeforePort", "http://:80/", "", "error: empty host"},
        ParseCase{"PortTooLarge", "http://h:65536/", "", "error: invalid port number"},
        ParseCase{"PortNotDigits", "http://h:8o/", "", "error: invalid port number"},
        ParseCase{"Ipv4FiveParts", "http://1.2.3.4.5/", "", "error: invalid IPv4 address"},
        ParseCase{"Ipv4PartTooLarge", "http://256.1.1.1/", "", "error: invalid IPv4 address"},
        ParseCase{"Ipv4TooLarge", "http://0x100000000/", "", "error: invalid IPv4 address"},
        ParseCase{"Ipv6Unclosed", "http://[::1/", "", "error: invalid IPv6 address"},
        ParseCase{"Ipv6TwoCompressions", "http://[1::2::3]/", "", "error: invalid IPv6 address"},
        ParseCase{"Ipv6TooManyPieces", "http://[1:2:3:4:5:6:7:8:9]/", "",
                  "error: invalid IPv6 address"},
        ParseCase{"SpaceInHost", "http://exa mple.com/", "", "error: invalid domain character"},
        ParseCase{"PercentInHost", "http://ex%zz.com/", "", "error: invalid domain character"},
        ParseCase{"ForbiddenOpaqueHost", "sc://a<b/", "", "error: invalid domain character"},
        ParseCase{"BadPunycode", "http://xn--a.com/", "",
                  "error: invalid international domain name"},
        ParseCase{"HostMappedToNothing", "http://\xC2\xAD/", "",
                  "error: invalid international domain name"}),
    [](const auto& info) { return info.param.name; });

struct FetchCase {
  std::string name;
  std::string url;
  std::string want_error;  // empty: allowed
};

void PrintTo(const FetchCase& c, std::ostream* os) { *os << c.name; }

class CheckFetchUrl : public ::testing::TestWithParam<FetchCase> {};

TEST_P(CheckFetchUrl, AllowsOnlyPublicHttpDestinations) {
  const FetchCase& c = GetParam();
  auto checked = tools::check_fetch_url(c.url);
  if (c.want_error.empty()) {
    EXPECT_TRUE(checked.has_value()) << checked.error();
  } else {
    ASSERT_FALSE(checked.has_value()) << checked->serialize();
    EXPECT_EQ(checked.error(), c.want_error);
  }
}

std::string local(const std::string& host) {
  return "ローカル・プライベートネットワークの宛先は取得できません: " + host;
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, CheckFetchUrl,
    ::testing::Values(
        FetchCase{"Localhost", "http://LocalHost:8080/", local("localhost")},
        FetchCase{"LocalhostFullyQualified", "http://localhost./", local("localhost.")},
        FetchCase{"SubdomainOfLocalhost", "http://app.localhost/", local("app.localhost")},
        FetchCase{"DotLocal", "https://printer.LOCAL/", local("printer.local")},
        FetchCase{"Loopback", "http://127.0.0.1/", local("127.0.0.1")},
        FetchCase{"LoopbackAsOneNumber", "http://2130706433/", local("127.0.0.1")},
        FetchCase{"LoopbackShortHex", "http://0x7f.1/", local("127.0.0.1")},
        FetchCase{"Private10", "http://10.1.2.3/", local("10.1.2.3")},
        FetchCase{"Private172", "http://172.31.0.1/", local("172.31.0.1")},
        FetchCase{"Private192", "http://192.168.0.1/", local("192.168.0.1")},
        FetchCase{"CloudMetadata", "http://169.254.169.254/latest", local("169.254.169.254")},
        FetchCase{"Unspecified", "http://0.0.0.0/", local("0.0.0.0")},
        FetchCase{"ThisNetwork", "http://0.1.2.3/", local("0.1.2.3")},
        FetchCase{"SharedAddressSpace", "http://100.64.0.1/", local("100.64.0.1")},
        FetchCase{"Benchmarking", "http://198.18.0.1/", local("198.18.0.1")},
        FetchCase{"Documentation", "http://203.0.113.5/", local("203.0.113.5")},
        FetchCase{"Multicast", "http://224.0.0.1/", local("224.0.0.1")},
        FetchCase{"Broadcast", "http://255.255.255.255/", local("255.255.255.255")},
        FetchCase{"V6Loopback", "http://[::1]/", local("[::1]")},
        FetchCase{"V6Unspecified", "http://[::]/", local("[::]")},
        FetchCase{"V6LinkLocal", "http://[fe80::1]/", local("[fe80::1]")},
        FetchCase{"V6UniqueLocal", "http://[fd00::1]/", local("[fd00::1]")},
        FetchCase{"V6SiteLocal", "http://[fec0::1]/", local("[fec0::1]")},
        FetchCase{"V6Multicast", "http://[ff02::1]/", local("[ff02::1]")},
        FetchCase{"V6Documentation", "http://[2001:db8::1]/", local("[2001:db8::1]")},
        FetchCase{"V4Mapped", "http://[::ffff:127.0.0.1]/", local("[::ffff:7f00:1]")},
        FetchCase{"V4Compatible", "http://[::127.0.0.1]/", local("[::7f00:1]")},
        FetchCase{"Nat64OfPrivate", "http://[64:ff9b::10.0.0.1]/", local("[64:ff9b::a00:1]")},
        FetchCase{"SixToFourOfPrivate", "http://[2002:a00:1::]/", local("[2002:a00:1::]")},
        FetchCase{"Ftp", "ftp://example.com/", "http/https の URL だけ取得できます（指定: ftp）"},
        FetchCase{"File", "file:///etc/passwd", "http/https の URL だけ取得できます（指定: file）"},
        FetchCase{"BareHost", " example.com",
                  "URL として解釈できません（relative URL without a base）:  example.com"},
        FetchCase{"BadPort", "http://example.com:99999/",
                  "URL として解釈できません（invalid port number）: http://example.com:99999/"}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Allowed, CheckFetchUrl,
    ::testing::Values(FetchCase{"PublicName", " https://example.com/a?b ", ""},
                      FetchCase{"NameEndingInLocalWord", "https://notlocal/", ""},
                      FetchCase{"Public172", "http://172.32.0.1/", ""},
                      FetchCase{"PublicV4", "http://8.8.8.8/", ""},
                      FetchCase{"AnycastException", "http://192.0.0.9/", ""},
                      FetchCase{"PublicV6", "http://[2606:4700::1111]/", ""},
                      FetchCase{"MappedPublic", "http://[::ffff:8.8.8.8]/", ""},
                      FetchCase{"Nat64OfPublic", "http://[64:ff9b::8.8.8.8]/", ""},
                      FetchCase{"IdnaName", "https://\xE6\x97\xA5\xE6\x9C\xAC.jp/", ""}),
    [](const auto& info) { return info.param.name; });

TEST(CheckFetchUrl, ReturnsTheParsedUrl) {
  auto url = tools::check_fetch_url("  HTTPS://Example.COM:443/a/../b?x#y\n");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->serialize(), "https://example.com/b?x#y");
}

TEST(Ipv6Text, ReadsAndWritesTheStandardForms) {
  auto address = read_ipv6("2001:DB8:0:0:1:0:0:1");
  ASSERT_TRUE(address.has_value());
  EXPECT_EQ(serialize_ipv6(*address), "2001:db8::1:0:0:1");
  EXPECT_FALSE(read_ipv6("1:2").has_value());
  EXPECT_FALSE(read_ipv4_dotted("01.2.3.4").has_value());
  EXPECT_EQ(serialize_ipv4(*read_ipv4_dotted("1.2.3.4")), "1.2.3.4");
}

// Random text from URL-ish pieces: the parser must never crash, and a serialised URL must
// parse back to itself.
TEST(UrlParseRandom, NeverCrashesAndSerialisationIsStable) {
  static const char* const kPieces[] = {"http:",
                                        "https:",
                                        "file:",
                                        "sc:",
                                        "mailto:",
                                        "//",
                                        "/",
                                        "\\",
                                        ".",
                                        "..",
                                        "%2e",
                                        "%",
                                        "%4",
                                        "%41",
                                        "@",
                                        ":",
                                        "[",
                                        "]",
                                        "::",
                                        "ffff",
                                        "0x",
                                        "7f",
                                        "1",
                                        "255",
                                        "4294967296",
                                        "?",
                                        "#",
                                        "a",
                                        "B",
                                        "-",
                                        "xn--",
                                        "\xC3\xA4",
                                        "\xE3\x80\x82",
                                        "\xEF\xBC\x8F",
                                        " ",
                                        "\t",
                                        "\x01",
                                        "C|",
                                        "localhost",
                                        "^",
                                        "'",
                                        "\xFF",
                                        "\xED\xA0\x80"};
  const Url base = *parse_url("http://user@example.com/a/b?q#f");
  std::mt19937 rng(20240521);
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> count(0, 14);
  for (int i = 0; i < 20000; ++i) {
    std::string input;
    for (int n = count(rng); n > 0; --n) input += kPieces[piece(rng)];
    for (const Url* b : {static_cast<const Url*>(nullptr), &base}) {
      auto url = parse_url(input, b);
      if (!url) continue;
      const std::string once = url->serialize();
      auto again = parse_url(once);
      ASSERT_TRUE(again.has_value()) << input << " -> " << once;
      EXPECT_EQ(again->serialize(), once) << input;
    }
    (void)tools::check_fetch_url(input);
  }
}

}  // namespace url_test
}  // namespace zor_core::url
