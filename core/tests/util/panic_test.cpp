#include "util/panic.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

namespace zor_core {
namespace {

TEST(PanicDeathTest, AbortsWithTheMessage) {
  EXPECT_DEATH(panic("broken invariant"), "panic: broken invariant");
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

}  // namespace
}  // namespace zor_core
