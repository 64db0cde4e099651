// Ending the process on a broken invariant: panic() logs the message at ERROR and aborts.
// PoisonGuard marks a lock poisoned when its holder leaves by an exception, so the next holder
// ends the process instead of working on half-changed state.
#pragma once

#include <atomic>
#include <exception>
#include <string_view>

namespace zor_core {

[[noreturn]] void panic(std::string_view message);

// Held next to a MutexLock for the same mutex:
//   MutexLock lock(mu_); PoisonGuard poison(poisoned_, "store lock");
class PoisonGuard {
 public:
  PoisonGuard(std::atomic<bool>& poisoned, std::string_view what)
      : poisoned_(poisoned), exceptions_(std::uncaught_exceptions()) {
    if (poisoned_.load()) panic_poisoned(what);
  }
  ~PoisonGuard() {
    if (std::uncaught_exceptions() > exceptions_) poisoned_.store(true);
  }
  PoisonGuard(const PoisonGuard&) = delete;
  PoisonGuard& operator=(const PoisonGuard&) = delete;

 private:
  [[noreturn]] static void panic_poisoned(std::string_view what);
  std::atomic<bool>& poisoned_;
  int exceptions_;
};

}  // namespace zor_core
