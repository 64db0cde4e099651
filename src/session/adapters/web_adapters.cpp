/*
 * Binds the agent's log, search and page calls to infra/web, adding the log path, the credential
 * store and project, or the page cache; only the log read ignores the stop token.
 */
#include "session/adapters/web_adapters.h"

#include "infra/secrets/memory_credential_store.h"
#include "infra/web/agent_log.h"
#include "infra/web/web_fetch.h"
#include "infra/web/web_search.h"

namespace tarn_agent::session {

std::string LogAdapter::read_log_lines(std::optional<std::string_view> keyword, uint64_t limit,
                                       std::stop_token) {
  return infra::web::read_log_for_agent(log_file_, keyword, limit);
}

zor_core::Result<std::vector<zor_core::tools::WebSearchHit>, zor_core::agent::ErrorText>
WebSearchAdapter::search_web(std::string_view query, uint64_t count, std::stop_token stop) {
  // run_web_search takes a store by reference, so an empty local one stands in when credentials_
  // is null; it must live until the call returns.
  infra::secrets::MemoryCredentialStore no_secrets;
  infra::secrets::CredentialStore& store = credentials_ ? *credentials_ : no_secrets;
  std::optional<std::string_view> project;
  if (project_id_) project = *project_id_;
  return infra::web::run_web_search(store, project, query, count, stop);
}

zor_core::Result<zor_core::agent::FetchedPage, zor_core::agent::ErrorText>
WebFetchAdapter::fetch_page(std::string_view url, bool refresh, std::stop_token stop) {
  return infra::web::fetch_web_page(*cache_, url, refresh, stop);
}

}  // namespace tarn_agent::session
