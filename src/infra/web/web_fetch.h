// The agent's page fetch: GET of one http or https URL, answered from the page cache unless
// `refresh` is set. Redirects are followed here, at most 10, each hop's URL checked by the URL
// rule and every connected address by the address rule before a byte is sent; a refused hop
// ends the fetch with the refusal text and nothing is cached. 20 seconds for the whole fetch,
// redirects included. Non-text content types are refused from the head; the body is kept up to
// 2,097,152 bytes (decoded bytes when the server compressed it) and the transfer ends there,
// counted as success. Through a proxy of the environment the target's addresses are checked
// before the request instead (http_get.h). Failures are texts for the model, never cached,
// never logged. Thread-safe; the cache's lock is never held across I/O.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agent/host_traits.h"
#include "infra/web/http_get.h"
#include "infra/web/page_cache.h"
#include "util/result.h"

namespace tarn_agent::infra::web {

inline constexpr size_t kFetchBodyLimit = 2'097'152;
inline constexpr std::chrono::seconds kFetchTimeout{20};
inline constexpr int kFetchRedirectLimit = 10;

inline constexpr std::string_view kFetchClientFailed = "HTTP クライアントを初期化できません: {}";
inline constexpr std::string_view kFetchFailed = "取得に失敗しました: {}";
inline constexpr std::string_view kFetchStatusFailed = "取得に失敗しました（HTTP {}）: {}";
inline constexpr std::string_view kFetchUnreadableType =
    "テキストとして読めない形式です（Content-Type: {}）。PDF・画像・バイナリはこのツールでは読めま"
    "せん。";
inline constexpr std::string_view kFetchCutOff = "取得中に切断されました: {}";

// Accepts a hop's URL (serialised) or gives the refusal text.
using UrlRule = std::function<zor_core::Result<void, std::string>(std::string_view url)>;

struct FetchOptions {
  UrlRule check_url;                 // empty: the fetch_url tool's check
  AddressRule allow_address;         // empty: only globally reachable addresses
  std::vector<std::string> resolve;  // libcurl's "host:port:address" pins
  std::chrono::milliseconds timeout = kFetchTimeout;
};

zor_core::Result<zor_core::agent::FetchedPage, zor_core::agent::ErrorText> fetch_web_page(
    WebPageCache& cache, std::string_view url, bool refresh, std::stop_token stop,
    const FetchOptions& options = {});

}  // namespace tarn_agent::infra::web
