/*
 * Folds fragments, in the order given, into one record that becomes a call at the end: pieces
 * {"x": and 1} join to {"x":1}.
 */
#include "llm/tool_call_accumulator.h"

#include <utility>

namespace zor_core::llm {

void accumulate_tool_call_delta(ToolCallAccumulator& accumulator, std::optional<std::string> id,
                                std::optional<std::string> name, std::string_view arguments_piece) {
  // An id once set stays, even an empty one or when a later fragment brings another.
  if (!accumulator.id) accumulator.id = std::move(id);
  if (!accumulator.name) accumulator.name = std::move(name);
  accumulator.arguments.append(arguments_piece);
}

std::optional<llm::ToolCall> finish_tool_call(ToolCallAccumulator accumulator) {
  if (!accumulator.id || !accumulator.name) return std::nullopt;
  return llm::ToolCall{std::move(*accumulator.id), std::move(*accumulator.name),
                       std::move(accumulator.arguments)};
}

}  // namespace zor_core::llm
