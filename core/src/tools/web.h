// The text of the host's web search hits as the web tools show them. The network work (search
// request, fetch, cache, charset) is the host's; which addresses may be fetched is
// fetch_address.h, and how a fetched page becomes text is page_text.h. Pure functions;
// thread-safe.
#pragma once

#include <string>
#include <vector>

namespace zor_core::tools {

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
