/*
 * Tests the summary of a session and its handover to a new one, against a fake provider and a real
 * store. A summary request is built from the current issue, the plan, past events and recent
 * messages; the trimmed reply is stored on the issue and announced as an event. The next_session
 * command does the same and then opens a new conversation from the stored summary, so its tests
 * build on the summary fixture. Failures are provoked by scripted replies and by SQL triggers,
 * after which the tests check what was left in the store. The last test drives the same steps
 * through the session's adapter instead of the commands.
 */
#include "session/handover.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "commands/handover/handover.h"
#include "llm_fixture.h"
#include "session/adapters/handover_adapter.h"
#include "store/conversations.h"
#include "store/issues.h"
#include "store/messages.h"
#include "store/plan.h"
#include "store/tool_events.h"
#include "support/log_capture.h"

namespace tarn_agent::commands::conversations {
namespace handover_test {

namespace store = zor_core::store;
namespace handover = session::handover;
using nlohmann::json;

class HandoverSummary : public LlmCommandsTest {
 protected:
  // The conversation belongs to no project and has no current issue yet. Tests rely on that bare
  // state, or call with_issue_and_messages() to go on from it.
  HandoverSummary() {
    auto conversation = store::insert_conversation(db(), "c", std::nullopt);
    EXPECT_TRUE(conversation);
    conv_ = conversation->id;
  }
  // A current issue titled `title` and `count` messages "発言 n" (user first), each padded with
  // white space.
  std::string with_issue_and_messages(int count, const std::string& title = "移行の段取り") {
    // Odd numbers are the user's and even ones the assistant's. A count of 0 sets just the current
    // issue, which the test of an empty conversation uses. The issue's id is returned for later
    // lookups.
    auto issue = store::insert_issue(db(), title, std::nullopt);
    EXPECT_TRUE(issue);
    EXPECT_TRUE(store::set_current_issue(db(), conv_, issue->id));
    for (int i = 1; i <= count; ++i) {
      EXPECT_TRUE(store::add_plain_message(db(), conv_,
                                           i % 2 ? store::Author::kUser : store::Author::kAssistant,
                                           "  発言 " + std::to_string(i) + "\n"));
    }
    return issue->id;
  }
  // Collects the payloads as raw JSON text, in the order they were emitted, so a comparison covers
  // the number of events as well.
  std::vector<std::string> summary_events() {
    std::vector<std::string> out;
    for (const auto& e : recorded()) {
      if (e.event == "session:summary") out.push_back(e.payload_json);
    }
    return out;
  }
  std::string conv_;
};

TEST_F(HandoverSummary, TheRequestCarriesTheFactsAndTheLast60MessagesWithoutTools) {
  // With 75 messages and a limit of 60, the first 15 fall away and the request runs from "発言 16"
  // to "発言 75".
  with_issue_and_messages(75);
  // Three steps but one flag: the flag list may be shorter than the list of steps.
  ASSERT_TRUE(store::upsert_plan_state(db(), conv_, "DB を移す", {"退避", "移行", "確認"}, {true}));
  // Three transitions; the last one has no trace.
  const std::pair<const char*, const char*> events[] = {
      {"set_plan", R"({"goal":"DB を移す"})"},
      {"set_issue", R"({"title":"移行の段取り"})"},
      {"set_issue", nullptr}};
  for (const auto& [name, args] : events) {
    auto event = store::insert_tool_event(db(), conv_, name, std::nullopt, std::nullopt);
    ASSERT_TRUE(event);
    // A null argument text means that the event is stored without a trace, so the request has to
    // cope with an event whose arguments are unknown.
    if (args) {
      ASSERT_TRUE(store::insert_tool_trace(db(), conv_, *event, args, "ok", false));
    }
  }
  ASSERT_TRUE(provider_.set_script(reply_script("## 決まったこと\n- 移す")));

  EXPECT_EQ(value_of("summarise_session", {{"convId", conv_}}), "## 決まったこと\n- 移す");
  std::vector<json> bodies = chat_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  const json& body = bodies[0];
  EXPECT_FALSE(body.contains("tools"));
  // A missing "stream" counts as false here, so both leaving it out and sending false pass.
  EXPECT_NE(body.value("stream", false), true);
  // The system prompt, the input text, then the loop's round status.
  ASSERT_GE(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][1]["role"], "user");
  // The whole input text is compared byte for byte with a file, so any change to its wording,
  // order or trimming of messages needs that file updated. The path is relative to the working
  // directory.
  EXPECT_EQ(body["messages"][1]["content"].get<std::string>(),
            zor_test::read_file_bytes("fixtures/handover_request.txt"));
}

TEST_F(HandoverSummary, TheTrimmedReplyIsStoredWithItsHistoryAndAnnounced) {
  const std::string issue = with_issue_and_messages(2);
  // Newlines and spaces surround the reply; the value returned, the history row, the issue and the
  // event must all hold the trimmed text.
  ASSERT_TRUE(provider_.set_script(reply_script("\n\n  要約です\n\n")));
  EXPECT_EQ(value_of("summarise_session", {{"convId", conv_}}), "要約です");
  EXPECT_EQ(sql("SELECT summary FROM summary_history WHERE issue_id='" + issue + "'"), "要約です");
  EXPECT_EQ(store::issue_by_id(db(), issue)->summary, "要約です");
  // The event is compared as text. json objects keep their keys sorted, so the expected text has
  // conv_id, issue_id and summary in that order.
  const std::string payload =
      json{{"conv_id", conv_}, {"issue_id", issue}, {"summary", "要約です"}}.dump();
  EXPECT_EQ(summary_events(), std::vector<std::string>{payload});
  // The summary runs with a limit of one round and uses it, which gives "1/1".
  EXPECT_EQ(sql("SELECT rounds_used || '/' || max_rounds FROM round_stats"), "1/1");
}

TEST_F(HandoverSummary, FailuresStoreNothingAndEmitNothing) {
  // No current issue, even without messages.
  EXPECT_EQ(rejection_of("summarise_session", {{"convId", conv_}}), handover::kNoCurrentIssueText);
  // No messages: no request.
  auto issue = store::insert_issue(db(), "t", std::nullopt);
  ASSERT_TRUE(issue);
  ASSERT_TRUE(store::set_current_issue(db(), conv_, issue->id));
  EXPECT_EQ(rejection_of("summarise_session", {{"convId", conv_}}),
            "まだ要約できる発言がありません");
  // Both refusals came before any contact with the provider.
  EXPECT_TRUE(chat_bodies().empty());
  ASSERT_TRUE(store::add_plain_message(db(), conv_, store::Author::kUser, "hi"));

  // A reply of white space only.
  ASSERT_TRUE(provider_.set_script(reply_script(" \n\u3000")));
  EXPECT_EQ(rejection_of("summarise_session", {{"convId", conv_}}),
            "要約の生成に失敗しました: モデルが空の応答を返しました（finish_reason=stop）");
  // A server error is not retried.
  ASSERT_TRUE(provider_.set_script(R"({"replies":[{"status":500,"body":"down"},
    {"events":[{"text":"late"}]}]})"));
  EXPECT_EQ(rejection_of("summarise_session", {{"convId", conv_}}),
            "要約の生成に失敗しました: llm: http 500: down");
  // One request, though the blank reply above took one as well: the count covers what was sent
  // since the latest script was set.
  EXPECT_EQ(chat_bodies().size(), 1u);

  // After all four failures the issue's summary is still empty, and there is neither a history row
  // nor an event.
  EXPECT_EQ(store::issue_by_id(db(), issue->id)->summary, "");
  EXPECT_EQ(sql("SELECT count(*) FROM summary_history"), "0");
  EXPECT_TRUE(summary_events().empty());
}

// A conversation not ready for a summary is refused; a failed request is a fault.
TEST_F(HandoverSummary, NotReadyIsARefusalAndAFailedRequestAFault) {
  using ipc::ErrorCode;
  // Builds a complete reply, so the comparisons below check kind, text and error code together.
  const auto rejected = [](std::string text, ErrorCode code) {
    return ipc::CallReply{ipc::CallReply::Kind::kRejection, std::move(text), code};
  };
  EXPECT_EQ(invoke("summarise_session", {{"convId", conv_}}),
            rejected(std::string(handover::kNoCurrentIssueText), ErrorCode::kRefused));
  // Zero messages: the issue is set, so the refusal moves on from the missing issue to the missing
  // messages.
  with_issue_and_messages(0);
  EXPECT_EQ(invoke("summarise_session", {{"convId", conv_}}),
            rejected(std::string(handover::kNothingToSummariseText), ErrorCode::kRefused));
  ASSERT_TRUE(store::add_plain_message(db(), conv_, store::Author::kUser, "hi"));
  ASSERT_TRUE(provider_.set_script(R"({"replies":[{"status":500,"body":"down"}]})"));
  EXPECT_EQ(invoke("summarise_session", {{"convId", conv_}}),
            rejected("要約の生成に失敗しました: llm: http 500: down", ErrorCode::kFault));
}

// Every kind, with the text the page shows and its code.
TEST(HandoverFailure, EachKindHasItsTextAndCode) {
  using handover::HandoverError;
  using Code = CommandError::Code;
  // One failure together with the code and text that the command must make of it.
  struct Case {
    HandoverError error;
    Code code;
    std::string text;
  };
  const Case cases[] = {
      {HandoverError::no_current_issue(), Code::kRefused,
       std::string(handover::kNoCurrentIssueText)},
      {HandoverError::nothing_to_summarise(), Code::kRefused,
       std::string(handover::kNothingToSummariseText)},
      {HandoverError::no_summary_yet("移行"), Code::kRefused,
       "話題「移行」にはまだ要約がありません。先に summarise を呼んでから引き継いでください。"},
      {HandoverError::summary_failed("llm: http 500: down"), Code::kFault,
       "要約の生成に失敗しました: llm: http 500: down"},
      // A store step's failure is a fault, even a row not found.
      {HandoverError::store(zor_core::store::StoreError::not_found("conversation c")), Code::kFault,
       "not found: conversation c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(commands::handover::handover_failure(c.error), (CommandError{c.code, c.text}));
  }
}

// The model calls a tool although none was offered. The call must not be carried out, and the
// model gets a second request in which to write its summary.
TEST_F(HandoverSummary, AToolCallIsRefusedAndTheClosingRequestEndsTheTurn) {
  const std::string issue = with_issue_and_messages(2, "元の題");
  ASSERT_TRUE(provider_.set_script(R"({"replies":[
    {"events":[{"tool_call":{"index":0,"id":"c1","name":"update_issue",
                             "arguments":"{\"title\":\"乗っ取り\"}"}},
               {"finish_reason":"tool_calls"}]},
    {"events":[{"text":"閉じの要約"},{"finish_reason":"stop"}]}]})"));
  EXPECT_EQ(value_of("summarise_session", {{"convId", conv_}}), "閉じの要約");
  EXPECT_EQ(store::issue_by_id(db(), issue)->title, "元の題");
  std::vector<json> bodies = chat_bodies();
  // The tool call uses up the one round, and the closing request makes the second body. Neither
  // may offer tools.
  ASSERT_EQ(bodies.size(), 2u);
  for (const json& body : bodies) EXPECT_FALSE(body.contains("tools"));
  // The refusal went back to the model before the closing request.
  const json& messages = bodies[1]["messages"];
  bool refused = false;
  // Searches for a tool message that names the refused tool instead of relying on its position in
  // the list.
  for (const json& m : messages) {
    if (m["role"] == "tool" &&
        m["content"].get<std::string>().find("update_issue") != std::string::npos) {
      refused = true;
    }
  }
  EXPECT_TRUE(refused) << messages.dump();
}

// Adds nothing to the fixture; it gives the handover tests a suite name of their own.
class HandoverCommands : public HandoverSummary {};

TEST_F(HandoverCommands, NextSessionOpensTheFollowUpFromTheStoredSummary) {
  const std::string old_issue = with_issue_and_messages(3, "段取り");
  ASSERT_TRUE(provider_.set_script(reply_script(" 次はテスト \n")));
  json reply = value_of("next_session", {{"convId", conv_}});
  // The new ids are not known beforehand, so they are taken from the reply and put back into the
  // expected object. The comparison then checks the other values and that there are no further
  // keys.
  const std::string new_conv = reply["conv_id"].get<std::string>();
  const std::string new_issue = reply["issue_id"].get<std::string>();
  EXPECT_EQ(reply, (json{{"conv_id", new_conv},
                         {"issue_id", new_issue},
                         {"issue_title", "段取り"},
                         {"project_id", nullptr},
                         {"summary", "次はテスト"}}));
  // Both ids must be new: the handover opens a second conversation with an issue of its own and
  // does not reuse the old ones.
  EXPECT_NE(new_conv, conv_);
  EXPECT_NE(new_issue, old_issue);

  auto conv = store::conversation_by_id(db(), new_conv);
  ASSERT_TRUE(conv);
  EXPECT_EQ(conv->forked_from, conv_);
  EXPECT_EQ(conv->title, "段取り");
  EXPECT_EQ(conv->project_id, std::nullopt);
  auto messages = store::messages_of(db(), new_conv);
  ASSERT_TRUE(messages);
  ASSERT_EQ(messages->size(), 1u);
  EXPECT_EQ((*messages)[0].author, store::Author::kAssistant);
  // The new conversation starts with one assistant message, made of a heading with the issue's
  // title, a blank line and the trimmed summary.
  EXPECT_EQ((*messages)[0].text, "前のセッションからの引き継ぎ（段取り）\n\n次はテスト");
  auto current = store::current_issue_of(db(), new_conv);
  // Two things are checked: that the store call succeeded, and that the conversation has a current
  // issue at all.
  ASSERT_TRUE(current && *current);
  EXPECT_EQ((**current).id, new_issue);
  EXPECT_EQ((**current).summary, "次はテスト");
  // The old conversation keeps its issue, which carries the summary too.
  EXPECT_EQ(store::issue_by_id(db(), old_issue)->summary, "次はテスト");
}

TEST_F(HandoverCommands, NothingIsOpenedWhenTheSummaryOrAStepFails) {
  with_issue_and_messages(2, "段取り");
  ASSERT_TRUE(provider_.set_script(R"({"replies":[{"status":500,"body":"down"}]})"));
  EXPECT_EQ(rejection_of("next_session", {{"convId", conv_}}),
            "要約の生成に失敗しました: llm: http 500: down");
  // The one conversation is the fixture's own, so the failed summary stopped the command before it
  // opened anything.
  EXPECT_EQ(sql("SELECT count(*) FROM conversations"), "1");

  // A blank stored summary is refused by the opening itself.
  const auto opened = handover::open_handover_session(db(), conv_);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), handover::HandoverError::no_summary_yet("段取り"));
  EXPECT_EQ(
      opened.error().display(),
      "話題「段取り」にはまだ要約がありません。先に summarise を呼んでから引き継いでください。");

  // The first message's insert fails: what was made goes again.
  {
    // The connection is locked until this block ends. It has to be released before the command
    // below, whose store steps work on the same store.
    auto conn = db().lock_connection();
    // The trigger blocks assistant messages, which is what the handover writes first into its new
    // conversation. The conversation and the issue are made before that and have to be removed
    // again.
    ASSERT_TRUE(conn->execute_batch(
        "CREATE TRIGGER no_handover BEFORE INSERT ON messages WHEN NEW.author = 'assistant' "
        "BEGIN SELECT RAISE(ABORT, 'handover blocked'); END;"));
  }
  ASSERT_TRUE(provider_.set_script(reply_script("要約")));
  EXPECT_EQ(rejection_of("next_session", {{"convId", conv_}}), "sqlite: handover blocked");
  // Still one conversation and one issue, the old ones; the summary itself was made before the
  // failing step.
  EXPECT_EQ(sql("SELECT count(*) FROM conversations"), "1");
  EXPECT_EQ(sql("SELECT count(*) FROM issues"), "1");
}

// A step fails and so does taking back what was made: the caller still gets the first failure,
// and the row left behind is named once at WARN.
TEST_F(HandoverCommands, AnOpeningThatCannotBeTakenBackSaysWhatWasLeft) {
  with_issue_and_messages(2, "段取り");
  {
    auto conn = db().lock_connection();
    // The first trigger makes the opening fail, the second makes removing the new conversation
    // fail, so the undo gets stuck at that row.
    ASSERT_TRUE(conn->execute_batch(
        "CREATE TRIGGER no_handover BEFORE INSERT ON messages WHEN NEW.author = 'assistant' "
        "BEGIN SELECT RAISE(ABORT, 'handover blocked'); END;"
        "CREATE TRIGGER no_undo BEFORE DELETE ON conversations "
        "BEGIN SELECT RAISE(ABORT, 'undo blocked'); END;"));
  }
  ASSERT_TRUE(provider_.set_script(reply_script("要約")));
  // Starts after the setup and before the command, so that the warning is caught.
  zor_test::LogCapture capture;
  // The caller sees "handover blocked", the cause; "undo blocked" appears in the log alone.
  EXPECT_EQ(rejection_of("next_session", {{"convId", conv_}}), "sqlite: handover blocked");
  // The fixture's conversation and the one that could not be removed.
  EXPECT_EQ(sql("SELECT count(*) FROM conversations"), "2");
  EXPECT_EQ(sql("SELECT count(*) FROM issues"), "1");  // the issue could be taken back
  // With two conversations in the store, the one that is not conv_ must be the row left behind,
  // whose id the warning has to name.
  const std::string stray = sql("SELECT id FROM conversations WHERE id <> '" + conv_ + "'");
  EXPECT_EQ(capture.count(zor_core::log::Level::kWarn, handover::kHandoverNotTakenBack), 1u);
  for (const auto& event : capture.events()) {
    if (event.message != handover::kHandoverNotTakenBack) continue;
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& field : event.fields) fields.emplace_back(field.name, field.value);
    // The fields are compared as a list, so their order counts as well as their names and values.
    EXPECT_EQ(fields,
              (std::vector<std::pair<std::string, std::string>>{
                  {"row", "conversation"}, {"id", stray}, {"error", "sqlite: undo blocked"}}));
  }
}

TEST_F(HandoverCommands, WithoutAClientBothCommandsReplyTheKeyText) {
  with_issue_and_messages(1);
  // A null client stands for the state in which no key has been registered.
  app::set_llm_client(state().model, nullptr);
  for (const char* name : {"summarise_session", "next_session"}) {
    EXPECT_EQ(rejection_of(name, {{"convId", conv_}}),
              "APIキーが未登録です。設定画面でキーを登録してください。")
        << name;
  }
  // The missing client is noticed before anything else happens: no event is emitted and nothing is
  // sent.
  EXPECT_TRUE(recorded().empty());
  EXPECT_TRUE(chat_bodies().empty());
}

TEST_F(HandoverCommands, TheSessionsHostSummarisesAndHandsOver) {
  with_issue_and_messages(2, "段取り");
  ASSERT_TRUE(provider_.set_script(reply_script("要約")));
  // The adapter is built for one conversation with the same store and client as the commands, so
  // its results can be checked with the same helpers.
  session::HandoverAdapter adapter(app(), state().store, app::llm_client(state().model), conv_);
  // The order matters: this call stores the summary that hand_over() then reads. Without it the
  // issue's summary would be blank and the handover refused.
  EXPECT_EQ(adapter.request_summary({}).value(), "要約");
  auto handed = adapter.hand_over({});
  ASSERT_TRUE(handed);
  EXPECT_EQ(*handed,
            "保存済みの要約を持って新しいセッション「段取り」へ引き継ぎました。続きはそちらで話して"
            "ください。");
  std::vector<std::string> handovers;
  for (const auto& e : recorded()) {
    if (e.event == "session:handover") handovers.push_back(e.payload_json);
  }
  ASSERT_EQ(handovers.size(), 1u);
  // The payload is parsed and checked key by key, because it also belongs to a conversation whose
  // id is made at run time.
  auto payload = zor_core::json::parse_value(handovers[0]);
  ASSERT_TRUE(payload);
  EXPECT_EQ((*payload)["from_conv_id"], conv_);
  EXPECT_EQ((*payload)["issue_title"], "段取り");
  EXPECT_EQ((*payload)["project_id"], nullptr);

  // Without a current issue the model gets the refusal as the tool's error.
  auto other = store::insert_conversation(db(), "o", std::nullopt);
  ASSERT_TRUE(other);
  session::HandoverAdapter none(app(), state().store, app::llm_client(state().model), other->id);
  // The refusal comes back as an error value with the same text that the command replies for this
  // case.
  EXPECT_EQ(none.hand_over({}).error().text, handover::kNoCurrentIssueText);
}

}  // namespace handover_test
}  // namespace tarn_agent::commands::conversations
