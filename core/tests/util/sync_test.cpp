/*
 * Exercises bounded, unbounded and one-shot channels, linked stops, a cancel slot and a stoppable
 * sleep, partly on one thread and partly across several. Tests that end a wait by a stop or a
 * freed place share one pattern: the worker marks a Started just before it blocks, the main thread
 * waits until the kernel reports it asleep, then acts and joins. Waits of an hour stand where the
 * call must end early for another reason, so a regression shows as a hang. Senders and receivers
 * are dropped by moving them into a short-lived variable, which destroys them at a known point.
 */
#include "util/sync.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <latch>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace zor_core::sync {
namespace sync_test {

using namespace std::chrono_literals;

// A worker marks itself just before its blocking call; the test then waits until the worker
// sleeps in the kernel, so that what it does next is shown to end a wait already under way
// rather than one not yet begun.
class Started {
 public:
  // The thread id is stored before the latch opens, so whoever gets past the latch reads the id of
  // this thread and not the initial 0. The latch starts at 1, so one object serves a single mark.
  void mark() {
    tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
    latch_.count_down();
  }
  // Polls the state field of the worker's stat file. In text such as 41 (name) S 7 the last
  // closing bracket is found, and the character two further on is the state; searching from the
  // end matters because the name may hold brackets itself. It returns only on S, an interruptible
  // sleep, so the marked thread must go on to block.
  void wait_until_blocked() {
    latch_.wait();
    const std::string path = "/proc/self/task/" + std::to_string(tid_.load()) + "/stat";
    while (true) {
      std::ifstream stat(path);
      const std::string text{std::istreambuf_iterator<char>(stat), {}};
      const size_t name_end = text.rfind(')');  // the state follows the parenthesised name
      if (name_end != std::string::npos && name_end + 2 < text.size() &&
          text[name_end + 2] == 'S') {
        return;
      }
      std::this_thread::yield();
    }
  }

 private:
  std::latch latch_{1};
  std::atomic<pid_t> tid_{0};
};

TEST(BoundedChannel, RefusesWhenFullAndKeepsOrder) {
  auto [tx, rx] = bounded<int>(2);
  ASSERT_TRUE(tx.try_send(1).has_value());
  ASSERT_TRUE(tx.try_send(2).has_value());
  auto full = tx.try_send(3);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(), SendError::kFull);
  EXPECT_EQ(rx.pop(), 1);
  ASSERT_TRUE(tx.try_send(3).has_value());
  EXPECT_EQ(rx.pop(), 2);
  EXPECT_EQ(rx.pop(), 3);
  EXPECT_EQ(rx.try_pop(), std::nullopt);
}

// A permit takes up capacity though nothing is queued: with one place, both a send and a second
// reservation report kFull until the permit is destroyed.
TEST(BoundedChannel, ReservedPlaceIsHeldUntilFilledOrGivenBack) {
  auto [tx, rx] = bounded<std::string>(1);
  auto permit = tx.try_reserve();
  ASSERT_TRUE(permit.has_value());
  EXPECT_EQ(tx.try_send("x").error(), SendError::kFull);
  EXPECT_EQ(tx.try_reserve().error(), SendError::kFull);
  { auto unused = std::move(*permit); }  // given back unused
  auto again = tx.try_reserve();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(std::move(*again).send("reserved"));
  EXPECT_EQ(rx.pop(), "reserved");
}

TEST(BoundedChannel, ClosesWhenTheLastSenderAndPermitAreGone) {
  // Not a structured binding: the lambdas below capture tx and rx.
  auto channel = bounded<int>(4);
  auto& tx = channel.first;
  auto& rx = channel.second;
  // Both senders are gone when this returns: tx ends in the inner block and copy at the end of the
  // lambda. Only the permit gets out, so it alone keeps the channel open.
  auto permit = [&] {
    Sender<int> copy = tx;
    EXPECT_TRUE(copy.try_send(1).has_value());
    auto p = copy.try_reserve();
    { auto gone = std::move(tx); }
    return std::move(*p);
  }();
  EXPECT_EQ(rx.pop(), 1);
  // Every sender is gone but a place is still reserved: not closed yet.
  EXPECT_EQ(rx.pop_for(1ms).error(), WaitError::kTimeout);
  EXPECT_TRUE(std::move(permit).send(2));
  EXPECT_EQ(rx.pop(), 2);
  EXPECT_EQ(rx.pop(), std::nullopt);
  EXPECT_EQ(rx.pop_for(1h).error(), WaitError::kClosed);
}

TEST(BoundedChannel, SendersSeeTheReceiverGone) {
  auto [tx, rx] = bounded<int>(2);
  auto permit = tx.try_reserve();
  ASSERT_TRUE(permit.has_value());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.try_send(1).error(), SendError::kClosed);
  EXPECT_EQ(tx.send(1).error(), SendError::kClosed);
  EXPECT_EQ(tx.try_reserve().error(), SendError::kClosed);
  EXPECT_FALSE(std::move(*permit).send(1));
}

TEST(BoundedChannel, ClosedReceiverStillDrainsWhatWasQueued) {
  auto [tx, rx] = bounded<int>(2);
  ASSERT_TRUE(tx.try_send(7).has_value());
  rx.close();
  EXPECT_EQ(tx.try_send(8).error(), SendError::kClosed);
  EXPECT_EQ(rx.pop(), 7);
  EXPECT_EQ(rx.pop(), std::nullopt);
}

TEST(BoundedChannel, WaitingSendProceedsWhenAPlaceFrees) {
  auto [tx, rx] = bounded<int>(1);
  ASSERT_TRUE(tx.try_send(1).has_value());
  Started started;
  std::jthread producer([&, tx = tx]() mutable {
    started.mark();
    EXPECT_TRUE(tx.send(2).has_value());
  });
  started.wait_until_blocked();
  EXPECT_EQ(rx.pop(), 1);
  EXPECT_EQ(rx.pop(), 2);
  producer.join();
}

TEST(BoundedChannel, StoppedSendLeavesTheValueWithTheCaller) {
  // Not a structured binding: the lambdas below capture tx and rx.
  auto channel = bounded<std::unique_ptr<int>>(1);
  auto& tx = channel.first;
  auto& rx = channel.second;
  ASSERT_TRUE(tx.try_send(std::make_unique<int>(1)).has_value());
  std::stop_source stop;
  Started started;
  std::jthread producer([&] {
    auto value = std::make_unique<int>(2);
    started.mark();
    // std::move only offers the value here. A stopped send must not have moved from it, which the
    // next two checks prove by finding the pointer still set and holding 2.
    EXPECT_EQ(tx.send(std::move(value), stop.get_token()).error(), SendError::kStopped);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 2);
  });
  started.wait_until_blocked();
  stop.request_stop();
  producer.join();
  EXPECT_EQ(rx.size(), 1u);
}

TEST(BoundedChannel, StopEndsAWaitingPop) {
  // Not a structured binding: the lambdas below capture tx and rx.
  auto channel = bounded<int>(1);
  auto& tx = channel.first;
  auto& rx = channel.second;
  std::stop_source stop;
  Started started;
  std::jthread consumer([&] {
    started.mark();
    EXPECT_EQ(rx.pop(stop.get_token()), std::nullopt);
    // The token is already stopped by now, so this second wait must end at once and not run for an
    // hour.
    EXPECT_EQ(rx.pop_for(1h, stop.get_token()).error(), WaitError::kStopped);
  });
  started.wait_until_blocked();
  stop.request_stop();
  consumer.join();
  // The channel itself is untouched by the stop.
  ASSERT_TRUE(tx.try_send(5).has_value());
  EXPECT_EQ(rx.pop(), 5);
}

TEST(BoundedChannel, PopWakesWhenTheLastSenderGoesOnAnotherThread) {
  auto [tx, rx] = bounded<int>(1);
  std::jthread dropper([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
  EXPECT_EQ(rx.pop(), std::nullopt);
}

TEST(BoundedChannel, ManyProducersDeliverEverythingOnce) {
  constexpr int kProducers = 4;
  constexpr int kEach = 1000;
  auto [tx, rx] = bounded<int>(8);
  std::vector<std::jthread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // p is captured by value because the loop changes it. Each thread holds its own sender copy,
    // so the channel closes only after the last producer ends and the tx left outside is dropped.
    producers.emplace_back([p, tx = tx]() mutable {
      for (int i = 0; i < kEach; ++i) {
        // Half through reserved places, falling back to a waiting send when full.
        auto permit = i % 2 ? tx.try_reserve() : Result<Permit<int>, SendError>(SendError::kFull);
        if (permit) {
          ASSERT_TRUE(std::move(*permit).send(p * kEach + i));
        } else {
          ASSERT_TRUE(tx.send(p * kEach + i).has_value());
        }
      }
    });
  }
  { auto gone = std::move(tx); }
  // Every value p * 1000 + i is a distinct index from 0 to 3999, such as 2005 for producer 2 and i
  // 5. A lost value leaves a 0 and a repeated one a 2, and either lowers the count of ones.
  std::vector<int> seen(kProducers * kEach, 0);
  while (auto v = rx.pop()) ++seen[static_cast<size_t>(*v)];
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kProducers * kEach);
}

TEST(UnboundedChannel, SendsNeverWaitAndKeepOrder) {
  auto [tx, rx] = unbounded<int>();
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(tx.try_send(i).has_value());
  { auto gone = std::move(tx); }
  int expected = 0;
  while (auto v = rx.pop()) EXPECT_EQ(*v, expected++);
  EXPECT_EQ(expected, 10000);
}

TEST(Oneshot, DeliversOneValueAcrossThreads) {
  auto [tx, rx] = oneshot<std::string>();
  std::jthread sender([tx = std::move(tx)]() mutable { EXPECT_TRUE(std::move(tx).send("yes")); });
  auto got = rx.wait();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "yes");
  EXPECT_EQ(rx.wait().error(), WaitError::kClosed);
}

TEST(Oneshot, SenderGoneWithoutValueClosesIt) {
  auto [tx, rx] = oneshot<int>();
  std::jthread dropper([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
  EXPECT_EQ(rx.wait().error(), WaitError::kClosed);
}

// Neither a timed-out wait nor a stopped one uses up the channel: the later send still reaches the
// same receiver.
TEST(Oneshot, WaitsEndByStopOrTimeoutAndTheValueStillArrives) {
  // Not a structured binding: the lambdas below capture tx and rx.
  auto channel = oneshot<int>();
  auto& tx = channel.first;
  auto& rx = channel.second;
  EXPECT_EQ(rx.wait_for(1ms).error(), WaitError::kTimeout);
  std::stop_source stop;
  Started started;
  std::jthread waiter([&] {
    started.mark();
    EXPECT_EQ(rx.wait(stop.get_token()).error(), WaitError::kStopped);
  });
  started.wait_until_blocked();
  stop.request_stop();
  waiter.join();
  EXPECT_TRUE(std::move(tx).send(3));
  EXPECT_EQ(rx.wait_for(1h).value(), 3);
}

TEST(Oneshot, SendToAGoneReceiverReportsIt) {
  auto [tx, rx] = oneshot<int>();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(std::move(tx).send(1));
}

TEST(Cancellation, LinkedStopFollowsItsParentOnly) {
  std::stop_source parent;
  LinkedStop child(parent.get_token());
  LinkedStop sibling(parent.get_token());
  child.request_stop();
  EXPECT_TRUE(child.token().stop_requested());
  EXPECT_FALSE(parent.stop_requested());
  EXPECT_FALSE(sibling.stop_requested());
  parent.request_stop();
  EXPECT_TRUE(sibling.token().stop_requested());
  // Linking to a parent that has already stopped gives a stopped child at once.
  LinkedStop late(parent.get_token());
  EXPECT_TRUE(late.stop_requested());
}

TEST(Cancellation, CancelSlotStopsTheCurrentRun) {
  CancelSlot slot;
  EXPECT_FALSE(slot.cancel());
  std::stop_source run;
  // Cancelling through the slot must show on run itself; copies of a stop_source share one stop
  // state. cancel gives false while the slot holds no run, both before set and after clear.
  slot.set(run);
  EXPECT_TRUE(slot.cancel());
  EXPECT_TRUE(run.stop_requested());
  slot.clear();
  EXPECT_FALSE(slot.cancel());
}

TEST(Cancellation, SleepEndsWhenStopped) {
  std::stop_source stop;
  Started started;
  std::jthread sleeper([&] {
    started.mark();
    // false means the sleep was cut short and true that the time ran out; the default token used
    // below can never be stopped.
    EXPECT_FALSE(sleep_for(1h, stop.get_token()));
  });
  started.wait_until_blocked();
  stop.request_stop();
  sleeper.join();
  EXPECT_TRUE(sleep_for(0ms, std::stop_token()));
}

}  // namespace sync_test
}  // namespace zor_core::sync
