#include "util/sync.h"

namespace zor_core::sync {

void CancelSlot::set(std::stop_source source) {
  std::lock_guard lock(mu_);
  current_ = std::move(source);
}

void CancelSlot::clear() {
  std::lock_guard lock(mu_);
  current_.reset();
}

bool CancelSlot::cancel() {
  std::lock_guard lock(mu_);
  if (!current_) return false;
  current_->request_stop();
  return true;
}

bool sleep_for(std::chrono::steady_clock::duration duration, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace zor_core::sync
