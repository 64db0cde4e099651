/*
 * Prints chat records for gtest and turns a stream into a vector that a test can compare. The
 * printers funnel into two: every event kind goes through the StreamEvent overload and every error
 * through the LlmError one, so a record looks the same alone, in an item or in an outcome. They
 * live in the records' namespace because gtest finds PrintTo by argument-dependent lookup.
 */
#include "support/llm_test_helpers.h"

#include "llm/diagnostic.h"

namespace zor_core::llm {

void PrintTo(const LlmError& error, std::ostream* os) {
  *os << "LlmError(" << error.display();
  if (error.retry_after) *os << ", retry_after=" << error.retry_after->count() << "s";
  *os << ")";
}

// Wrapping the delta in a StreamEvent keeps the format of all four kinds in one place.
void PrintTo(const TextDelta& delta, std::ostream* os) { PrintTo(StreamEvent(delta), os); }
void PrintTo(const ReasoningDelta& delta, std::ostream* os) { PrintTo(StreamEvent(delta), os); }
void PrintTo(const ToolCallDelta& delta, std::ostream* os) { PrintTo(StreamEvent(delta), os); }
void PrintTo(const Done& done, std::ostream* os) { PrintTo(StreamEvent(done), os); }

void PrintTo(const StreamEvent& event, std::ostream* os) {
  if (const auto* text = std::get_if<TextDelta>(&event)) {
    *os << "TextDelta(" << diagnostic::quote_text(text->text) << ")";
  } else if (const auto* reasoning = std::get_if<ReasoningDelta>(&event)) {
    *os << "ReasoningDelta(" << diagnostic::quote_text(reasoning->text) << ")";
  } else if (const auto* call = std::get_if<ToolCallDelta>(&event)) {
    *os << "ToolCallDelta(" << call->index << ", " << diagnostic::optional_value(call->id) << ", "
        << diagnostic::optional_value(call->name) << ", " << diagnostic::quote_text(call->arguments)
        << ")";
  } else if (const auto* done = std::get_if<Done>(&event)) {
    *os << "Done(" << diagnostic::optional_value(done->finish_reason) << ", "
        << diagnostic::usage(done->usage) << ")";
  }
}

void PrintTo(const StreamItem& item, std::ostream* os) {
  if (item.has_value()) {
    PrintTo(item.value(), os);
  } else {
    PrintTo(item.error(), os);
  }
}

void PrintTo(const ToolCall& call, std::ostream* os) {
  *os << "ToolCall(" << call.id << ", " << call.name << ", " << call.arguments << ")";
}

void PrintTo(const StreamOutcome& outcome, std::ostream* os) {
  if (const auto* event = std::get_if<StreamEvent>(&outcome)) {
    PrintTo(*event, os);
  } else {
    PrintTo(std::get<LlmError>(outcome), os);
  }
}

// Takes the item by value so that the event or error can be moved out of it.
StreamOutcome outcome(StreamItem item) {
  if (item.has_value()) return std::move(item).value();
  return std::move(item).error();
}

// Only an empty result from next() ends the loop. An error is stored like an event and reading
// goes on, so a test also sees what follows it.
std::vector<StreamOutcome> drain(EventStream& stream, std::stop_token stop) {
  std::vector<StreamOutcome> out;
  while (auto item = stream.next(stop)) out.push_back(outcome(std::move(*item)));
  return out;
}

}  // namespace zor_core::llm
