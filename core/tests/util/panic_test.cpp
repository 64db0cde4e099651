#include "util/panic.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "util/guarded.h"
#include "util/log.h"

namespace zor_core {
namespace panic_test {

TEST(PanicDeathTest, AbortsWithTheMessage) {
  EXPECT_DEATH(panic("broken invariant"), "panic: broken invariant");
}

// A sink that panics itself while the panic is logged (a poisoned lock in a sink) ends the
// process instead of recursing.
TEST(PanicDeathTest, PanicInsideALogSinkDoesNotRecurse) {
  struct PanickingSink : log::Sink {
    void consume(const log::Event&) override { panic("sink broken"); }
  };
  EXPECT_DEATH(
      {
        log::replace_pipeline_for_testing(std::make_shared<log::Pipeline>(log::Pipeline{
            log::Filter::parse_or_default("trace"), {std::make_shared<PanickingSink>()}}));
        panic("first");
      },
      "panic: sink broken");
}

TEST(PanicDeathTest, LockLeftByAnExceptionIsPoisonedForTheNextHolder) {
  std::mutex mu;
  std::atomic<bool> poisoned{false};
  try {
    std::lock_guard lock(mu);
    PoisonGuard guard(poisoned, "store lock");
    throw std::runtime_error("midway");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(poisoned.load());
  EXPECT_DEATH(
      {
        std::lock_guard lock(mu);
        PoisonGuard guard(poisoned, "store lock");
      },
      "store lock poisoned");
}

TEST(Panic, LockLeftNormallyStaysUsable) {
  std::atomic<bool> poisoned{false};
  { PoisonGuard guard(poisoned, "lock"); }
  EXPECT_FALSE(poisoned.load());
}

// Every way in to a poisoned value ends the process; the value itself is never handed out.
TEST(PanicDeathTest, AGuardedValueLeftByAnExceptionEndsEachNextTaker) {
  const auto poisoned = [] {
    auto value = std::make_shared<Guarded<int>>("turn state lock", 1);
    try {
      value->with([](int& v) -> int {
        v = 2;
        throw std::runtime_error("midway");
      });
    } catch (const std::runtime_error&) {
    }
    return value;
  };
  EXPECT_DEATH(poisoned()->copy(), "panic: turn state lock poisoned");
  EXPECT_DEATH(poisoned()->replace(3), "panic: turn state lock poisoned");
  EXPECT_DEATH(poisoned()->with([](int& v) { return v; }), "panic: turn state lock poisoned");

  Guarded<int> fine("lock", 1);
  fine.replace(fine.with([](int& v) { return v + 1; }));
  EXPECT_EQ(fine.copy(), 2);
}

}  // namespace panic_test
}  // namespace zor_core
