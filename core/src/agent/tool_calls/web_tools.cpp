// The web tools: web_search and fetch_url through the host's WebSearcher and WebFetcher. The
// address is checked before the fetch and again where the fetch ended after redirects, so a
// public address that redirects into the local network is not shown.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/tool_calls/branches.h"
#include "tools/args/app_args.h"
#include "tools/fetch_address.h"
#include "tools/page_text.h"
#include "tools/web.h"
#include "util/url.h"

namespace zor_core::agent::tool_calls {

namespace {

namespace args = tools::args;

constexpr std::string_view kWebSearchDisabled = "Web 検索は無効です";
constexpr std::string_view kNoSearchHits =
    "検索結果は 0 件でした（クエリを言い換えて再検索してください）";
constexpr uint64_t kDefaultSearchHits = 10;
constexpr uint64_t kMaxSearchHits = 20;
constexpr std::string_view kFetchDisabled = "URL 取得は無効です";

}  // namespace

ToolCallResult web_search_branch(const ToolCallContext& ctx) {
  auto parsed = branch_args(args::parse_web_search_args(ctx.call.arguments));
  if (!parsed) return std::move(parsed).error();
  const std::shared_ptr<WebSearcher>& searcher = ctx.agent.web_searcher();
  if (!searcher) return branch_error(kWebSearchDisabled);
  const uint64_t count =
      std::clamp<uint64_t>(parsed->count.value_or(kDefaultSearchHits), 1, kMaxSearchHits);
  auto hits = searcher->search_web(parsed->query, count, ctx.stop);
  if (!hits) return branch_error(hits.error().text);
  if (hits->empty()) return branch_result(std::string(kNoSearchHits));
  return branch_result(tools::format_web_search_results(*hits));
}

ToolCallResult fetch_url_branch(const ToolCallContext& ctx) {
  auto parsed = branch_args(args::parse_fetch_url_args(ctx.call.arguments));
  if (!parsed) return std::move(parsed).error();
  const std::shared_ptr<WebFetcher>& fetcher = ctx.agent.web_fetcher();
  if (!fetcher) return branch_error(kFetchDisabled);
  auto requested = tools::check_fetch_url(parsed->url);
  if (!requested) return branch_error(requested.error());
  // The fetcher gets the address that passed the check, not the model's text, so both read
  // the same host.
  auto page = fetcher->fetch_page(requested->serialize(), parsed->refresh, ctx.stop);
  if (!page) return branch_error(page.error().text);
  auto final_address = tools::check_fetch_url(page->url);
  if (!final_address) return branch_error(final_address.error());
  const std::string text = tools::fetch_url_to_text(page->text, parsed->mode, *final_address);
  return branch_result(tools::page_fetched_lines(text, parsed->offset, parsed->limit));
}

}  // namespace zor_core::agent::tool_calls
