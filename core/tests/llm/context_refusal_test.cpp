// Telling a provider's refusal of a request for its length from its other errors, and reading
// the sizes it names, in the providers' own words.
#include "llm/context_refusal.h"

#include <gtest/gtest.h>

#include <string>

namespace zor_core::llm {
namespace context_refusal_test {

// One row of the table: an error as the client reports it, and the answer context_refusal must
// give for it. The answer has three forms that must stay apart: std::nullopt for an error that is
// no refusal for length, an empty ContextRefusal for a refusal that names no sizes, and a filled
// one with the model's limit first and the size of the request second.
struct RefusalCase {
  const char* name;
  // Status and text count together, so a row carries both: "prompt is too long" is a refusal under
  // 400, but neither under 429 nor as a transport failure.
  LlmError error;
  // Each size can be absent by itself: the lm studio row has a limit of 4096 and no request size,
  // because the 7142 in its text is the number of tokens to keep, not the length of the input.
  std::optional<ContextRefusal> want;
};

// Position alone cannot tell the two sizes apart: OpenAI names the limit first, Anthropic writes
// "208310 tokens > 200000 maximum", and both must come out limit first. Where a text splits the
// request into parts, the total is wanted: in the vllm row 112946 for the messages and 10000 for
// the completion make the 122946 expected.
TEST(ContextRefusal, ReadsWhatTheProvidersSayOfSizeAndNothingElse) {
  // Refusals appear here under 400, 413, 422 and, for an error event inside a stream, 200. The 413
  // rows show that the status can be enough, even with a proxy's HTML page as the body. In the
  // mistral row a third number, the 0 draft tokens, stands between the two that matter, and in the
  // llama.cpp row the sizes are JSON fields beside the message. The tool schema row shares the
  // 400, the invalid_request_error and the word "context" with real refusals and must still give
  // std::nullopt.
  const RefusalCase cases[] = {
      {"openai",
       LlmError::http(400,
                      R"({"error":{"message":"This model's maximum context length is 128000 )"
                      R"(tokens. However, your messages resulted in 204308 tokens. Please reduce )"
                      R"(the length of the messages.","code":"context_length_exceeded"}})"),
       ContextRefusal{128000, 204308}},
      // With tools the count is split; the whole request is the total.
      {"openai with functions",
       LlmError::http(
           400, R"({"error":{"message":"This model's maximum context length is 30000 )"
                R"(tokens. However, you requested 36487 tokens (23823 in the messages, 12664 )"
                R"(in the functions, and 0 in the completion). Please reduce the length of )"
                R"(the messages or functions.","type":"invalid_request_error",)"
                R"("param":"messages","code":"context_length_exceeded"}})"),
       ContextRefusal{30000, 36487}},
      {"openai without figures",
       LlmError::http(400, R"({"error":{"code":"context_length_exceeded","message":"Your input )"
                           R"(exceeds the context window of this model."}})"),
       ContextRefusal{}},
      {"openrouter",
       LlmError::http(
           400, R"({"error":{"message":"This endpoint's maximum context length is 32768 )"
                R"(tokens. However, you requested about 40123 tokens (27459 of text input, )"
                R"(12664 of tool input, 0 in the output). Please reduce the length of either )"
                R"(one, or use the \"middle-out\" transform to compress your prompt )"
                R"(automatically.","code":400}})"),
       ContextRefusal{32768, 40123}},
      {"anthropic",
       LlmError::http(400, R"({"type":"error","error":{"type":"invalid_request_error",)"
                           R"("message":"prompt is too long: 208310 tokens > 200000 maximum"}})"),
       ContextRefusal{200000, 208310}},
      {"anthropic 413",
       LlmError::http(413, R"({"type":"error","error":{"type":"request_too_large",)"
                           R"("message":"Request exceeds the maximum size"}})"),
       ContextRefusal{}},
      {"mistral",
       LlmError::http(400,
                      R"({"object":"error","message":"Prompt contains 23786 tokens and 0 draft )"
                      R"(tokens, too large for model with 22000 maximum context length",)"
                      R"("type":"invalid_request_error","param":null,"code":null})"),
       ContextRefusal{22000, 23786}},
      {"gemini",
       LlmError::http(400, R"([{"error":{"code":400,"message":"The input token count (1190000) )"
                           R"(exceeds the maximum number of tokens allowed (1048576).",)"
                           R"("status":"INVALID_ARGUMENT"}}])"),
       ContextRefusal{1048576, 1190000}},
      {"lm studio",
       LlmError::http(400,
                      R"({"error":"Trying to keep the first 7142 tokens when context the )"
                      R"(overflows. However, the model is loaded with context length of only 4096 )"
                      R"(tokens, which is not enough. Try to load the model with a larger context )"
                      R"(length, or provide a shorter input"})"),
       ContextRefusal{4096, std::nullopt}},
      {"sglang",
       LlmError::http(400,
                      R"({"object":"error","message":"The input (5000 tokens) is longer than the )"
                      R"(model's context length (4096 tokens).","type":"BadRequestError",)"
                      R"("param":null,"code":400})"),
       ContextRefusal{4096, 5000}},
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
       ContextRefusal{16384, 122946}},
      {"vllm, decoder prompt",
       LlmError::http(400,
                      "The decoder prompt (length 5000) is longer than the maximum model "
                      "length of 4096."),
       ContextRefusal{4096, 5000}},
      {"text-generation-inference 422",
       LlmError::http(422,
                      R"({"error":"Input validation error: `inputs` tokens + `max_new_tokens` )"
                      R"(must be <= 4096. Given: 5000 `inputs` tokens and 0 `max_new_tokens`",)"
                      R"("error_type":"validation"})"),
       ContextRefusal{4096, 5000}},
      {"ollama", LlmError::http(400, R"({"error":"the input length exceeds the context length"})"),
       ContextRefusal{}},
      {"groq",
       LlmError::http(400, R"({"error":{"message":"Please reduce the length of the messages or )"
                           R"(completion.","type":"invalid_request_error","param":"messages",)"
                           R"("code":"context_length_exceeded"}})"),
       ContextRefusal{}},
      {"an error event in a stream",
       LlmError::http(200,
                      "This endpoint's maximum context length is 8192 tokens. However, you "
                      "requested about 9000 tokens (9000 of text input, 0 in the output). / "
                      "code=400"),
       ContextRefusal{8192, 9000}},
      {"a proxy's 413 page",
       LlmError::http(413,
                      "<html>\r\n<head><title>413 Request Entity Too Large</title></head>\r\n"
                      "<body>\r\n<center><h1>413 Request Entity Too Large</h1></center>\r\n"
                      "<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n"),
       ContextRefusal{}},
      {"a refusal text under another status",
       LlmError::http(429, "prompt is too long: 9 tokens > 8 maximum"), std::nullopt},
      {"an unknown model",
       LlmError::http(400, R"({"error":{"message":"The model `gpt-9` does not exist or you do )"
                           R"(not have access to it.","type":"invalid_request_error",)"
                           R"("code":"model_not_found"}})"),
       std::nullopt},
      {"a bad tool schema",
       LlmError::http(
           400, R"({"error":{"message":"Invalid schema for function 'read_file': In )"
                R"(context=('properties', 'path'), 'additionalProperties' is required to be )"
                R"(supplied and to be false.","type":"invalid_request_error",)"
                R"("param":"tools[0].function.parameters","code":"invalid_function_parameters"}})"),
       std::nullopt},
      {"another error event in a stream", LlmError::http(200, "Internal error / type=server_error"),
       std::nullopt},
      {"a transport failure", LlmError::transport("prompt is too long"), std::nullopt},
  };
  // Mismatches are recorded with EXPECT, so a row that fails does not hide the rows after it.
  for (const RefusalCase& c : cases) {
    // Every row is checked at the same source line, so the name in the trace is what tells which
    // provider's wording failed.
    SCOPED_TRACE(c.name);
    // This compares two optionals, so no refusal and an empty refusal are unequal:
    // ContextRefusal{} for the unknown model fails, and so does std::nullopt for the ollama row.
    EXPECT_EQ(context_refusal(c.error), c.want);
  }
}

}  // namespace context_refusal_test
}  // namespace zor_core::llm
