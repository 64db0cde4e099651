#include "infra/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>

namespace tarn_agent::infra {
namespace {

TEST(WorkerPool, TasksRunAtOnceUpToThePoolSize) {
  WorkerPool pool(3);
  std::latch all_running(3);
  std::latch done(3);
  for (int i = 0; i < 3; ++i) {
    pool.spawn([&](std::stop_token) {
      all_running.arrive_and_wait();  // only returns when three tasks run side by side
      done.count_down();
    });
  }
  done.wait();
}

TEST(WorkerPool, GoingAwayDropsQueuedTasksAndStopsRunningOnes) {
  std::atomic<int> ran{0};
  auto dropped = std::make_shared<int>(0);
  std::weak_ptr<int> watch = dropped;
  std::latch started(1);
  {
    WorkerPool pool(1);
    pool.spawn([&](std::stop_token stop) {
      started.count_down();
      // Waits for the pool's stop, which only its destruction gives.
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      cv.wait(lock, stop, [] { return false; });
      ++ran;
    });
    pool.spawn([&ran, dropped = std::move(dropped)](std::stop_token) { ++ran; });
    started.wait();
  }
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(watch.expired());  // the queued task was destroyed, never run
}

}  // namespace
}  // namespace tarn_agent::infra
