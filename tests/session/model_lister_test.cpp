/*
 * Asks a fake provider process for its models through a real client and ModelAdapter, and checks
 * the text or error that comes back.
 */
#include <gtest/gtest.h>

#include "session/adapters/model_adapter.h"
#include "support/fake_provider_process.h"

namespace tarn_agent::session {
namespace model_lister_test {

class ModelLister : public ::testing::Test {
 protected:
  zor_core::agent::TextOrError list(const std::string& script) {
    // The script must be in place before the request. EXPECT is used because ASSERT can't return
    // from a function that gives a value.
    EXPECT_TRUE(provider_.set_script(script));
    auto client = zor_core::llm::new_openai_client(
        zor_core::llm::LlmConfig{provider_.base_url(), "key", "m", true});
    EXPECT_TRUE(client.has_value());
    return ModelAdapter(client.value()).available_models({});
  }
  zor_test::FakeProviderProcess provider_;
};

TEST_F(ModelLister, TwoModelsGiveTheIndentedArray) {
  auto listed = list(R"({"replies":[],"models":["b-model","a-model"]})");
  ASSERT_TRUE(listed.has_value());
  // The provider's order is kept, not sorted.
  EXPECT_EQ(listed.value(), "[\n  \"b-model\",\n  \"a-model\"\n]");
}

TEST_F(ModelLister, NoModelsGiveAnEmptyArray) {
  // Without a "models" entry in the script the result is still a success, not an error.
  auto listed = list(R"({"replies":[]})");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed.value(), "[]");
}

TEST_F(ModelLister, HttpFailureGivesStatusAndBody) {
  auto listed = list(R"({"replies":[],"models":{"status":401,"body":"{\"error\":\"no key\"}"}})");
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().text, R"(http 401: {"error":"no key"})");
}

TEST_F(ModelLister, BadBodyGivesDecodeText) {
  auto listed = list(R"({"replies":[],"models":{"status":200,"body":"not json"}})");
  ASSERT_FALSE(listed.has_value());
  // rfind from position 0 tests the prefix only, leaving the rest of the message free.
  EXPECT_EQ(listed.error().text.rfind("decode: ", 0), 0u) << listed.error().text;
}

}  // namespace model_lister_test
}  // namespace tarn_agent::session
