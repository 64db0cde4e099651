/*
 * Tests the worker pool and the thread group with real threads. Latches hold tasks at known
 * points, so the checks rest on what is certain to be running rather than on sleeps. Tasks receive
 * a stop token, and most of the blocking ones end through wait_for_stop, so a stop request that
 * never arrived would show up as a hang or a false return.
 */
#include "infra/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>

#include "infra/thread_group.h"

namespace tarn_agent::infra {
namespace worker_pool_test {

// Blocks until the token is stopped.
void wait_for_stop(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate is always false and nothing notifies the variable, so only a stop request ends
  // the wait. A token already stopped returns at once.
  cv.wait(lock, stop, [] { return false; });
}

TEST(WorkerPool, TasksRunAtOnceBeyondThePoolSize) {
  // Two kept workers and six tasks that each wait for all the others: only a pool that starts
  // workers on demand gets them all running.
  WorkerPool pool(2);
  constexpr int kTasks = 6;
  std::latch all_running(kTasks);
  std::latch done(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    pool.spawn([&](std::stop_token) {
      // No task passes here until all six have arrived. A pool fixed at two workers would hang at
      // done.wait() below.
      all_running.arrive_and_wait();
      done.count_down();
    });
  }
  done.wait();
  EXPECT_GE(pool.size(), static_cast<std::size_t>(kTasks));
}

TEST(WorkerPool, LoopsThatNeverReturnDoNotHoldUpLaterTasks) {
  WorkerPool pool(2);
  std::latch loops_running(2);
  for (int i = 0; i < 2; ++i) {
    pool.spawn([&](std::stop_token stop) {
      loops_running.count_down();
      wait_for_stop(stop);
    });
  }
  loops_running.wait();
  std::latch ran(1);
  pool.spawn([&](std::stop_token) { ran.count_down(); });
  ran.wait();
}

TEST(WorkerPool, ShutDownDropsQueuedTasksAndStopsRunningOnes) {
  std::atomic<int> stopped{0};
  WorkerPool pool(1);
  std::latch started(1);
  pool.spawn([&](std::stop_token stop) {
    started.count_down();
    wait_for_stop(stop);
    ++stopped;
  });
  // Makes sure the task is already running, not still queued, when the pool shuts down.
  started.wait();
  EXPECT_TRUE(pool.shut_down(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  // The count is read after shut_down returned true, so the task must have left its wait by then.
  EXPECT_EQ(stopped.load(), 1);
  EXPECT_FALSE(pool.spawn([](std::stop_token) {}));
}

TEST(ThreadGroup, StopAndJoinEndsEveryThreadAndRefusesNewOnes) {
  ThreadGroup group;
  std::atomic<int> ended{0};
  std::latch started(3);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(group.spawn([&](std::stop_token stop) {
      started.count_down();
      wait_for_stop(stop);
      ++ended;
    }));
  }
  started.wait();
  EXPECT_TRUE(group.stop_and_join(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  EXPECT_EQ(ended.load(), 3);
  EXPECT_EQ(group.size(), 0u);
  EXPECT_FALSE(group.spawn([](std::stop_token) {}));
}

TEST(ThreadGroup, StopAndJoinGivesUpAtTheDeadlineOnAThreadThatDoesNotStop) {
  // Held by pointer so that the test picks the moment of destruction: the latch has to be released
  // first, or the joining destructor would wait forever.
  auto group = std::make_unique<ThreadGroup>();
  std::latch release(1);
  std::latch started(1);
  group->spawn([&](std::stop_token) {
    started.count_down();
    release.wait();  // ignores the stop token
  });
  started.wait();
  EXPECT_FALSE(
      group->stop_and_join(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  // The thread that outlived the 50 ms is still counted, as it was not joined.
  EXPECT_EQ(group->size(), 1u);
  release.count_down();
  group.reset();  // the destructor joins it
}

TEST(ThreadGroup, FinishedThreadsAreJoinedWhenTheNextStarts) {
  ThreadGroup group;
  for (int i = 0; i < 20; ++i) {
    std::latch done(1);
    group.spawn([&](std::stop_token) { done.count_down(); });
    done.wait();
  }
  // A thread counts down just before it ends, so a few may still be unfinished at the next spawn.
  // The bound of 10 leaves room for that, while 20 unjoined threads would fail it.
  EXPECT_LT(group.size(), 10u);
}

}  // namespace worker_pool_test
}  // namespace tarn_agent::infra
