// The one application state, as far as the commands built so far read it: the store, the log
// sink, the chat-client slot and the stored API key. Built once at start-up by build_app_state and
// handed to the window shell; every member that changes has a lock of its own, held only to copy
// or replace a value.
//
// The API key lives here in memory until the credential store takes its place; it is never
// written anywhere.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "infra/logging.h"
#include "llm/openai_compat.h"
#include "store/db.h"
#include "util/result.h"

namespace tarn_agent::infra {

class AppState {
 public:
  AppState(std::shared_ptr<zor_core::store::Store> store,
           std::shared_ptr<logging::LogSink> log_sink);

  const std::shared_ptr<zor_core::store::Store> store;
  const std::shared_ptr<logging::LogSink> log_sink;

 private:
  friend std::shared_ptr<zor_core::llm::OpenAiCompatClient> llm_client(AppState& state);
  friend void set_llm_client(AppState& state,
                             std::shared_ptr<zor_core::llm::OpenAiCompatClient> client);
  friend std::optional<std::string> read_api_key(AppState& state);
  friend void store_api_key(AppState& state, std::string key);
  friend zor_core::Result<void, std::string> delete_api_key(AppState& state);

  std::mutex client_mu_;
  std::shared_ptr<zor_core::llm::OpenAiCompatClient> client_;  // Guarded by client_mu_.
  std::mutex key_mu_;
  std::optional<std::string> api_key_;  // Guarded by key_mu_.
};

// The current chat client, or null when none could be built (no key where one is required).
std::shared_ptr<zor_core::llm::OpenAiCompatClient> llm_client(AppState& state);
void set_llm_client(AppState& state, std::shared_ptr<zor_core::llm::OpenAiCompatClient> client);

// The stored API key; a missing entry is success for delete.
std::optional<std::string> read_api_key(AppState& state);
void store_api_key(AppState& state, std::string key);
zor_core::Result<void, std::string> delete_api_key(AppState& state);

// Rebuilds the client slot from the key: none without a key (the default provider requires
// one), else a client for the default provider with that key. The error is the client's text.
zor_core::Result<void, std::string> refresh_llm_client(AppState& state);

// Creates the data folder and the store's folder, opens the store and its vault mirror (rebuilt
// from the database when empty), and ensures the initial project. The error is the failing
// step's text.
zor_core::Result<std::unique_ptr<AppState>, std::string> build_app_state(
    std::shared_ptr<logging::LogSink> log_sink);

// When the store has no project, adds "tarn-agent" rooted at <data folder>/workspace (the folder
// created). Failures are logged.
void ensure_initial_project(zor_core::store::Store& store, const std::filesystem::path& data_dir);

}  // namespace tarn_agent::infra
