// The chat model in use: the client built from the settings and the stored key, the model id the
// page chose, and what the context-window probes found. Each member has a lock of its own, held
// only to copy, replace or insert; none is taken while another is held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>
#include <utility>

#include "agent/host_traits.h"
#include "app/global_settings.h"
#include "infra/locked.h"
#include "infra/secrets/credential_store.h"
#include "llm/openai_compat.h"
#include "util/mutex.h"
#include "util/result.h"

namespace tarn_agent::app {

inline constexpr std::string_view kModelLogTarget = "tarn_agent::app";
inline constexpr std::string_view kStartupKeyUnreadable =
    "API key unreadable at start; the chat has no key until one is saved";
inline constexpr std::string_view kStartupClientFailed =
    "chat client not built from the stored key";

// Lets every session go, so that each conversation's next turn gets a session with the new
// values: idle sessions go, busy ones after their turn (the sessions' retire_sessions).
using RetireSessions = std::function<void()>;

// (base URL as stored in the settings, model id) -> probed token count, a failure as none.
using ContextWindowCache =
    std::map<std::pair<std::string, std::string>, std::optional<std::uint64_t>>;

// (provider, base URL as stored in the settings, model id) -> what the provider's refusals of
// that model's requests for their length taught in this run.
using LearnedWindowKey = std::tuple<std::string, std::string, std::string>;
using LearnedWindows = std::map<LearnedWindowKey, zor_core::agent::LearnedWindow>;

// The read of the stored key at start-up, which runs after the window is shown: a locked keyring
// answers only once the user has answered its password prompt. Without a read begun, wait()
// answers at once. Thread-safe.
class StartupKeyRead {
 public:
  void begin();
  // Empty: the keyring answered (a key or none); else the keyring's error text.
  void finish(std::optional<std::string> error);
  // Blocks until the read begun has finished, or the token stops (then absent as well).
  std::optional<std::string> wait(std::stop_token stop = {}) const;
  bool pending() const;

 private:
  mutable zor_core::Mutex mu_;
  mutable std::condition_variable_any changed_;
  bool pending_ GUARDED_BY(mu_) = false;
  std::optional<std::string> error_ GUARDED_BY(mu_);
};

class ModelConnection {
 public:
  explicit ModelConnection(std::shared_ptr<zor_core::llm::OpenAiCompatClient> client = nullptr,
                           std::string active_model = {});
  ModelConnection(const ModelConnection&) = delete;
  ModelConnection& operator=(const ModelConnection&) = delete;

  // The client in use; null: none.
  std::shared_ptr<zor_core::llm::OpenAiCompatClient> client() const { return client_.copy(); }
  // Puts `client` in and gives the old one back, for the caller to drop outside the lock.
  std::shared_ptr<zor_core::llm::OpenAiCompatClient> exchange_client(
      std::shared_ptr<zor_core::llm::OpenAiCompatClient> client);

  std::string active_model() const { return active_model_.copy(); }
  void set_active_model(std::string model) { active_model_.replace(std::move(model)); }

  // What the probe found for (base URL, model id): absent when never probed, an absent count
  // when the probe failed.
  std::optional<std::optional<std::uint64_t>> cached_context_window(
      const ContextWindowCache::key_type& key);
  void cache_context_window(ContextWindowCache::key_type key, std::optional<std::uint64_t> tokens);
  ContextWindowCache context_windows() const { return context_windows_.copy(); }

  std::optional<zor_core::agent::LearnedWindow> learned_window(const LearnedWindowKey& key);
  void learn_window(LearnedWindowKey key, zor_core::agent::LearnedWindow learned);

  StartupKeyRead startup_key;

 private:
  infra::Locked<std::shared_ptr<zor_core::llm::OpenAiCompatClient>> client_;
  infra::Locked<std::string> active_model_;
  infra::Locked<ContextWindowCache> context_windows_;  // entries are never removed
  infra::Locked<LearnedWindows> learned_windows_;      // likewise
};

// The current chat client, or null when none could be built (no key where one is required).
std::shared_ptr<zor_core::llm::OpenAiCompatClient> llm_client(ModelConnection& model);
void set_llm_client(ModelConnection& model,
                    std::shared_ptr<zor_core::llm::OpenAiCompatClient> client);

// Rebuilds the client from the settings' model (or the provider's default), base URL,
// requires_auth and provider with the stored key (read only when requires_auth is on).
// requires_auth with no key, or a keyring that refuses the read: no client, success.
// A failed build returns its text and keeps the old client. A new client lets every session go
// (retire_sessions); active_model is not touched.
zor_core::Result<void, std::string> refresh_llm_client(ModelConnection& model,
                                                       GlobalSettings& settings,
                                                       infra::secrets::CredentialStore& credentials,
                                                       const RetireSessions& retire_sessions);
// The same with the client builder given (build_llm_client's signature).
using LlmClientBuilder =
    std::function<zor_core::Result<std::shared_ptr<zor_core::llm::OpenAiCompatClient>, std::string>(
        std::string model, std::string api_key, std::string_view base_url, bool requires_auth,
        std::string_view provider)>;
zor_core::Result<void, std::string> refresh_llm_client(ModelConnection& model,
                                                       GlobalSettings& settings,
                                                       infra::secrets::CredentialStore& credentials,
                                                       const RetireSessions& retire_sessions,
                                                       const LlmClientBuilder& build);

// The start-up's key read, on a thread of its own (begun with startup_key.begin() before the
// window shows): reads the stored key, asking the keyring to unlock (its one password prompt)
// when it is locked, and, when it can be read, builds the client as refresh_llm_client does;
// then finishes startup_key, with the keyring's error text when the key could not be read (the
// client built without a key stays).
void load_startup_key(ModelConnection& model, GlobalSettings& settings,
                      infra::secrets::CredentialStore& credentials,
                      const RetireSessions& retire_sessions);

}  // namespace tarn_agent::app
