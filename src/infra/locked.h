// A value behind a lock of its own that is marked poisoned when a holder leaves by an
// exception; the next taker of a poisoned lock ends the process (fatal, exit 101) instead of
// working on half-changed state. The lock is held only for the function handed to with(), so
// never await, build a client or take a second lock inside it.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "infra/fatal.h"
#include "util/panic.h"

namespace tarn_agent::infra {

template <typename T>
class Locked {
 public:
  explicit Locked(std::string_view what, T value = T{}) : what_(what), value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Runs fn(T&) under the lock and returns what it returns.
  template <typename Fn>
  decltype(auto) with(Fn&& fn) {
    std::lock_guard lock(mu_);
    if (poisoned_.load()) fatal(what_ + " poisoned");
    zor_core::PoisonGuard poison(poisoned_, what_);
    return std::forward<Fn>(fn)(value_);
  }

  T copy() {
    return with([](T& value) { return value; });
  }
  void replace(T value) {
    with([&](T& current) { current = std::move(value); });
  }

 private:
  const std::string what_;
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
  T value_;  // Guarded by mu_.
};

// A lock with no data, taken without waiting: one holder at a time, the others refused.
class TryLock {
 public:
  // While held, the lock is taken; releasing the holder frees it.
  class Held {
   public:
    explicit Held(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}

   private:
    std::unique_lock<std::mutex> lock_;
  };

  TryLock() = default;
  TryLock(const TryLock&) = delete;
  TryLock& operator=(const TryLock&) = delete;

  // Fails (nothing held) when another holder has it.
  std::optional<Held> try_take() {
    std::unique_lock lock(mu_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Held(std::move(lock));
  }

 private:
  std::mutex mu_;
};

}  // namespace tarn_agent::infra
