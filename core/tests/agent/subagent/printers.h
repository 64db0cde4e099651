// gtest printers for the records these tests compare.
#pragma once

#include <ostream>

#include "agent/host_traits.h"

namespace zor_core::agent {

inline void PrintTo(const ToolCallResult& result, std::ostream* os) {
  *os << "{output: \"" << result.output
      << "\", failure: " << (result.failure ? "\"" + *result.failure + "\"" : "none") << "}";
}

}  // namespace zor_core::agent
