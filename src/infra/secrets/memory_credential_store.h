// A credential store kept in this process's memory, for tests and developer programs: the same
// limits as the real store, and failures, a locked keyring and its password prompt injected on
// demand. Thread-safe: one mutex held for each operation (a held prompt waits with it released).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "infra/secrets/credential_store.h"
#include "util/mutex.h"

namespace tarn_agent::infra::secrets {

inline constexpr std::string_view kMemoryLockedReason = "the collection is locked";
inline constexpr std::string_view kMemoryDismissedReason = "the unlock prompt was dismissed";

class MemoryCredentialStore final : public CredentialStore {
 public:
  MemoryCredentialStore() = default;
  explicit MemoryCredentialStore(std::map<std::string, std::string> entries);

  Result<std::optional<std::string>, SecretError> read(std::string_view account) override;
  Result<void, SecretError> write(std::string_view account, std::string_view secret) override;
  Result<void, SecretError> remove(std::string_view account) override;
  Result<void, SecretError> remove_all() override;
  Result<void, SecretError> unlock() override;

  // The next call of that operation fails with the error and changes nothing.
  void fail_next_read(SecretError error);
  void fail_next_write(SecretError error);
  void fail_next_remove(SecretError error);
  // Every operation fails with the error until cleared (nullopt): a keyring that always refuses.
  void fail_always(std::optional<SecretError> error);

  // Locks the keyring, as the real one is: reads fail at once with kLocked
  // (kMemoryLockedReason); unlock(), writes and removes first show the password prompt (one each,
  // counted by prompts()), which opens the keyring when `accept`, else leaves it locked and fails
  // the call with kLocked (kMemoryDismissedReason).
  void lock(bool accept);

  std::map<std::string, std::string> entries() const;

  // Prompts wait until release_prompts(), as the desktop's prompt waits for its user;
  // wait_for_held_prompt returns once one waits. reads() counts every read begun, prompts()
  // every prompt shown.
  void hold_prompts();
  void release_prompts();
  void wait_for_held_prompt() const;
  size_t reads() const;
  size_t prompts() const;

 private:
  Result<void, SecretError> ask_to_unlock(zor_core::MutexLock& lock) REQUIRES(mu_);

  mutable zor_core::Mutex mu_;
  std::map<std::string, std::string, std::less<>> entries_ GUARDED_BY(mu_);
  std::optional<SecretError> next_read_ GUARDED_BY(mu_);
  std::optional<SecretError> next_write_ GUARDED_BY(mu_);
  std::optional<SecretError> next_remove_ GUARDED_BY(mu_);
  std::optional<SecretError> always_ GUARDED_BY(mu_);
  bool locked_ GUARDED_BY(mu_) = false;
  bool accept_ GUARDED_BY(mu_) = false;
  mutable std::condition_variable_any changed_;
  bool held_ GUARDED_BY(mu_) = false;
  size_t waiting_ GUARDED_BY(mu_) = 0;
  size_t reads_ GUARDED_BY(mu_) = 0;
  size_t prompts_ GUARDED_BY(mu_) = 0;
};

}  // namespace tarn_agent::infra::secrets
