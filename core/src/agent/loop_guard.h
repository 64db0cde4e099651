// The loop guard of one turn: counts tool calls by (tool name, canonical arguments) and the
// failed calls in a row, and writes the notices the model sees. The third and fourth identical
// call of a turn carry a repeat warning, the fifth stops the turn's tool use; every failure after
// four failures in a row carries a failure warning. The guard only counts and writes texts; the
// tool round decides where verdicts apply and keeps `consecutive_failures` up to date.
//
// One guard per turn (a sub-agent's turn has its own), used by the turn's thread only.
// Thread-compatible; never fails.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "llm/types.h"

namespace zor_core::agent {

struct GuardVerdict {
  enum class Kind { kOk, kWarn, kStop };
  Kind kind = Kind::kOk;
  uint32_t count = 0;  // the call's count after it was recorded (kWarn, kStop)
  bool operator==(const GuardVerdict&) const = default;
};

class LoopGuard {
 public:
  // Records one call. A text the strict reader (util/json/text_reader.h) does not take as one
  // value is counted by its trimmed text.
  GuardVerdict check(std::string_view tool_name, std::string_view argument_text);

  // Set to 0 by a call without failure, else increased by 1, before that call's notice.
  uint32_t consecutive_failures = 0;

 private:
  std::unordered_map<uint64_t, uint32_t> counts_;
};

// Canonical text of a JSON value: object keys ascending by bytes, no white space, scalars as the
// JSON writer writes them (so 1 and 1.0 differ).
std::string args_signature(const nlohmann::json& value);

// The fixed-key 64-bit hash of (name, signature) the guard counts by.
uint64_t call_key(std::string_view tool_name, std::string_view signature);

// The stop notice for the first call whose verdict is kStop; nullopt when none is.
std::optional<std::string> repeated_call_stop_notice(const std::vector<llm::ToolCall>& calls,
                                                     const std::vector<GuardVerdict>& verdicts);

// The tool message content of one call: the output, then the repeat warning (kWarn), then the
// failure warning (more than 4 failures in a row).
std::string loop_guard_notice(std::string_view output, std::string_view tool_name,
                              const GuardVerdict& verdict, const LoopGuard& guard);

}  // namespace zor_core::agent
