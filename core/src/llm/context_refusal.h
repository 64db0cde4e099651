// Whether a provider refused a request for its length, and what the refusal said of the sizes.
// A refusal is an Http error of status 400 or 413 whose body says the context or the prompt is
// too long, in the forms the common servers use:
//   - OpenAI: code "context_length_exceeded", "This model's maximum context length is N tokens.
//     However, your messages resulted in M tokens." or "Your input exceeds the context window
//     of this model.";
//   - Anthropic: "prompt is too long: M tokens > N maximum";
//   - llama.cpp's server: type "exceed_context_size_error" with "n_ctx" and "n_prompt_tokens",
//     "the request exceeds the available context size";
//   - vLLM: the OpenAI sentence with "you requested T tokens (M in the messages, ...)" or "your
//     request has M input tokens", and "The decoder prompt (length M) is longer than the maximum
//     model length of N";
//   - Ollama: "the input length exceeds the context length".
// Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>

#include "llm/error.h"

namespace zor_core::llm {

struct ContextRefusal {
  std::optional<uint64_t> limit;  // the most tokens the model takes, when the refusal names it
  std::optional<uint64_t> sent;   // the tokens it counted in the request's prompt, when named
  bool operator==(const ContextRefusal&) const = default;
};

// The refusal the error is, or none for every other error.
std::optional<ContextRefusal> context_refusal(const LlmError& error);

}  // namespace zor_core::llm
