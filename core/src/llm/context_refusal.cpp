#include "llm/context_refusal.h"

#include <array>
#include <string>
#include <string_view>

namespace zor_core::llm {
namespace {

// What the refusal is about, in lower case.
constexpr std::array<std::string_view, 5> kSubjects{"prompt", "input", "context", "token",
                                                    "message"};
// What it says of it: more than the model takes.
constexpr std::array<std::string_view, 12> kExcess{"exceed",
                                                   "too long",
                                                   "too large",
                                                   "too many",
                                                   "longer than",
                                                   "larger than",
                                                   "greater than",
                                                   "reduce the length",
                                                   "overflow",
                                                   "maximum context",
                                                   "context length of only",
                                                   "must be <="};

// Where the model's limit follows, first match wins.
constexpr std::array<std::string_view, 9> kLimitMarks{
    "maximum context length is",         // OpenAI, OpenRouter, vLLM
    "tokens >",                          // Anthropic: "M tokens > N maximum"
    "\"n_ctx\"",                         // llama.cpp
    "maximum model length of",           // vLLM
    "model with",                        // Mistral: "too large for model with N maximum ..."
    "maximum number of tokens allowed",  // Gemini: "... allowed (N)"
    "context length of only",            // LM Studio
    "context length (",                  // SGLang: "the model's context length (N tokens)"
    "must be <=",                        // text-generation-inference
};
// Where the count of the whole request follows; the totals first.
constexpr std::array<std::string_view, 11> kSentMarks{
    "you requested about",  // OpenRouter: "about T tokens (M of text input, F of tool input, ...)"
    "you requested",        // OpenAI, vLLM: "T tokens (M in the messages, F in the functions, ...)"
    "resulted in",          // OpenAI
    "your request has",     // vLLM
    "prompt is too long",   // Anthropic
    "\"n_prompt_tokens\"",  // llama.cpp
    "prompt (length",       // vLLM
    "prompt contains",      // Mistral
    "input token count",    // Gemini
    "the input (",          // SGLang
    "given:",               // text-generation-inference
};

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template <size_t N>
bool holds_any(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// The whole number that follows the first `mark` in `text`, after spaces, colons, quotes,
// backquotes and an opening bracket; thousands separators (",") inside it are skipped.
std::optional<uint64_t> number_after(std::string_view text, std::string_view mark) {
  const size_t at = text.find(mark);
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = at + mark.size();
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == ':' || text[i] == '"' || text[i] == '(' || text[i] == '`')) {
    ++i;
  }
  uint64_t value = 0;
  size_t digits = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ',' && digits > 0 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9')
      continue;
    if (c < '0' || c > '9') break;
    if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

template <size_t N>
std::optional<uint64_t> first_number(std::string_view text,
                                     const std::array<std::string_view, N>& marks) {
  for (std::string_view mark : marks) {
    if (auto value = number_after(text, mark)) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ContextRefusal> context_refusal(const LlmError& error) {
  if (error.kind != LlmError::Kind::kHttp) return std::nullopt;
  const uint16_t status = error.status;
  if (status != 413 && status != 400 && status != 422 && status != 200) return std::nullopt;
  const std::string text = lower_ascii(error.text);
  if (status != 413 && !(holds_any(text, kSubjects) && holds_any(text, kExcess))) {
    return std::nullopt;
  }
  ContextRefusal refusal{first_number(text, kLimitMarks), first_number(text, kSentMarks)};
  // A figure of 0 says nothing of the size.
  if (refusal.limit == 0u) refusal.limit.reset();
  if (refusal.sent == 0u) refusal.sent.reset();
  return refusal;
}

}  // namespace zor_core::llm
