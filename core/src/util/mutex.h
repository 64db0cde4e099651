// Mutex: a std::mutex the thread-safety analysis knows as a lock (util/thread_annotations.h), and
// MutexLock, the scoped holder of one. MutexLock is also what a std::condition_variable_any
// waits with: the wait unlocks and relocks it, and the lock is held again when the wait returns.
// A predicate passed to a wait runs with the lock held but is a function of its own to the
// analysis, so it says so: [&]() REQUIRES(mu_) { return ready_; }.
#pragma once

#include <mutex>

#include "util/thread_annotations.h"

namespace zor_core {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

  // For code reached only with the lock held, where the analysis cannot see it taken.
  void assert_held() const ASSERT_CAPABILITY(this) {}

 private:
  std::mutex mu_;
};

// Holds the mutex from construction to destruction; unlock() and lock() release and take it
// again in between (a condition variable's wait does both).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ACQUIRE() {
    mu_.lock();
    held_ = true;
  }
  void unlock() RELEASE() {
    held_ = false;
    mu_.unlock();
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

}  // namespace zor_core
