// Which addresses the web tools may fetch: only http and https, only public names and globally
// reachable addresses. The URL itself is parsed by util/url. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"
#include "util/url.h"

namespace zor_core::tools {

// Refusal texts of check_fetch_url, filled with fmt.
inline constexpr std::string_view kUrlUnparsable = "URL として解釈できません（{}）: {}";
inline constexpr std::string_view kUrlSchemeRefused =
    "http/https の URL だけ取得できます（指定: {}）";
inline constexpr std::string_view kUrlNoHost = "ホスト名がありません: {}";
inline constexpr std::string_view kUrlLocalRefused =
    "ローカル・プライベートネットワークの宛先は取得できません: {}";

// Parses the trimmed text and accepts only http and https URLs whose host is a public name or a
// globally reachable address. The error is the refusal text for the model.
Result<url::Url, std::string> check_fetch_url(std::string_view url_text);

// True for every address that is not globally reachable: the non-global entries of the IANA
// special-purpose registries, multicast, broadcast and reserved space; IPv6 forms that embed an
// IPv4 address (mapped, NAT64, 6to4) follow the IPv4 rule for the embedded address. The fetcher
// asks again after name resolution and on every redirect.
bool is_local_or_private_ip(url::Ipv4Address address);
bool is_local_or_private_ip(url::Ipv6Address address);

}  // namespace zor_core::tools
