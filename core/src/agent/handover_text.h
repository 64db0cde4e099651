// The handover request: the text of the one user message of the tool-less turn that summarises
// a topic for the next session, and two small helpers for tidying answer texts. Pure functions,
// safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "llm/types.h"

namespace zor_core::agent {

struct HandoverStep {
  std::string_view text;
  bool done = false;
};

// One call of set_plan or set_issue: the tool name and its argument JSON text (empty when no
// trace of the call was stored).
struct HandoverTransition {
  std::string_view tool_name;
  std::string_view arguments;
};

// Everything the text is built from, borrowed from the caller for the duration of the call.
struct HandoverInput {
  std::string_view title;                       // the current issue's title
  std::optional<std::string_view> goal;         // absent when there is no plan
  std::vector<HandoverStep> steps;              // in plan order
  std::vector<HandoverTransition> transitions;  // oldest first
  std::span<const llm::ChatMessage> messages;   // stored messages in time order
};

// The facts block, the last 60 messages and the fixed summarising instruction; lines end in LF.
std::string build_handover_text(const HandoverInput& input);

// The text with Unicode white space removed from both ends.
std::string trimmed_text(std::string_view text);

// `base` unchanged when `extra` is blank; else base, a blank line and `extra` trimmed. The base
// is never trimmed.
std::string join_with_blank_line(std::string_view base, std::string_view extra);

}  // namespace zor_core::agent
