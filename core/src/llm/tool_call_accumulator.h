// Builds one tool call from the fragments of a streamed reply. The first id and the first name
// that arrive are kept; every argument piece is appended. Plain value, no locks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "llm/types.h"

namespace zor_core::llm {

struct ToolCallAccumulator {
  std::string arguments;
  std::optional<std::string> id;
  std::optional<std::string> name;
};

// Takes `id` and `name` only while the accumulator has none (an absent one leaves it absent, so
// a later fragment may still supply it) and appends the piece.
void accumulate_tool_call_delta(ToolCallAccumulator& accumulator, std::optional<std::string> id,
                                std::optional<std::string> name, std::string_view arguments_piece);

// The call, when both an id and a name arrived (empty ones count); none otherwise.
std::optional<llm::ToolCall> finish_tool_call(ToolCallAccumulator accumulator);

}  // namespace zor_core::llm
