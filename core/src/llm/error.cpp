/*
 * Makes the chat client's errors, one factory for each kind, and answers from the kind how an
 * error reads and whether a retry may help. The status and the retry delay are set for HTTP errors
 * alone, and only their text is filtered here; transport and decode texts are kept as passed in.
 */
#include "llm/error.h"

#include <fmt/format.h>

#include <utility>

#include "llm/body_text.h"
#include "util/error_record.h"

namespace zor_core::llm {

LlmError LlmError::http(std::uint16_t status, std::string body,
                        std::optional<std::chrono::seconds> retry_after) {
  LlmError error = error_of<LlmError>(Kind::kHttp);
  error.status = status;
  error.retry_after = retry_after;
  // A server's text, bound for the window and the stored row: what would reorder or hide it
  // goes, as in every quote.
  error.text = visible_text(body);
  return error;
}

LlmError LlmError::transport(std::string text) {
  return error_of(Kind::kTransport, &LlmError::text, std::move(text));
}

LlmError LlmError::decode(std::string text) {
  return error_of(Kind::kDecode, &LlmError::text, std::move(text));
}

LlmError LlmError::empty_response() { return error_of<LlmError>(Kind::kEmptyResponse); }

std::string LlmError::display() const {
  switch (kind) {
    case Kind::kHttp:
      return fmt::format("http {}: {}", status, text);
    case Kind::kTransport:
      return fmt::format("transport: {}", text);
    case Kind::kDecode:
      return fmt::format("decode: {}", text);
    case Kind::kEmptyResponse:
      return "provider returned an empty response";
  }
  // Reached only when kind holds a value outside its enumerators.
  return {};
}

bool LlmError::retryable() const {
  switch (kind) {
    case Kind::kTransport:
      return true;
    case Kind::kHttp:
      // Timeout, rate limit and server errors may pass; a 400, or an error carrying status 200, is
      // final.
      return status == 408 || status == 429 || (status >= 500 && status <= 599);
    case Kind::kDecode:
    case Kind::kEmptyResponse:
      return false;
  }
  return false;
}

}  // namespace zor_core::llm
