/*
 * Checks identifiers made of a 48-bit millisecond time and 80 random bits, first from given parts
 * and then from a fixed clock.
 */
#include "util/ulid.h"

#include <gtest/gtest.h>

#include <set>

namespace zor_core {
namespace ulid_test {

TEST(Ulid, EncodesMillisecondsThenRandomBitsInCrockfordBase32) {
  std::array<uint8_t, 10> zeros{};
  std::array<uint8_t, 10> ones;
  ones.fill(0xFF);
  EXPECT_EQ(ulid_from_parts(0, zeros), "00000000000000000000000000");
  // 26 characters hold 130 bits for a value of 128, so the first character has two spare bits and
  // cannot pass 7.
  EXPECT_EQ(ulid_from_parts((uint64_t{1} << 48) - 1, ones), "7ZZZZZZZZZZZZZZZZZZZZZZZZZ");
  EXPECT_EQ(ulid_from_parts(1469918176385, zeros), "01ARYZ6S410000000000000000");
  EXPECT_EQ(ulid_from_parts(0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), "00000000000000000000000001");
  // 0x80 makes the first five random bits 10000, which is 16 and so G, at character 11.
  EXPECT_EQ(ulid_from_parts(0, {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "0000000000G000000000000000");
}

class FixedClock : public time::Clock {
 public:
  explicit FixedClock(int64_t millis) : millis_(millis) {}
  time::TimePoint now() const override {
    // The extra 999 ns lie below a millisecond and must not alter the time characters.
    return time::TimePoint(std::chrono::milliseconds(millis_) + std::chrono::nanoseconds(999));
  }
  std::chrono::steady_clock::time_point steady_now() const override { return {}; }

 private:
  int64_t millis_;
};

TEST(Ulid, NewIdsCarryTheClockAndDiffer) {
  FixedClock clock(1469918176385);
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = new_ulid(clock);
    ASSERT_EQ(id.size(), 26u);
    EXPECT_EQ(id.substr(0, 10), "01ARYZ6S41");
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
  // An id one millisecond later sorts higher whatever the random bits are, because the time comes
  // first.
  EXPECT_LT(new_ulid(clock), new_ulid(FixedClock(1469918176386)));
}

}  // namespace ulid_test
}  // namespace zor_core
