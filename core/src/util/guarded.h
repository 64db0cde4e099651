// Guarded<T>: a value behind a mutex of its own, for the core and the application alike. The lock
// is held only for the call: copy() copies the value out, replace() swaps a new one in (the old
// one is dropped outside the lock), with(fn) runs fn on the value; never wait, call out or take
// a second lock inside fn. A holder that leaves by an exception poisons the lock, and the next
// taker ends the process through the policy: zor_core::panic by default (the application's
// policy is its fatal exit). The clang tree checks the rule it can see: every access holds the
// lock, and none is called while the same lock is held.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

#include "util/mutex.h"
#include "util/panic.h"
#include "util/thread_annotations.h"

namespace zor_core {

struct PanicWhenPoisoned {
  [[noreturn]] static void poisoned(std::string_view what) {
    panic(std::string(what) + " poisoned");
  }
};

template <typename T, typename WhenPoisoned = PanicWhenPoisoned>
class Guarded {
 public:
  explicit Guarded(std::string_view what = "lock", T value = T{})
      : what_(what), value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;
  // Only while the owner is being built, before another thread can reach it: no lock to take.
  Guarded(Guarded&& other) noexcept NO_THREAD_SAFETY_ANALYSIS : what_(other.what_),
                                                                value_(std::move(other.value_)) {}
  Guarded& operator=(Guarded&& other) noexcept NO_THREAD_SAFETY_ANALYSIS {
    what_ = other.what_;
    value_ = std::move(other.value_);
    return *this;
  }

  // Runs fn(T&) under the lock and returns what it returns.
  template <typename Fn>
  decltype(auto) with(Fn&& fn) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    Poison poison(*this);
    return std::forward<Fn>(fn)(value_);
  }

  T copy() const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    Poison poison(*this);
    return value_;
  }

  void replace(T value) EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      Poison poison(*this);
      std::swap(value_, value);
    }
    // The old value is dropped here, outside the lock.
  }

 private:
  // Checks on entry, marks on a leave by exception (PoisonGuard's rule, with the policy's end).
  class Poison {
   public:
    explicit Poison(const Guarded& owner)
        : poisoned_(owner.poisoned_), exceptions_(std::uncaught_exceptions()) {
      if (poisoned_.load()) WhenPoisoned::poisoned(owner.what_);
    }
    ~Poison() {
      if (std::uncaught_exceptions() > exceptions_) poisoned_.store(true);
    }
    Poison(const Poison&) = delete;
    Poison& operator=(const Poison&) = delete;

   private:
    std::atomic<bool>& poisoned_;
    int exceptions_;
  };

  std::string what_;
  mutable Mutex mu_;
  mutable std::atomic<bool> poisoned_{false};
  T value_ GUARDED_BY(mu_);
};

}  // namespace zor_core
