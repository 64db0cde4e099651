// The asynchronous runtime: worker threads that run detached tasks in the order they were
// spawned, every task at once: when no worker is idle, spawn starts another, so a task never
// waits for a free worker and long tasks (an install, a connection test) never hold up others.
// The pool keeps `idle_threads` workers waiting; workers beyond them end after a minute idle.
// Nobody waits for a task and nothing cancels it; a task that wants to end early reads the
// pool's stop token, which shut_down (or the destructor) stops.
//
// shut_down and the destructor drop tasks not yet started, stop the token and join the workers.
// Thread-safe; a task may spawn further tasks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>

#include "infra/thread_group.h"
#include "util/mutex.h"

namespace tarn_agent::infra {

class WorkerPool {
 public:
  using Task = std::function<void(std::stop_token)>;

  // idle_threads 0: the hardware threads (zor_core::sync::hardware_threads), at least 2.
  explicit WorkerPool(std::size_t idle_threads = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the task and makes sure a worker takes it now; false (the task dropped) once the
  // pool is shutting down.
  bool spawn(Task task);
  // Drops queued tasks, stops the token and joins the workers whose tasks end by the deadline;
  // true when all did.
  bool shut_down(std::chrono::steady_clock::time_point deadline);
  // Workers that exist now, busy or idle.
  std::size_t size() const;

 private:
  void run(std::stop_token stop);

  const std::size_t keep_;
  mutable zor_core::Mutex mu_;
  std::condition_variable_any ready_;
  std::deque<Task> queue_ GUARDED_BY(mu_);
  std::size_t threads_ GUARDED_BY(mu_) = 0;  // Started and not yet ended.
  std::size_t idle_ GUARDED_BY(mu_) = 0;     // Of those, waiting (or about to wait) for a task.
  bool closed_ GUARDED_BY(mu_) = false;
  ThreadGroup workers_;  // last: joined before the members above go
};

}  // namespace tarn_agent::infra
