// Helpers for tests of chat clients and streams: gtest printers for the chat records (so failed
// comparisons show events and errors readably) and draining a stream into comparable values.
#pragma once

#include <ostream>
#include <stop_token>
#include <variant>
#include <vector>

#include "llm/types.h"

namespace zor_core::llm {

void PrintTo(const LlmError& error, std::ostream* os);
void PrintTo(const TextDelta& delta, std::ostream* os);
void PrintTo(const ReasoningDelta& delta, std::ostream* os);
void PrintTo(const ToolCallDelta& delta, std::ostream* os);
void PrintTo(const Done& done, std::ostream* os);
void PrintTo(const StreamEvent& event, std::ostream* os);
void PrintTo(const StreamItem& item, std::ostream* os);
void PrintTo(const ToolCall& call, std::ostream* os);

// A stream item as a value with ==.
using StreamOutcome = std::variant<StreamEvent, LlmError>;
StreamOutcome outcome(StreamItem item);
void PrintTo(const StreamOutcome& outcome, std::ostream* os);
// Every item until the end of the stream.
std::vector<StreamOutcome> drain(EventStream& stream, std::stop_token stop = {});

}  // namespace zor_core::llm
