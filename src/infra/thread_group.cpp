/*
 * Runs bodies on threads that report their own end. Under mu_, spawn adds a list member, and the
 * thread flags that member once its body returns; spawn and stop_and_join move flagged threads out
 * with take_finished and join them after releasing mu_. stopping_ is read and set under the same
 * lock, so no thread can slip in after a stop.
 */
#include "infra/thread_group.h"

#include <system_error>
#include <utility>
#include <vector>

#include "util/mutex.h"
#include "util/panic.h"

namespace tarn_agent::infra {

ThreadGroup::~ThreadGroup() { stop_and_join(); }

void ThreadGroup::take_finished(std::vector<std::jthread>& done) {
  for (auto it = members_.begin(); it != members_.end();) {
    if (it->finished.under(mu_)) {
      done.push_back(std::move(it->thread));
      it = members_.erase(it);
    } else {
      ++it;
    }
  }
}

bool ThreadGroup::spawn(Body body) {
  std::vector<std::jthread> done;
  {
    zor_core::MutexLock lock(mu_);
    if (stopping_) return false;
    take_finished(done);
    // The thread keeps this list iterator, which stays valid while other members are erased.
    auto member = members_.emplace(members_.end());
    try {
      // The member is filled in under the lock the thread needs to say it finished.
      member->thread =
          std::jthread([this, member, body = std::move(body), stop = stop_.get_token()] {
            // An exception that escapes body ends the process through std::terminate.
            body(stop);
            zor_core::MutexLock finished_lock(mu_);
            member->finished.under(mu_) = true;
            finished_.notify_all();
          });
    } catch (const std::system_error& error) {
      members_.erase(member);
      zor_core::panic(std::string("a thread could not start: ") + error.what());
    }
  }
  done.clear();  // joins, outside the lock: each has already left its body
  return true;
}

bool ThreadGroup::stop_and_join(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::jthread> done;
  bool all = false;
  {
    zor_core::MutexLock lock(mu_);
    stopping_ = true;
    stop_.request_stop();
    auto all_finished = [this]() REQUIRES(mu_) {
      for (const Member& member : members_)
        if (!member.finished.under(mu_)) return false;
      return true;
    };
    // The largest time point means no deadline, so it takes the plain wait and no clock arithmetic
    // is done on it.
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      finished_.wait(lock, all_finished);
      all = true;
    } else {
      all = finished_.wait_until(lock, deadline, all_finished);
    }
    take_finished(done);
  }
  done.clear();
  return all;
}

std::size_t ThreadGroup::size() const {
  zor_core::MutexLock lock(mu_);
  return members_.size();
}

}  // namespace tarn_agent::infra
