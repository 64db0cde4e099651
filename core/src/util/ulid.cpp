#include "util/ulid.h"

#include <random>

namespace zor_core {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

std::array<uint8_t, 10> random_bytes() {
  // One source per thread, so no lock is needed; random_device reads the kernel's generator.
  thread_local std::random_device device;
  std::array<uint8_t, 10> out{};
  for (size_t i = 0; i < out.size(); i += 2) {
    const unsigned word = device();
    out[i] = static_cast<uint8_t>(word);
    out[i + 1] = static_cast<uint8_t>(word >> 8);
  }
  return out;
}

}  // namespace

std::string ulid_from_parts(uint64_t unix_millis, const std::array<uint8_t, 10>& random) {
  // 128 bits, big-endian: 48 of milliseconds, then 80 random. Written as 26 groups of 5 bits
  // from the top, with two zero bits in front so the first character carries only 3.
  std::array<uint8_t, 16> bytes{};
  for (int i = 0; i < 6; ++i)
    bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(unix_millis >> (40 - 8 * i));
  for (size_t i = 0; i < random.size(); ++i) bytes[6 + i] = random[i];
  auto bit = [&](int k) -> unsigned {  // k counts from the two leading zero bits
    k -= 2;
    if (k < 0) return 0;
    return (bytes[static_cast<size_t>(k / 8)] >> (7 - k % 8)) & 1U;
  };
  std::string out(26, '0');
  for (int i = 0; i < 26; ++i) {
    unsigned group = 0;
    for (int b = 0; b < 5; ++b) group = (group << 1) | bit(i * 5 + b);
    out[static_cast<size_t>(i)] = kAlphabet[group];
  }
  return out;
}

std::string new_ulid(const time::Clock& clock) {
  const auto millis =
      std::chrono::floor<std::chrono::milliseconds>(clock.now()).time_since_epoch().count();
  return ulid_from_parts(static_cast<uint64_t>(millis < 0 ? 0 : millis), random_bytes());
}

}  // namespace zor_core
