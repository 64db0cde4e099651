/*
 * Keeps the entries in a map and acts out failures, a locked keyring and held prompts on request.
 * Operations look for an injected failure before they touch the entries, and those that change or
 * unlock go through ask_to_unlock. Tests steer it from another thread: hold_prompts, start an
 * operation, wait_for_held_prompt, then release_prompts. One condition variable serves both the
 * held operations and the waiting test.
 */
#include "infra/secrets/memory_credential_store.h"

#include <utility>

#include "util/mutex.h"

namespace tarn_agent::infra::secrets {
namespace {

// The lasting failure wins and leaves the one-time failure in place for later; the one-time
// failure is cleared as it is taken, so it strikes once.
std::optional<SecretError> take_failure(std::optional<SecretError>& next,
                                        const std::optional<SecretError>& always) {
  if (always) return always;
  return std::exchange(next, std::nullopt);
}

}  // namespace

MemoryCredentialStore::MemoryCredentialStore(std::map<std::string, std::string> entries)
    : entries_(entries.begin(), entries.end()) {}

Result<void, SecretError> MemoryCredentialStore::ask_to_unlock(zor_core::MutexLock& lock) {
  if (!locked_) return {};
  // Counted before the answer is known, so dismissed prompts count too.
  ++prompts_;
  if (held_) {
    ++waiting_;
    // Tells wait_for_held_prompt. All waiters are woken because other held prompts sleep on the
    // same variable, and waking just one could pick the wrong one.
    changed_.notify_all();
    // The wait releases the mutex, so other calls can run meanwhile. `accept_` is read only
    // afterwards, so a lock() made during the wait decides the answer.
    changed_.wait(lock, [this]() REQUIRES(mu_) { return !held_; });
    --waiting_;
  }
  if (!accept_) return SecretError::locked(std::string(kMemoryDismissedReason));
  locked_ = false;
  return {};
}

Result<std::optional<std::string>, SecretError> MemoryCredentialStore::read(
    std::string_view account) {
  zor_core::MutexLock lock(mu_);
  ++reads_;
  if (auto failure = take_failure(next_read_, always_)) return *failure;
  TRY_VOID(check_account(account));
  if (locked_) return SecretError::locked(std::string(kMemoryLockedReason));
  auto it = entries_.find(account);
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Result<void, SecretError> MemoryCredentialStore::write(std::string_view account,
                                                       std::string_view secret) {
  // Comes before the injected failure, so a write over the limits does not use up fail_next_write;
  // read and remove do it the other way round.
  TRY_VOID(check_entry_limits(account, secret));
  zor_core::MutexLock lock(mu_);
  if (auto failure = take_failure(next_write_, always_)) return *failure;
  TRY_VOID(ask_to_unlock(lock));
  entries_.insert_or_assign(std::string(account), std::string(secret));
  return {};
}

Result<void, SecretError> MemoryCredentialStore::remove(std::string_view account) {
  zor_core::MutexLock lock(mu_);
  if (auto failure = take_failure(next_remove_, always_)) return *failure;
  TRY_VOID(check_account(account));
  TRY_VOID(ask_to_unlock(lock));
  if (auto it = entries_.find(account); it != entries_.end()) entries_.erase(it);
  return {};
}

Result<void, SecretError> MemoryCredentialStore::remove_all() {
  zor_core::MutexLock lock(mu_);
  if (auto failure = take_failure(next_remove_, always_)) return *failure;
  TRY_VOID(ask_to_unlock(lock));
  entries_.clear();
  return {};
}

Result<void, SecretError> MemoryCredentialStore::unlock() {
  zor_core::MutexLock lock(mu_);
  // The one-time failures do not apply to unlock and stay armed.
  if (always_) return *always_;
  return ask_to_unlock(lock);
}

void MemoryCredentialStore::fail_next_read(SecretError error) {
  zor_core::MutexLock lock(mu_);
  next_read_ = std::move(error);
}
void MemoryCredentialStore::fail_next_write(SecretError error) {
  zor_core::MutexLock lock(mu_);
  next_write_ = std::move(error);
}
void MemoryCredentialStore::fail_next_remove(SecretError error) {
  zor_core::MutexLock lock(mu_);
  next_remove_ = std::move(error);
}
void MemoryCredentialStore::fail_always(std::optional<SecretError> error) {
  zor_core::MutexLock lock(mu_);
  always_ = std::move(error);
}

void MemoryCredentialStore::lock(bool accept) {
  zor_core::MutexLock guard(mu_);
  locked_ = true;
  accept_ = accept;
}

std::map<std::string, std::string> MemoryCredentialStore::entries() const {
  zor_core::MutexLock lock(mu_);
  return {entries_.begin(), entries_.end()};
}

void MemoryCredentialStore::hold_prompts() {
  zor_core::MutexLock lock(mu_);
  held_ = true;
}

void MemoryCredentialStore::release_prompts() {
  {
    zor_core::MutexLock lock(mu_);
    held_ = false;
  }
  // Sent after the mutex is released, so the woken threads can take it at once.
  changed_.notify_all();
}

void MemoryCredentialStore::wait_for_held_prompt() const {
  zor_core::MutexLock lock(mu_);
  // Tests the count, so it returns at once if a prompt is already waiting; with none it blocks
  // without a time limit.
  changed_.wait(lock, [this]() REQUIRES(mu_) { return waiting_ > 0; });
}

size_t MemoryCredentialStore::reads() const {
  zor_core::MutexLock lock(mu_);
  return reads_;
}

size_t MemoryCredentialStore::prompts() const {
  zor_core::MutexLock lock(mu_);
  return prompts_;
}

}  // namespace tarn_agent::infra::secrets
