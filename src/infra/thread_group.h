// Threads owned by the object that starts them. Each runs on a std::jthread with the group's
// stop token; finished threads are joined (reaped) when the next one starts, and the owner ends
// them all with stop_and_join: stop requested, then joined, within a deadline. Nothing started
// here is ever detached. Thread-safe; a thread of the group may start another one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "util/mutex.h"

namespace tarn_agent::infra {

class ThreadGroup {
 public:
  using Body = std::function<void(std::stop_token)>;

  ThreadGroup() = default;
  // Stops and joins what still runs, waiting as long as that takes.
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Starts body on a new thread; false (body not run) once the group is stopping. A thread that
  // cannot be started ends the process, as a failed allocation would.
  bool spawn(Body body);

  // Requests stop on every thread, then joins those that end before the deadline; true when all
  // did. Threads still running are joined by a later call or by the destructor. No thread starts
  // after the first call.
  bool stop_and_join(std::chrono::steady_clock::time_point deadline);
  bool stop_and_join() { return stop_and_join(std::chrono::steady_clock::time_point::max()); }

  // Threads started and not yet joined.
  std::size_t size() const;

 private:
  struct Member {
    std::jthread thread;
    zor_core::UnderLock<bool> finished;  // the group's mu_
  };
  // Moves the threads that have left their bodies into `done` (joined by the caller, outside
  // the lock).
  void take_finished(std::vector<std::jthread>& done) REQUIRES(mu_);

  mutable zor_core::Mutex mu_;
  std::condition_variable_any finished_;
  std::list<Member> members_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  std::stop_source stop_;
};

}  // namespace tarn_agent::infra
