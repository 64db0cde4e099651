// ULID identifiers: 26 characters of Crockford base 32, 48 bits of milliseconds then 80 random
// bits. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "util/time.h"

namespace zor_core {

std::string new_ulid(const time::Clock& clock = time::system_clock());
std::string ulid_from_parts(uint64_t unix_millis, const std::array<uint8_t, 10>& random);

}  // namespace zor_core
