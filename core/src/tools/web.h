// The agent's side of the web tools: which addresses may be fetched, how a fetched HTML page is
// reduced to plain text, links or an outline of headings, the window of lines shown per call,
// and the text of a search hit list. The network work (search request, fetch, cache, charset)
// is the host's. Pure functions; none touches the network, a file or shared state; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/args/app_args.h"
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

// The fetched page reduced as the mode asks: text, links (resolved against base), outline, or
// raw (unchanged). The page is parsed once.
std::string fetch_url_to_text(std::string_view page, args::FetchMode mode, const url::Url& base);

// The page as plain text: chrome, scripts, forms and embedded objects dropped, block elements on
// their own lines, white space collapsed, runs of empty lines kept to one.
std::string page_text(std::string_view html);
// "- {text} — {url}" (or "- {url}") per a[href], resolved against base, first occurrence of
// each address only.
std::string page_links(std::string_view html, const url::Url& base);
// One line per non-empty heading: indentation and "#" marks by level, then the text.
std::string page_outline(std::string_view html);

inline constexpr size_t kPageWindowLines = 400;
// A window of at most 400 lines from offset (1-based), with a footer naming the next offset
// whenever the window is not the whole text.
std::string page_fetched_lines(std::string_view text, std::optional<uint64_t> offset,
                               std::optional<uint64_t> limit);

// One hit of the host's web search, in the service's order.
struct WebSearchHit {
  std::string title;
  std::string url;
  std::string description;
};

// One text per hit, numbered from 1: "{n}. {title}\n   {url}" and "\n   {description}" when the
// trimmed description is not empty.
std::vector<std::string> web_search_hit_lines(const std::vector<WebSearchHit>& hits);
// The hit texts joined by a blank line.
std::string format_web_search_results(const std::vector<WebSearchHit>& hits);

}  // namespace zor_core::tools
