// Mutex: a std::mutex the thread-safety analysis knows as a lock (util/thread_annotations.h), and
// MutexLock, the scoped holder of one, and run_unlocked, which lets a held one go for a call;
// UnderLock<T>, a field of a record that another object's Mutex guards; TimedMutex, one whose taker
// may give up at a deadline, held by an AdoptedLock once taken; SharedMutex, a std::shared_mutex,
// held by a ReaderLock (shared) or a WriterLock. MutexLock is also what a
// std::condition_variable_any waits with: the wait unlocks and relocks it, and the lock is held
// again when the wait returns. A predicate passed to a wait runs with the lock held but is a
// function of its own to the analysis, so it says so: [&]() REQUIRES(mu_) { return ready_; }.
#pragma once

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <utility>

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

// Runs fn with the caller's Mutex let go, and takes it again before returning (also when fn
// throws):  run_unlocked(mu_, [&] { start_helpers(); });
template <typename Fn>
void run_unlocked(Mutex& mu, Fn&& fn) REQUIRES(mu) {
  mu.unlock();
  try {
    std::forward<Fn>(fn)();
  } catch (...) {
    mu.lock();
    throw;
  }
  mu.lock();
}

// A field of a record that a lock outside the record guards (a node of a walk, a member of a
// thread group): each use names that lock, and the analysis checks that it is held there.
//   node.state.under(mu_) = State::kDone;
template <typename T>
class UnderLock {
 public:
  UnderLock() = default;
  explicit UnderLock(T value) : value_(std::move(value)) {}

  T& under(const Mutex& mu) REQUIRES(mu) { return value_; }
  const T& under(const Mutex& mu) const REQUIRES(mu) { return value_; }

 private:
  T value_{};
};

class CAPABILITY("mutex") TimedMutex {
 public:
  TimedMutex() = default;
  TimedMutex(const TimedMutex&) = delete;
  TimedMutex& operator=(const TimedMutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  template <typename Clock, typename Duration>
  bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) TRY_ACQUIRE(true) {
    return mu_.try_lock_until(deadline);
  }

 private:
  std::timed_mutex mu_;
};

// Holds a TimedMutex the caller has taken (try_lock_until) until it goes:
//   if (!mu_.try_lock_until(deadline)) return timed_out;
//   AdoptedLock lock(mu_);
class SCOPED_CAPABILITY AdoptedLock {
 public:
  explicit AdoptedLock(TimedMutex& mu) REQUIRES(mu) : mu_(mu) {}
  ~AdoptedLock() RELEASE() { mu_.unlock(); }
  AdoptedLock(const AdoptedLock&) = delete;
  AdoptedLock& operator=(const AdoptedLock&) = delete;

 private:
  TimedMutex& mu_;
};

class CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReaderLock() RELEASE() { mu_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~WriterLock() RELEASE() { mu_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mu_;
};

}  // namespace zor_core
