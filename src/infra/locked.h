// The application's locks. Locked<T> is the core's Guarded<T> (util/guarded.h) with the
// application's end for a poisoned lock: the next taker exits through fatal (code 101) instead of
// working on half-changed state. TryLock is a lock with no data, taken without waiting.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "infra/fatal.h"
#include "util/guarded.h"
#include "util/mutex.h"

namespace tarn_agent::infra {

struct FatalWhenPoisoned {
  [[noreturn]] static void poisoned(std::string_view what) {
    fatal(std::string(what) + " poisoned");
  }
};

template <typename T>
using Locked = zor_core::Guarded<T, FatalWhenPoisoned>;

// A lock with no data, taken without waiting: one holder at a time, the others refused.
class TryLock {
 public:
  // While held, the lock is taken; releasing the holder frees it.
  class Held {
   public:
    explicit Held(std::unique_lock<zor_core::Mutex> lock) : lock_(std::move(lock)) {}

   private:
    // A holder moves out of the function that took it, which the analysis cannot follow; the
    // lock guards no data.
    std::unique_lock<zor_core::Mutex> lock_;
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
  zor_core::Mutex mu_;
};

}  // namespace tarn_agent::infra
