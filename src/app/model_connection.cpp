/*
 * Builds the chat client from the settings and the stored key and puts it where callers copy it
 * from. A refresh and the start-up read both go through refresh_llm_client, which copies its
 * inputs, builds with no lock held, swaps the client in and then retires the sessions.
 * StartupKeyRead lets other threads wait for the start-up read: begin must come before a wait that
 * is meant to block, and finish releases the waiters on success and failure alike.
 */
#include "app/model_connection.h"

#include <utility>

#include "app/chat_client.h"
#include "infra/secrets/secrets.h"
#include "util/log.h"
#include "util/mutex.h"

namespace tarn_agent::app {

ModelConnection::ModelConnection(std::shared_ptr<zor_core::llm::OpenAiCompatClient> built,
                                 std::string model)
    : client_("client lock", std::move(built)),
      active_model_("active_model lock", std::move(model)),
      context_windows_("context_window_cache lock"),
      learned_windows_("learned windows lock") {}

std::shared_ptr<zor_core::llm::OpenAiCompatClient> ModelConnection::exchange_client(
    std::shared_ptr<zor_core::llm::OpenAiCompatClient> client) {
  return client_.with([&](auto& slot) { return std::exchange(slot, std::move(client)); });
}

std::optional<std::optional<std::uint64_t>> ModelConnection::cached_context_window(
    const ContextWindowCache::key_type& key) {
  return context_windows_.with(
      [&](ContextWindowCache& cache) -> std::optional<std::optional<std::uint64_t>> {
        auto it = cache.find(key);
        if (it == cache.end()) return std::nullopt;
        // The stored optional is wrapped in the outer one even when it is empty: a failed probe is
        // thus a hit, and only a missing key gives an empty outer value.
        return it->second;
      });
}

void ModelConnection::cache_context_window(ContextWindowCache::key_type key,
                                           std::optional<std::uint64_t> tokens) {
  context_windows_.with([&](ContextWindowCache& cache) { cache[std::move(key)] = tokens; });
}

std::optional<zor_core::agent::LearnedWindow> ModelConnection::learned_window(
    const LearnedWindowKey& key) {
  return learned_windows_.with(
      [&](const LearnedWindows& learned) -> std::optional<zor_core::agent::LearnedWindow> {
        auto it = learned.find(key);
        if (it == learned.end()) return std::nullopt;
        return it->second;
      });
}

void ModelConnection::learn_window(LearnedWindowKey key, zor_core::agent::LearnedWindow learned) {
  learned_windows_.with([&](LearnedWindows& all) { all[std::move(key)] = learned; });
}

std::shared_ptr<zor_core::llm::OpenAiCompatClient> llm_client(ModelConnection& model) {
  return model.client();
}

void set_llm_client(ModelConnection& model,
                    std::shared_ptr<zor_core::llm::OpenAiCompatClient> client) {
  // The old handle is released outside the lock.
  std::shared_ptr<zor_core::llm::OpenAiCompatClient> old = model.exchange_client(std::move(client));
}

zor_core::Result<void, std::string> refresh_llm_client(ModelConnection& model,
                                                       GlobalSettings& settings,
                                                       infra::secrets::CredentialStore& credentials,
                                                       const RetireSessions& retire_sessions) {
  return refresh_llm_client(model, settings, credentials, retire_sessions, build_llm_client);
}

zor_core::Result<void, std::string> refresh_llm_client(ModelConnection& model,
                                                       GlobalSettings& settings,
                                                       infra::secrets::CredentialStore& credentials,
                                                       const RetireSessions& retire_sessions,
                                                       const LlmClientBuilder& build) {
  struct Inputs {
    std::string model;
    std::string base_url;
    bool requires_auth;
    std::string provider;
  };
  // The four fields are taken under one lock, so they belong to the same record even if a save
  // lands meanwhile; the build then works on copies.
  Inputs in = settings.read([](const infra::settings::Settings& s) {
    return Inputs{s.model, s.base_url, s.requires_auth, s.provider};
  });
  std::string model_id = in.model.empty() ? default_model_for(in.provider) : in.model;
  // A provider that sends no key has the keyring left alone.
  const std::string key =
      in.requires_auth ? infra::secrets::read_api_key(credentials).value_or("") : "";
  // A failed keyring read became an empty key above, so it ends here too: the client is cleared,
  // and neither the build nor retire_sessions runs.
  if (in.requires_auth && key.empty()) {
    set_llm_client(model, nullptr);
    return {};
  }
  auto client = build(std::move(model_id), key, in.base_url, in.requires_auth, in.provider);
  if (!client) return client.error();
  // Swapped in before the sessions are retired; in the other order, a session made in between
  // could still pick up the old client.
  set_llm_client(model, std::move(client).value());
  retire_sessions();
  return {};
}

void StartupKeyRead::begin() {
  zor_core::MutexLock lock(mu_);
  pending_ = true;
  error_.reset();
}

void StartupKeyRead::finish(std::optional<std::string> error) {
  {
    zor_core::MutexLock lock(mu_);
    pending_ = false;
    error_ = std::move(error);
  }
  // Notified after the lock is released, so a woken waiter need not block on it at once; pending_
  // changed under the lock, so no wake-up is lost.
  changed_.notify_all();
}

std::optional<std::string> StartupKeyRead::wait(std::stop_token stop) const {
  zor_core::MutexLock lock(mu_);
  // The wait gives false only when the token stopped with the read still pending; the caller
  // cannot tell that from a read that finished without an error.
  if (!changed_.wait(lock, stop, [this]() REQUIRES(mu_) { return !pending_; })) return std::nullopt;
  return error_;
}

bool StartupKeyRead::pending() const {
  zor_core::MutexLock lock(mu_);
  return pending_;
}

void load_startup_key(ModelConnection& model, GlobalSettings& settings,
                      infra::secrets::CredentialStore& credentials,
                      const RetireSessions& retire_sessions) {
  auto stored = credentials.read(infra::secrets::kApiKeyAccount);
  // The one prompt the program raises of itself: the user has just started it.
  if (!stored && stored.error().kind == infra::secrets::SecretError::Kind::kLocked) {
    if (auto opened = credentials.unlock(); opened) {
      // Unlocking returns no key itself, so a second read replaces the locked error of the first.
      stored = credentials.read(infra::secrets::kApiKeyAccount);
    } else {
      // The unlock's own error takes the place of the locked one, so the log and the waiters get
      // that text.
      stored = std::move(opened).error();
    }
  }
  if (!stored) {
    zor_core::log::warn(kModelLogTarget, kStartupKeyUnreadable,
                        {zor_core::log::text("error", stored.error().display())});
    model.startup_key.finish(stored.error().display());
    return;
  }
  // The key is read again there; the keyring is open by now, so that answers at once.
  if (auto refreshed = refresh_llm_client(model, settings, credentials, retire_sessions);
      !refreshed) {
    zor_core::log::warn(kModelLogTarget, kStartupClientFailed,
                        {zor_core::log::text("error", refreshed.error())});
  }
  // Reached after a failed build too, since the keyring did answer; called last, so that a woken
  // waiter finds the refresh already done.
  model.startup_key.finish(std::nullopt);
}

}  // namespace tarn_agent::app
