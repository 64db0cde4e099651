#include "util/panic.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>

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

}  // namespace panic_test
}  // namespace zor_core
