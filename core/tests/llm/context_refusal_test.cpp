// Telling a provider's refusal of a request for its length from its other errors, and reading
// the sizes it names.
#include "llm/context_refusal.h"

#include <gtest/gtest.h>

#include <string>

namespace zor_core::llm {
namespace context_refusal_test {

struct RefusalCase {
  const char* name;
  LlmError error;
  std::optional<ContextRefusal> want;
};

TEST(ContextRefusal, ReadsTheCommonServersRefusalsAndNothingElse) {
  const RefusalCase cases[] = {
      {"openai",
       LlmError::http(400,
                      R"({"error":{"message":"This model's maximum context length is 128000 )"
                      R"(tokens. However, your messages resulted in 204308 tokens. Please reduce )"
                      R"(the length of the messages.","code":"context_length_exceeded"}})"),
       ContextRefusal{128000, 204308}},
      {"openai without figures",
       LlmError::http(400, R"({"error":{"code":"context_length_exceeded","message":"Your input )"
                           R"(exceeds the context window of this model."}})"),
       ContextRefusal{}},
      {"anthropic",
       LlmError::http(400, R"({"type":"error","error":{"type":"invalid_request_error",)"
                           R"("message":"prompt is too long: 208310 tokens > 200000 maximum"}})"),
       ContextRefusal{200000, 208310}},
      {"llama.cpp",
       LlmError::http(400, R"({"error":{"code":400,"message":"the request exceeds the available )"
                           R"(context size, try increasing it","type":"exceed_context_size_error",)"
                           R"("n_prompt_tokens": 14429,"n_ctx": 8192}})"),
       ContextRefusal{8192, 14429}},
      {"vllm, messages and completion",
       LlmError::http(400,
                      "This model's maximum context length is 16384 tokens. However, you "
                      "requested 122946 tokens (112946 in the messages, 10000 in the "
                      "completion)."),
       ContextRefusal{16384, 112946}},
      {"vllm, input tokens",
       LlmError::http(400,
                      "This model's maximum context length is 2048 tokens. However, your "
                      "request has 4000 input tokens."),
       ContextRefusal{2048, 4000}},
      {"vllm, decoder prompt",
       LlmError::http(400,
                      "The decoder prompt (length 5000) is longer than the maximum model "
                      "length of 4096."),
       ContextRefusal{4096, 5000}},
      {"ollama", LlmError::http(400, R"({"error":"the input length exceeds the context length"})"),
       ContextRefusal{}},
      {"413", LlmError::http(413, "Prompt is too long"), ContextRefusal{}},
      {"a refusal text under another status",
       LlmError::http(429, "prompt is too long: 9 tokens > 8 maximum"), std::nullopt},
      {"another bad request", LlmError::http(400, R"({"error":{"message":"Invalid model"}})"),
       std::nullopt},
      {"a transport failure", LlmError::transport("prompt is too long"), std::nullopt},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(context_refusal(c.error), c.want);
  }
}

}  // namespace context_refusal_test
}  // namespace zor_core::llm
