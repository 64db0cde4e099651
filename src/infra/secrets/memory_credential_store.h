// A credential store kept in this process's memory, for tests and developer programs: the same
// limits as the real store, and failures and a held keyring injected on demand. Thread-safe: one
// mutex held for each operation (a held read waits with it released).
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

class MemoryCredentialStore final : public CredentialStore {
 public:
  MemoryCredentialStore() = default;
  explicit MemoryCredentialStore(std::map<std::string, std::string> entries);

  Result<std::optional<std::string>, SecretError> read(std::string_view account) override;
  Result<void, SecretError> write(std::string_view account, std::string_view secret) override;
  Result<void, SecretError> remove(std::string_view account) override;
  Result<void, SecretError> remove_all() override;

  // The next call of that operation fails with the error and changes nothing.
  void fail_next_read(SecretError error);
  void fail_next_write(SecretError error);
  void fail_next_remove(SecretError error);
  // Every operation fails with the error until cleared (nullopt): a locked or absent keyring.
  void fail_always(std::optional<SecretError> error);

  std::map<std::string, std::string> entries() const;

  // Reads wait until release_reads(), as they do on a locked keyring whose password prompt is
  // open; wait_for_held_read returns once a read waits. reads() counts every read begun.
  void hold_reads();
  void release_reads();
  void wait_for_held_read() const;
  size_t reads() const;

 private:
  mutable zor_core::Mutex mu_;
  std::map<std::string, std::string, std::less<>> entries_ GUARDED_BY(mu_);
  std::optional<SecretError> next_read_ GUARDED_BY(mu_);
  std::optional<SecretError> next_write_ GUARDED_BY(mu_);
  std::optional<SecretError> next_remove_ GUARDED_BY(mu_);
  std::optional<SecretError> always_ GUARDED_BY(mu_);
  mutable std::condition_variable_any changed_;
  bool held_ GUARDED_BY(mu_) = false;
  size_t waiting_ GUARDED_BY(mu_) = 0;
  size_t reads_ GUARDED_BY(mu_) = 0;
};

}  // namespace tarn_agent::infra::secrets
