/*
 * Keeps the current stop source behind a mutex, so that setting, clearing and cancelling it never
 * overlap, and the thread count in an atomic where zero means no override.
 */
#include "util/sync.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "util/mutex.h"

namespace zor_core::sync {

void CancelSlot::set(std::stop_source source) {
  zor_core::MutexLock lock(mu_);
  current_ = std::move(source);
}

void CancelSlot::clear() {
  zor_core::MutexLock lock(mu_);
  current_.reset();
}

bool CancelSlot::cancel() {
  zor_core::MutexLock lock(mu_);
  if (!current_) return false;
  // Stop callbacks run here with mu_ held, so they must not call back into this slot.
  current_->request_stop();
  return true;
}

bool sleep_for(std::chrono::steady_clock::duration duration, std::stop_token stop) {
  zor_core::Mutex mu;
  std::condition_variable_any wake;
  zor_core::MutexLock lock(mu);
  // The predicate is never true, so a spurious wake resumes the wait.
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

namespace {
std::atomic<unsigned> hardware_threads_set{0};
}  // namespace

unsigned hardware_threads() {
  const unsigned set = hardware_threads_set.load(std::memory_order_relaxed);
  if (set != 0) return set;
  return std::max(1u, std::thread::hardware_concurrency());
}

void set_hardware_threads(unsigned threads) {
  hardware_threads_set.store(threads, std::memory_order_relaxed);
}

}  // namespace zor_core::sync
