// LlmError: the one error of the LLM client. Four variants (Http, Transport, Decode,
// EmptyResponse) with the display texts users see, and the retryable rule shared by the retry
// delay and the circuit breaker. Plain value; thread-safe to copy and read.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "util/result.h"

namespace zor_core::llm {

struct LlmError {
  enum class Kind : std::uint8_t { kHttp, kTransport, kDecode, kEmptyResponse };

  Kind kind = Kind::kTransport;
  // Http only: the status, and the Retry-After of the reply when it had one.
  std::uint16_t status = 0;
  std::optional<std::chrono::seconds> retry_after;
  // Http: the reply body text (or a provider's error text with status 200), without the
  // characters visible_text leaves out.
  // Transport and Decode: the failure text. EmptyResponse: empty.
  std::string text;

  static LlmError http(std::uint16_t status, std::string body,
                       std::optional<std::chrono::seconds> retry_after = std::nullopt);
  static LlmError transport(std::string text);
  static LlmError decode(std::string text);
  static LlmError empty_response();

  // "http {}: {}", "transport: {}", "decode: {}", "provider returned an empty response".
  std::string display() const;
  // Transport, and Http 408, 429 or 500-599.
  bool retryable() const;

  bool operator==(const LlmError&) const = default;
};

template <typename T>
using LlmResult = Result<T, LlmError>;

}  // namespace zor_core::llm
