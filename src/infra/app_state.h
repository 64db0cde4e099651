// The one application state, as far as the commands built so far read it: the store, the log
// sink, the credential store and the chat-client slot. Built once at start-up by build_app_state
// and handed to the window shell; every member that changes has a lock of its own, held only to
// copy or replace a value.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "infra/logging.h"
#include "infra/secrets/credential_store.h"
#include "llm/openai_compat.h"
#include "store/db.h"
#include "util/result.h"

namespace tarn_agent::infra {

class AppState {
 public:
  AppState(std::shared_ptr<zor_core::store::Store> store,
           std::shared_ptr<logging::LogSink> log_sink,
           std::shared_ptr<secrets::CredentialStore> credentials);

  const std::shared_ptr<zor_core::store::Store> store;
  const std::shared_ptr<logging::LogSink> log_sink;
  const std::shared_ptr<secrets::CredentialStore> credentials;

 private:
  friend std::shared_ptr<zor_core::llm::OpenAiCompatClient> llm_client(AppState& state);
  friend void set_llm_client(AppState& state,
                             std::shared_ptr<zor_core::llm::OpenAiCompatClient> client);

  std::mutex client_mu_;
  std::shared_ptr<zor_core::llm::OpenAiCompatClient> client_;  // Guarded by client_mu_.
};

// The current chat client, or null when none could be built (no key where one is required).
std::shared_ptr<zor_core::llm::OpenAiCompatClient> llm_client(AppState& state);
void set_llm_client(AppState& state, std::shared_ptr<zor_core::llm::OpenAiCompatClient> client);

// Rebuilds the client slot from the stored API key: none without a key (the default provider
// requires one), else a client for the default provider with that key. The error is the
// client's text.
zor_core::Result<void, std::string> refresh_llm_client(AppState& state);

// Creates the data folder and the store's folder, opens the store and its vault mirror (rebuilt
// from the database when empty), ensures the initial project and builds the chat client. The
// error is the failing step's text.
zor_core::Result<std::unique_ptr<AppState>, std::string> build_app_state(
    std::shared_ptr<logging::LogSink> log_sink,
    std::shared_ptr<secrets::CredentialStore> credentials);

// When the store has no project, adds "tarn-agent" rooted at <data folder>/workspace (the folder
// created). Failures are logged.
void ensure_initial_project(zor_core::store::Store& store, const std::filesystem::path& data_dir);

}  // namespace tarn_agent::infra
