// Whether a provider refused a request for its length, and what the refusal said of the sizes.
// Providers word it each their own way, so a refusal is known by what it says about size, not
// by a list of sentences: an Http error of status 413 (the request is too large, whatever the
// body, an HTML page of a proxy too), or of status 400 or 422, or a provider's error event in a
// stream (status 200), whose text names the prompt, the input, the context, the tokens or the
// messages together with a word of excess ("exceeds", "too long", "too large", "longer than",
// "maximum context length", "reduce the length", ...). An error about something else (an
// unknown model, a bad tool schema) names no excess and is none.
// Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>

#include "llm/error.h"

namespace zor_core::llm {

struct ContextRefusal {
  std::optional<uint64_t> limit;  // the most tokens the model takes, when the refusal names it
  // The tokens it counted in the whole request, when named: where the wording splits the count
  // ("you requested T tokens (M in the messages, F in the functions, ...)") the total T, since
  // the tool definitions were sent too.
  std::optional<uint64_t> sent;
  bool operator==(const ContextRefusal&) const = default;
};

// The refusal the error is, or none for every other error.
std::optional<ContextRefusal> context_refusal(const LlmError& error);

}  // namespace zor_core::llm
