#include "llm/context_refusal.h"

#include <array>
#include <string>
#include <string_view>

namespace zor_core::llm {
namespace {

// Phrases, in lower case, that only a refusal for length holds.
constexpr std::array<std::string_view, 9> kRefusalMarks{
    "context_length_exceeded",
    "exceed_context_size_error",
    "maximum context length is",
    "exceeds the context window",
    "prompt is too long",
    "exceeds the available context size",
    "exceeds the context length",
    "exceeds maximum context length",
    "longer than the maximum model length",
};

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The whole number that follows the first `mark` in `text`, after spaces, colons and quotes.
std::optional<uint64_t> number_after(std::string_view text, std::string_view mark) {
  const size_t at = text.find(mark);
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = at + mark.size();
  while (i < text.size() && (text[i] == ' ' || text[i] == ':' || text[i] == '"')) ++i;
  uint64_t value = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// The first of the marks that has a number after it.
template <size_t N>
std::optional<uint64_t> first_number(std::string_view text,
                                     const std::array<std::string_view, N>& marks) {
  for (std::string_view mark : marks) {
    if (auto value = number_after(text, mark)) return value;
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 4> kLimitMarks{"maximum context length is", "tokens >",
                                                      "\"n_ctx\"", "maximum model length of"};
constexpr std::array<std::string_view, 6> kSentMarks{"resulted in",         "tokens (",
                                                     "your request has",    "prompt is too long",
                                                     "\"n_prompt_tokens\"", "prompt (length"};

}  // namespace

std::optional<ContextRefusal> context_refusal(const LlmError& error) {
  if (error.kind != LlmError::Kind::kHttp || (error.status != 400 && error.status != 413)) {
    return std::nullopt;
  }
  const std::string text = lower_ascii(error.text);
  bool marked = false;
  for (std::string_view mark : kRefusalMarks)
    marked = marked || text.find(mark) != std::string::npos;
  if (!marked) return std::nullopt;
  ContextRefusal refusal{first_number(text, kLimitMarks), first_number(text, kSentMarks)};
  // "you requested T tokens (M in the messages, C in the completion)": T counts the reply too.
  if (!refusal.sent) refusal.sent = number_after(text, "you requested");
  return refusal;
}

}  // namespace zor_core::llm
