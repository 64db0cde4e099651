// The agent's web search: one GET to the Brave Search API with the subscription key stored as
// the secret VQLPV_KZKQ (the project's first, then the global one), read on every call so a key
// stored while the application runs is used at once. Hits come back in the reply's order;
// every failure is one text for the model, never logged, never retried, and no text carries
// the key. Each call makes its own transfer; calls may run concurrently.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agent/host_traits.h"
#include "infra/secrets/credential_store.h"
#include "tools/web.h"
#include "util/result.h"

namespace tarn_agent::infra::web {

inline constexpr std::string_view kSearchKeyName = "VQLPV_KZKQ";
inline constexpr std::string_view kBraveApiBase = "https://api.search.brave.com";
inline constexpr std::string_view kBraveKeyPage = "https://api-dashboard.search.brave.com/app/keys";
inline constexpr std::string_view kSearchPath = "/res/v1/web/search";
inline constexpr std::chrono::seconds kSearchTimeout{20};
// A page of hits is a few dozen kilobytes; a longer reply is refused unread.
inline constexpr size_t kSearchBodyLimit = 4 * 1024 * 1024;

inline constexpr std::string_view kSearchClientFailed = "HTTP クライアントを初期化できません: {}";
inline constexpr std::string_view kSearchRequestFailed = "検索リクエストに失敗しました: {}";
inline constexpr std::string_view kSearchUnreadable = "検索結果を解釈できませんでした: {}";
inline constexpr std::string_view kSearchKeyRefused =
    "Web 検索の API キー（{}）が拒否されました（{}）。「設定 → シークレット」でキーを登録し直す"
    "ようユーザーに案内してください。";
inline constexpr std::string_view kSearchRateLimited =
    "Web 検索のレート上限に達しました（429）。しばらく待つか、検索回数を減らしてください。";
inline constexpr std::string_view kSearchFailedStatus = "Web 検索に失敗しました（{}）";

struct SearchOptions {
  std::string base_url = std::string(kBraveApiBase);  // scheme and host, no trailing slash
  std::chrono::milliseconds timeout = kSearchTimeout;
};

// The text for a search without a stored key.
std::string missing_search_key_message();
// The text for a reply status outside 200-299.
std::string web_search_failure_message(long status);
// application/x-www-form-urlencoded: space as "+", bytes outside A-Z a-z 0-9 * - . _ as %XX.
std::string form_encode(std::string_view text);

zor_core::Result<std::vector<zor_core::tools::WebSearchHit>, zor_core::agent::ErrorText>
run_web_search(secrets::CredentialStore& store, std::optional<std::string_view> project_id,
               std::string_view query, uint64_t count, std::stop_token stop,
               const SearchOptions& options = {});

}  // namespace tarn_agent::infra::web
