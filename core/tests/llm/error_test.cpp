/*
 * Pins the text that display() gives for each kind of LlmError, and which errors retryable() lets
 * a caller send again.
 */
#include "llm/error.h"

#include <gtest/gtest.h>

namespace zor_core::llm {
namespace error_test {

TEST(LlmError, DisplayTexts) {
  EXPECT_EQ(LlmError::http(503, "busy").display(), "http 503: busy");
  EXPECT_EQ(LlmError::http(500, "").display(), "http 500: ");
  EXPECT_EQ(LlmError::transport("refused").display(), "transport: refused");
  EXPECT_EQ(LlmError::decode("bad").display(), "decode: bad");
  EXPECT_EQ(LlmError::empty_response().display(), "provider returned an empty response");
}

TEST(LlmError, RetryableOnlyForTransportAndTransientStatuses) {
  // 500 and 599 are the edges of the retried range, with 499 and 600 just outside it below; 408
  // and 429 are retried although they lie under 500.
  for (std::uint16_t status : {408, 429, 500, 503, 599}) {
    EXPECT_TRUE(LlmError::http(status, "").retryable()) << status;
  }
  for (std::uint16_t status : {200, 400, 401, 404, 499, 600}) {
    EXPECT_FALSE(LlmError::http(status, "").retryable()) << status;
  }
  EXPECT_TRUE(LlmError::transport("x").retryable());
  EXPECT_FALSE(LlmError::decode("x").retryable());
  EXPECT_FALSE(LlmError::empty_response().retryable());
}

}  // namespace error_test
}  // namespace zor_core::llm
