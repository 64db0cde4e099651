// Which proxy the environment gives a URL: the one reading of the proxy variables that every
// HTTP client of the program follows (the page fetch, web search, the updater and the chat
// client), so that two clients never disagree on whether a host goes direct. libcurl's own
// reading is never used: it takes CIDR entries but not bracketed IPv6 addresses.
//
// The proxy: `http_proxy` for http (lower case only: a CGI program gets HTTP_PROXY from a
// request header), `https_proxy` or `HTTPS_PROXY` for https, else `all_proxy` or `ALL_PROXY`;
// an empty variable counts as unset. `no_proxy` (else `NO_PROXY`) is a list of entries
// separated by commas or white space; a URL goes direct when an entry names its host:
//   `*`                       every host
//   `example.com`, `.example.com`   that name and every name under it (case and a trailing dot
//                             do not matter); a name never matches an address
//   `10.1.2.3`, `10.1.0.0/16` an IPv4 address, or every address of the network
//   `::1`, `[::1]`, `fd00::/8`, `[fd00::]/8`   the same for IPv6, with or without brackets
// A name, an IPv4 address or a bracketed IPv6 address may end in `:port`; the entry then
// names the host only at that port (the scheme's default when the URL gives none). An entry
// that reads as none of these names nothing. Names are compared as the URL parser gives them
// (IDNA names as `xn--` labels).
// Pure but for environment_proxy, which reads the process environment; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/url.h"

namespace zor_core::proxy {

// True when the `no_proxy` list names the URL's host (see above).
bool bypasses_proxy(std::string_view no_proxy, const url::Url& url);

// The proxy the environment gives the URL, or none: go direct.
std::optional<std::string> environment_proxy(const url::Url& url);

}  // namespace zor_core::proxy
