/*
 * Runs the generate_title command against a scripted model provider. The tests check the request
 * that goes out, how the reply is cleaned, and that a failure leaves the stored title alone. The
 * fixture inserts one conversation titled "old". A test then adds messages, sets the provider's
 * script, runs the command, and compares its result with the stored title and the recorded request
 * bodies.
 */
#include "commands/conversations/title_generation.h"

#include <gtest/gtest.h>

#include <string>

#include "llm_fixture.h"
#include "store/conversations.h"
#include "store/messages.h"

namespace tarn_agent::commands::conversations {
namespace title_generation_test {

namespace store = zor_core::store;
using nlohmann::json;

class TitleGeneration : public LlmCommandsTest {
 protected:
  TitleGeneration() {
    auto conversation = store::insert_conversation(db(), "old", std::nullopt);
    EXPECT_TRUE(conversation);
    conv_ = conversation->id;
  }
  // Numbers start at 1, so odd messages come from the user and even ones from the assistant. The
  // spaces around the text show whether the content is sent untrimmed.
  void add_messages(int count) {
    for (int i = 1; i <= count; ++i) {
      ASSERT_TRUE(store::add_plain_message(db(), conv_,
                                           i % 2 ? store::Author::kUser : store::Author::kAssistant,
                                           " m" + std::to_string(i) + " "));
    }
  }
  std::optional<std::string> title() { return store::conversation_by_id(db(), conv_)->title; }
  std::string conv_;
};

TEST_F(TitleGeneration, SendsTheInstructionAndTheLastTwelveMessages) {
  add_messages(20);
  ASSERT_TRUE(provider_.set_script(reply_script("移行の段取り")));
  EXPECT_EQ(value_of("generate_title", {{"convId", conv_}}), "移行の段取り");
  EXPECT_EQ(title(), "移行の段取り");

  std::vector<json> bodies = chat_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  const json& body = bodies[0];
  EXPECT_EQ(body["max_tokens"], 32);
  EXPECT_FLOAT_EQ(body["temperature"].get<float>(), 0.3F);
  EXPECT_FALSE(body.contains("tools"));
  // An absent "stream" and a false one both pass.
  EXPECT_NE(body.value("stream", false), true);
  json want = json::array();
  want.push_back({{"role", "system"}, {"content", kTitleInstruction}});
  // The last twelve of 20 messages are m9 to m20 (20 - 12 + 1 = 9), so the history opens with a
  // user message.
  for (int i = 9; i <= 20; ++i) {
    want.push_back(
        {{"role", i % 2 ? "user" : "assistant"}, {"content", " m" + std::to_string(i) + " "}});
  }
  EXPECT_EQ(body["messages"], want);
  // The expected body is built from the same constant, so only this length check notices an edit
  // of the text.
  EXPECT_EQ(kTitleInstruction.size(), 162u);
}

TEST_F(TitleGeneration, TheReplyIsCleanedBeforeItIsStored) {
  add_messages(3);
  const struct {
    const char* reply;
    const char* stored;
  } cases[] = {
      {"一行目のタイトル\n二行目", "一行目のタイトル"},
      // 50 characters are cut to 40.
      {"あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわを"
       "んアイウエ",
       "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらり"},
      {"「引用された題」", "引用された題"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    ASSERT_TRUE(provider_.set_script(reply_script(c.reply)));
    EXPECT_EQ(value_of("generate_title", {{"convId", conv_}}), c.stored);
    EXPECT_EQ(title(), c.stored);
    // All three messages went out.
    EXPECT_EQ(chat_bodies().at(0)["messages"].size(), 4u);
  }
}

TEST_F(TitleGeneration, FailuresKeepTheOldTitle) {
  // No messages (an unknown id too): nothing is asked.
  EXPECT_EQ(rejection_of("generate_title", {{"convId", conv_}}), "まだ要約できる発言がありません");
  EXPECT_EQ(rejection_of("generate_title", {{"convId", "01ARZ3NDEKTSV4RRFFQ69G5FAV"}}),
            "まだ要約できる発言がありません");
  EXPECT_TRUE(chat_bodies().empty());
  add_messages(2);

  // A reply of white space alone leaves nothing to store, so it counts as a failure and not as an
  // empty title.
  ASSERT_TRUE(provider_.set_script(reply_script(" \n ")));
  EXPECT_EQ(rejection_of("generate_title", {{"convId", conv_}}), "タイトルの生成に失敗しました");
  // The client's error text, unchanged, after one request.
  ASSERT_TRUE(provider_.set_script(R"({"replies":[{"status":500,"body":"down"},
    {"events":[{"text":"late"}]}]})"));
  EXPECT_EQ(rejection_of("generate_title", {{"convId", conv_}}), "http 500: down");
  // The second scripted reply, "late", stays unused: a failed request is not repeated.
  EXPECT_EQ(chat_bodies().size(), 1u);

  // With no client set, the command answers with the missing-key text.
  app::set_llm_client(state().model, nullptr);
  EXPECT_EQ(rejection_of("generate_title", {{"convId", conv_}}),
            "APIキーが未登録です。設定画面でキーを登録してください。");
  EXPECT_EQ(title(), "old");
}

}  // namespace title_generation_test
}  // namespace tarn_agent::commands::conversations
