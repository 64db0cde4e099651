// The asynchronous runtime: a fixed pool of worker threads that runs detached tasks in the order
// they were spawned, any number at once up to the pool's size. Asynchronous commands run here,
// one task per call. Nobody waits for a task and nothing cancels it; a task that wants to end
// early reads the pool's stop token, which is stopped when the pool goes away.
//
// Destroying the pool stops its token, lets running tasks finish, drops tasks not yet started
// and joins the threads. Thread-safe; a task may spawn further tasks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace tarn_agent::infra {

class WorkerPool {
 public:
  using Task = std::function<void(std::stop_token)>;

  // threads 0: the machine's hardware threads, at least 2.
  explicit WorkerPool(std::size_t threads = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the task; false (the task dropped) once the pool is shutting down.
  bool spawn(Task task);
  std::size_t size() const { return workers_.size(); }

 private:
  void run(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any ready_;
  std::deque<Task> queue_;  // Guarded by mu_.
  bool closed_ = false;     // Guarded by mu_.
  std::stop_source stop_;
  std::vector<std::jthread> workers_;
};

}  // namespace tarn_agent::infra
