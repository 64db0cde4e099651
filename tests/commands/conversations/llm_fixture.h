// The conversation command fixture with the fake provider (tests/fake_provider) on loopback as
// the application's chat client, and a store clock that stamps every row one second apart.
#pragma once

#include <string>

#include "conversation_fixture.h"
#include "llm/openai_compat.h"
#include "support/fake_provider_process.h"
#include "support/store_files.h"
#include "util/json/text_reader.h"

namespace tarn_agent::commands::conversations {

class LlmCommandsTest : public ConversationCommandsTest {
 protected:
  LlmCommandsTest() {
    db().set_clock(clock());
    auto client = zor_core::llm::new_openai_client(
        zor_core::llm::LlmConfig{provider_.base_url(), "key", "m1", false});
    EXPECT_TRUE(client);
    app::set_llm_client(state().model, *client);
  }
  // Outlives every store of the process.
  static const zor_test::StoreTestClock& clock() {
    static const zor_test::StoreTestClock* shared = new zor_test::StoreTestClock();
    return *shared;
  }
  // The bodies of the chat requests the provider received, read back.
  std::vector<nlohmann::json> chat_bodies() {
    std::vector<nlohmann::json> out;
    for (const nlohmann::json& request : provider_.requests()) {
      if (request["path"] != "/v1/chat/completions") continue;
      auto body = zor_core::json::parse_value(request["body"].get<std::string>());
      EXPECT_TRUE(body);
      out.push_back(body ? *body : nlohmann::json());
    }
    return out;
  }
  std::string sql(const std::string& query) {
    return zor_test::sqlite3_shell(dir_.path() / "zor.db", query);
  }
  // A script whose one whole reply is `text`.
  static std::string reply_script(const std::string& text) {
    return nlohmann::json{
        {"replies", {{{"events", {{{"text", text}}, {{"finish_reason", "stop"}}}}}}}}
        .dump();
  }

  zor_test::FakeProviderProcess provider_;
};

}  // namespace tarn_agent::commands::conversations
