// The host adapters of the agent's log and web tools: LogAdapter reads the application log,
// WebSearchAdapter runs a web search with the search key looked up for the conversation's
// project (then the global one), WebFetchAdapter fetches a page through the process's page
// cache. Each holds only what the turn gave it and forwards to infra/web; failures are texts for
// the model. Thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "agent/host_traits.h"
#include "infra/secrets/credential_store.h"
#include "infra/web/page_cache.h"

namespace tarn_agent::session {

class LogAdapter final : public zor_core::agent::LogReader {
 public:
  explicit LogAdapter(std::filesystem::path log_file) : log_file_(std::move(log_file)) {}
  std::string read_log_lines(std::optional<std::string_view> keyword, uint64_t limit,
                             std::stop_token stop) override;

 private:
  std::filesystem::path log_file_;
};

class WebSearchAdapter final : public zor_core::agent::WebSearcher {
 public:
  // A null store finds no key, so every search answers with the missing-key text.
  WebSearchAdapter(std::shared_ptr<infra::secrets::CredentialStore> credentials,
                   std::optional<std::string> project_id)
      : credentials_(std::move(credentials)), project_id_(std::move(project_id)) {}
  zor_core::Result<std::vector<zor_core::tools::WebSearchHit>, zor_core::agent::ErrorText>
  search_web(std::string_view query, uint64_t count, std::stop_token stop) override;

 private:
  const std::shared_ptr<infra::secrets::CredentialStore> credentials_;
  const std::optional<std::string> project_id_;
};

class WebFetchAdapter final : public zor_core::agent::WebFetcher {
 public:
  explicit WebFetchAdapter(std::shared_ptr<infra::web::WebPageCache> cache)
      : cache_(std::move(cache)) {}
  zor_core::Result<zor_core::agent::FetchedPage, zor_core::agent::ErrorText> fetch_page(
      std::string_view url, bool refresh, std::stop_token stop) override;

 private:
  const std::shared_ptr<infra::web::WebPageCache> cache_;
};

}  // namespace tarn_agent::session
