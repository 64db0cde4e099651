/*
 * Holds judge_navigation to a table of addresses: a row gives a URI, whether a click asked for it,
 * and the verdict it must get. The rows reach one shared test body through a value-parameterised
 * suite, so each runs, and fails, as a test of its own. No window or web view is needed, since the
 * judge takes just the text and the click flag.
 */
#include "platform/page_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace tarn_agent::platform {
namespace page_policy_test {

// The click matters as much as the address: the web address in the table that nobody clicked is
// refused, while a clicked https link goes outside.
struct NavigationCase {
  std::string name;
  std::string uri;
  bool clicked;
  NavigationVerdict want;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NavigationCase; without it a failure prints the row as raw bytes.
void PrintTo(const NavigationCase& c, std::ostream* os) { *os << c.name; }

class NavigationPolicy : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(NavigationPolicy, JudgesTheUri) {
  const NavigationCase& c = GetParam();
  EXPECT_EQ(judge_navigation(c.uri, c.clicked), c.want);
}

// Row names become test names, so they must be unique and hold just letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, NavigationPolicy,
    ::testing::Values(
        NavigationCase{"AppPage", "tarn://app/index.html", false, NavigationVerdict::kAllow},
        NavigationCase{"AppPageAnyCase", "TARN://APP/assets/x.js", false,
                       NavigationVerdict::kAllow},
        NavigationCase{"OtherHostOfTheScheme", "tarn://evil/index.html", false,
                       NavigationVerdict::kRefuse},
        NavigationCase{"HostPrefixIsNotTheApp", "tarn://app.evil/index.html", true,
                       NavigationVerdict::kRefuse},
        NavigationCase{"UserinfoTrick", "tarn://app@evil/", true, NavigationVerdict::kRefuse},
        NavigationCase{"LoopbackNotClicked", "http://127.0.0.1:8080/", false,
                       NavigationVerdict::kRefuse},
        NavigationCase{"ClickedHttps", "https://example.com/a?b=c", true,
                       NavigationVerdict::kOpenExternal},
        NavigationCase{"ClickedMailto", "mailto:a@example.com", true,
                       NavigationVerdict::kOpenExternal},
        NavigationCase{"ClickedTel", "tel:+81-3-0000", true, NavigationVerdict::kOpenExternal},
        NavigationCase{"ClickedFile", "file:///etc/passwd", true, NavigationVerdict::kRefuse},
        NavigationCase{"ClickedJavascript", "javascript:alert(1)", true,
                       NavigationVerdict::kRefuse},
        NavigationCase{"ClickedWithBlank", "https://example.com/a b", true,
                       NavigationVerdict::kRefuse},
        NavigationCase{"ClickedSchemeOnly", "https://", true, NavigationVerdict::kRefuse},
        NavigationCase{"ClickedWindowsSettings", "ms-settings:notifications", true,
                       NavigationVerdict::kRefuse}),
    [](const auto& info) { return info.param.name; });

}  // namespace page_policy_test
}  // namespace tarn_agent::platform
