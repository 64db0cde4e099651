#include "infra/worker_pool.h"

#include <algorithm>
#include <utility>

#include "util/mutex.h"
#include "util/sync.h"

namespace tarn_agent::infra {

namespace {
constexpr std::chrono::seconds kIdleLimit{60};
}  // namespace

WorkerPool::WorkerPool(std::size_t idle_threads)
    : keep_(idle_threads != 0 ? idle_threads
                              : std::max<std::size_t>(2, zor_core::sync::hardware_threads())) {}

WorkerPool::~WorkerPool() { shut_down(std::chrono::steady_clock::time_point::max()); }

bool WorkerPool::spawn(Task task) {
  {
    zor_core::MutexLock lock(mu_);
    if (closed_) return false;
    queue_.push_back(std::move(task));
    // Idle workers not yet claimed by a queued task; the new one counts as idle from here.
    if (idle_ >= queue_.size()) {
      ready_.notify_one();
      return true;
    }
    ++threads_;
    ++idle_;
  }
  if (!workers_.spawn([this](std::stop_token stop) { run(stop); })) {
    zor_core::MutexLock lock(mu_);
    --threads_;
    --idle_;
  }
  return true;
}

bool WorkerPool::shut_down(std::chrono::steady_clock::time_point deadline) {
  std::deque<Task> dropped;
  {
    zor_core::MutexLock lock(mu_);
    closed_ = true;
    dropped.swap(queue_);
  }
  dropped.clear();  // outside the lock: a task's captures may do anything when destroyed
  return workers_.stop_and_join(deadline);
}

std::size_t WorkerPool::size() const {
  zor_core::MutexLock lock(mu_);
  return threads_;
}

void WorkerPool::run(std::stop_token stop) {
  zor_core::MutexLock lock(mu_);
  for (;;) {
    const bool got =
        ready_.wait_for(lock, stop, kIdleLimit, [this]() REQUIRES(mu_) { return !queue_.empty(); });
    if (!got && (stop.stop_requested() || threads_ > keep_)) {
      --idle_;
      --threads_;
      return;
    }
    if (!got) continue;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    --idle_;
    lock.unlock();
    task(stop);
    task = nullptr;  // its captures go before the worker counts as idle again
    lock.lock();
    ++idle_;
  }
}

}  // namespace tarn_agent::infra
