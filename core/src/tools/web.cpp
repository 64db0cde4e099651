/*
 * Builds one numbered text block per search hit; the single-string form joins those same blocks,
 * so the two cannot drift apart.
 */
#include "tools/web.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/text.h"

namespace zor_core::tools {

std::vector<std::string> web_search_hit_lines(const std::vector<WebSearchHit>& hits) {
  std::vector<std::string> out;
  out.reserve(hits.size());
  for (size_t i = 0; i < hits.size(); ++i) {
    std::string block = fmt::format("{}. {}\n   {}", i + 1, hits[i].title, hits[i].url);
    const std::string_view description = text::trim(hits[i].description);
    // A description that trims to nothing adds no line, so its block ends at the URL.
    if (!description.empty()) block += fmt::format("\n   {}", description);
    out.push_back(std::move(block));
  }
  return out;
}

std::string format_web_search_results(const std::vector<WebSearchHit>& hits) {
  return fmt::format("{}", fmt::join(web_search_hit_lines(hits), "\n\n"));
}

}  // namespace zor_core::tools
