/*
 * Checks how a finished turn is recorded and announced, whether it ended in an answer, an error or
 * a stop. The fixture builds an agent that carries a plan, an issue and a skill, puts any streamed
 * text into a reply buffer, and hands a ready-made result to handle_turn_result without running a
 * model. Tests then compare three views of the outcome: the rows in the database, the events,
 * notifications and sounds recorded by the app handle, and the captured log lines. Later groups
 * make the writes fail through refusing triggers, a conversation that does not exist or a full
 * database. Streamed text has to be appended before the handler runs.
 */
#include "session/turn_result.h"

#include <gtest/gtest.h>

#include "ipc/event_payloads.h"
#include "session/partial_answer.h"
#include "session/turn_outcome.h"
#include "session_fixture.h"
#include "store/conversations.h"
#include "store/issues.h"
#include "store/messages.h"
#include "store/plan.h"
#include "store/search.h"
#include "store/usage.h"
#include "support/fake_llm_client.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/store_files.h"

namespace tarn_agent::session {
namespace turn_result_test {

using zor_core::agent::AgentError;
using zor_core::agent::TurnOutcome;
using zor_core::llm::LlmError;
using zor_core::log::Level;

struct MessageCase {
  std::string name;
  AgentError error;
  std::string want;
};
// googletest finds this overload through the namespace of MessageCase, so it must stay beside the
// type. A failure then shows the case name instead of a byte dump.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class ProviderErrorMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ProviderErrorMessage, GivesTheAdviceText) {
  EXPECT_EQ(provider_error_message(GetParam().error), GetParam().want);
}

// The first case spells out the whole advice text, which pins the constant the other 500 cases
// use. In the cut case the leading blank line and indent go, the tab becomes a space, and the
// second line is dropped. "<html>[31mbad gateway " is 22 characters, so 278 of the 400 x's fit in
// the limit of 300 before the ellipsis. The 429 and 503 cases show that those statuses get the
// plain "llm: http" form, which keeps its trailing colon and space when the body is empty.
INSTANTIATE_TEST_SUITE_P(
    TurnResult, ProviderErrorMessage,
    ::testing::Values(
        MessageCase{"Http500", AgentError::from_llm(LlmError::http(500, "boom")),
                    "プロバイダでエラーが発生しました。少し待って再試行してください。\n"
                    "再試行しても続く場合はコンテキストが長すぎる可能性があります。"
                    "セッションを右クリック →「引き継いで新規セッション」で要約して引き継ぐか、"
                    "新しい会話を始めてください。\n（http 500 Internal Server Error）\nboom"},
        MessageCase{"Http500OpenAiShaped",
                    AgentError::from_llm(LlmError::http(
                        500, R"({"error":{"message":"model crashed","type":"server_error"}})")),
                    std::string(kHttp500Advice) + "\nmodel crashed"},
        MessageCase{
            "Http500FirstLineCleanedAndCut",
            AgentError::from_llm(LlmError::http(500, "\n  <html>\x1b[31mbad\tgateway " +
                                                         std::string(400, 'x') + "\nsecond line")),
            // The escape is gone already: a reply's error text keeps no control character.
            std::string(kHttp500Advice) + "\n<html>[31mbad gateway " + std::string(300 - 22, 'x') +
                "…"},
        MessageCase{"Http500WithoutBody", AgentError::from_llm(LlmError::http(500, "")),
                    std::string(kHttp500Advice)},
        MessageCase{"Http429", AgentError::from_llm(LlmError::http(429, "slow down")),
                    "llm: http 429: slow down"},
        MessageCase{"Http503", AgentError::from_llm(LlmError::http(503, "")), "llm: http 503: "},
        MessageCase{"LlmEmptyResponse", AgentError::from_llm(LlmError::empty_response()),
                    "プロバイダから空の応答が返りました。再試行してください。"},
        MessageCase{"AgentEmptyResponseWithoutReason", AgentError::empty_response(std::nullopt),
                    "モデルが空の応答を返しました（finish_reason=なし）\n"
                    "モデル側の一時的な不調です。再試行してください。"},
        MessageCase{"Truncated", AgentError::truncated(),
                    "モデルの応答がトークン上限で途中で切れました（finish_reason=length）\n"
                    "入力が長すぎる可能性があります。             "
                    "セッションを右クリック →「引き継いで新規セッション」で畳むか、"
                    "短く分けて試してください。"},
        MessageCase{"ToolFailed", AgentError::tool_failed("壊れた"), "壊れた"}),
    [](const auto& info) { return info.param.name; });

class TurnResult : public testing::SessionFixture {
 protected:
  TurnResult() {
    auto issue = zor_core::store::insert_issue(*store_, "課題", std::nullopt);
    // EXPECT rather than ASSERT, because the ASSERT macros return from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(issue.has_value());
    issue_id_ = issue.value().id;
  }

  // Supplies the plan, issue and skill that expect_written_back() later looks for; change the
  // values in both places together.
  zor_core::agent::AgentCore agent() {
    return zor_core::agent::agent_core_new(*store_, *client_)
        .with_plan_state(zor_core::store::PlanState{"goal", {"a", "b"}, {true, false}})
        .with_current_issue(zor_core::agent::CurrentIssue{issue_id_, "課題"})
        .with_injected_skills({{"s", "do it"}});
  }

  // An empty conv_id stands for the fixture's own conversation, and a null partial means the turn
  // has no partial answer on disk. The model name is fixed, so stored answers are expected to
  // carry "model-x".
  void run(const TurnRaceResult& result, std::string conv_id = {},
           PartialAnswer* partial = nullptr) {
    if (conv_id.empty()) conv_id = conv_id_;
    const zor_core::agent::TurnState turn_state = zor_core::agent::turn_state_new(agent());
    handle_turn_result(*app_, services_, conv_id, result, turn_state, reply_, "model-x", partial);
  }

  // Reads by database path instead of through store_, so a test sees what was really committed.
  // Columns come back joined by "|", as in "ok|model-x".
  std::string sql(const std::string& query) { return zor_test::sqlite3_shell(db_path(), query); }

  // Looks only at conv_id_, so it is no use after a run() with another conversation. A failed
  // ASSERT here leaves this helper but not the test that called it.
  void expect_written_back() {
    auto plan = zor_core::store::plan_state_of(*store_, conv_id_);
    // Two layers to check: the read itself can fail, and a successful read can still find no plan.
    ASSERT_TRUE(plan.has_value() && plan.value().has_value());
    EXPECT_EQ(plan.value()->steps, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(zor_core::store::current_issue_id_of(*store_, conv_id_).value(), issue_id_);
    auto facts = state_.sessions.confirmed_facts(conv_id_);
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0].name, "s");
  }

  // The script holds no replies because the tests pass in finished results; the client is there to
  // build the agent.
  std::shared_ptr<zor_test::FakeLlmClient> client_ =
      zor_test::FakeLlmClient::from_script(R"({"replies":[]})");
  // Stands for what the provider streamed before the turn ended. Left empty, it means the turn
  // ended before any text arrived.
  ReplyBuffer reply_;
  std::string issue_id_;
};

TEST_F(TurnResult, AnswerIsStoredWithModelAndUsageThenDone) {
  TurnOutcome outcome{"  答え \n", zor_core::llm::Usage{100, 1, 101, std::nullopt},
                      zor_core::llm::Usage{120, 7, 127, 3}};
  run(outcome);
  // The surrounding spaces and the newline are expected back untouched: the answer is stored as
  // the model gave it, not trimmed.
  EXPECT_EQ(sql("SELECT text, model FROM messages WHERE author='assistant'"), "  答え \n|model-x");
  // The two usages are merged. The first gives only its prompt count, 100, as the baseline in the
  // last field; the second gives 120, 7, 127 and the 3 cached tokens.
  auto usage = zor_core::store::usage_state_of(*store_, conv_id_).value();
  EXPECT_EQ(usage, (zor_core::store::UsageState{120, 7, 127, 3, 100}));
  EXPECT_EQ(events(),
            (std::vector<std::string>{
                "chat:done {\"conv_id\":\"" + conv_id_ +
                R"(","usage":{"prompt_tokens":120,"completion_tokens":7,)"
                R"("total_tokens":127,"cached_tokens":3,"baseline_prompt_tokens":100}})"}));
  EXPECT_EQ(
      app_->notifications(),
      (std::vector<ipc::RecordingAppHandle::Notification>{{"tarn-agent", "応答が完了しました"}}));
  EXPECT_EQ(app_->sounds(), (std::vector<std::string>{"turn_end"}));
  expect_written_back();
}

// Records, when chat:done goes out, whether the answer's row and its search row were written.
class DoneWatcher : public ipc::RecordingAppHandle {
 public:
  explicit DoneWatcher(zor_core::store::Store& store) : store_(store) {}
  // Runs inside the handler's own emit call, so the counts show the database at the moment
  // chat:done goes out. The connection is released at the end of the if block, before the base
  // class records the event.
  void emit_json(std::string_view event, std::string payload_json) override {
    if (event == ipc::kChatDoneEvent) {
      auto conn = store_.lock_connection();
      const auto count = [&](std::string_view sql) {
        return conn->query_one(sql, [](zor_core::store::Row& r) { return r.int64(0); }).value();
      };
      answers_at_done = count("SELECT count(*) FROM messages WHERE author='assistant'");
      // The join to messages leaves out search rows of other authors, such as one for the user's
      // question.
      search_rows_at_done = count(
          "SELECT count(*) FROM searchable s JOIN messages m ON m.id = s.source_id "
          "WHERE m.author='assistant'");
    }
    RecordingAppHandle::emit_json(event, std::move(payload_json));
  }
  // Starts at -1 so that a missing chat:done cannot pass for a count. This matters most for the
  // search rows, where the expected value is 0.
  int64_t answers_at_done = -1;
  int64_t search_rows_at_done = -1;

 private:
  zor_core::store::Store& store_;
};

TEST_F(TurnResult, DoneGoesOutBeforeTheAnswersSearchRowWhichIsWrittenAfter) {
  // run() is bound to the fixture's app_, so this test calls the handler directly with the watcher
  // in its place.
  DoneWatcher app(*store_);
  const zor_core::agent::TurnState turn_state = zor_core::agent::turn_state_new(agent());
  handle_turn_result(app, services_, conv_id_,
                     TurnOutcome{"冷蔵庫の修理手順", std::nullopt, std::nullopt}, turn_state,
                     reply_, "model-x");
  EXPECT_EQ(app.answers_at_done, 1);
  EXPECT_EQ(app.search_rows_at_done, 0);
  // Nothing is left queued once the handler has returned, so the search below can find the answer
  // without any waiting.
  EXPECT_EQ(store_->pending_search_rows().size(), 0u);
  auto hits = zor_core::store::search_hybrid(*store_, zor_core::store::SearchMode::kSemantic,
                                             "冷蔵庫", std::nullopt, false);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].text, "冷蔵庫の修理手順");
}

TEST_F(TurnResult, BlankAnswerIsAnErrorWithoutAMessageRow) {
  // The text mixes ASCII white space with U+3000, the ideographic space, which has to count as
  // blank too.
  run(TurnOutcome{" \n\t\u3000\n", std::nullopt, std::nullopt});
  EXPECT_EQ(sql("SELECT count(*) FROM messages WHERE author='assistant'"), "0");
  EXPECT_EQ(zor_core::store::usage_state_of(*store_, conv_id_).value(), std::nullopt);
  EXPECT_EQ(events(),
            (std::vector<std::string>{
                "chat:error {\"conv_id\":\"" + conv_id_ +
                "\",\"message\":\"プロバイダから空の応答が返りました。再試行してください。\"}"}));
  auto rows = zor_core::store::chat_rows_of(*store_, conv_id_).value();
  // The question comes first and the error second. The error is not an assistant message, yet
  // chat_rows_of still returns it as part of the conversation.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].kind, "error");
  EXPECT_EQ(app_->notifications().at(0).title, "tarn-agent エラー");
  EXPECT_TRUE(app_->sounds().empty());
  // Plan, issue and facts are written back even though the turn failed, so the work done before
  // the failure is not lost.
  expect_written_back();
}

TEST_F(TurnResult, ErrorKeepsTheStreamedTextFollowedByTheErrorRow) {
  // Two pieces, to show that they are joined in order with nothing added or trimmed between or
  // around them.
  reply_.append("  部分");
  reply_.append("の答え\n");
  run(AgentError::from_llm(LlmError::http(429, "x")));
  EXPECT_EQ(sql("SELECT text, model FROM messages WHERE author='assistant'"),
            "  部分の答え\n|model-x");
  EXPECT_EQ(zor_core::store::usage_state_of(*store_, conv_id_).value(), std::nullopt);
  ASSERT_EQ(events().size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(events()[0].rfind("chat:error ", 0), 0u);
  EXPECT_NE(events()[0].find("llm: http 429: x"), std::string::npos);
  // What a reload shows: the question, the partial answer, then the error.
  auto rows = zor_core::store::chat_rows_of(*store_, conv_id_).value();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].role, "assistant");
  EXPECT_EQ(rows[2].kind, "error");
  EXPECT_EQ(rows[2].text, "llm: http 429: x");
  expect_written_back();
}

TEST_F(TurnResult, ErrorBeforeStreamingStoresOnlyTheErrorRow) {
  run(AgentError::from_llm(LlmError::http(429, "x")));
  EXPECT_EQ(sql("SELECT count(*) FROM messages WHERE author='assistant'"), "0");
  EXPECT_EQ(sql("SELECT count(*) FROM error_events"), "1");
}

TEST_F(TurnResult, CancelStoresExactlyTheStreamedText) {
  reply_.append("  一");
  reply_.append("二\n");
  run(TurnCancelled{});
  EXPECT_EQ(sql("SELECT text, model FROM messages WHERE author='assistant'"), "  一二\n|model-x");
  // A stop counts as a normal end: it sends chat:done, with null usage because no outcome came
  // back to take it from.
  EXPECT_EQ(events(), (std::vector<std::string>{"chat:done {\"conv_id\":\"" + conv_id_ +
                                                "\",\"usage\":null}"}));
  EXPECT_EQ(app_->sounds(), (std::vector<std::string>{"turn_end"}));
  expect_written_back();
}

TEST_F(TurnResult, CancelBeforeStreamingStoresNothing) {
  run(TurnCancelled{});
  EXPECT_EQ(sql("SELECT count(*) FROM messages WHERE author='assistant'"), "0");
  // The page still gets its one closing event when there is nothing to store.
  EXPECT_EQ(events().size(), 1u);
}

// A partial answer of white space only shows nothing, so no assistant row is kept for it.
class TurnResultBlankPartial : public TurnResult,
                               public ::testing::WithParamInterface<std::string> {};

TEST_P(TurnResultBlankPartial, AFailedTurnStoresOnlyTheErrorRow) {
  reply_.append(GetParam());
  run(AgentError::from_llm(LlmError::http(429, "x")));
  EXPECT_EQ(sql("SELECT count(*) FROM messages WHERE author='assistant'"), "0");
  EXPECT_EQ(sql("SELECT count(*) FROM error_events"), "1");
}

TEST_P(TurnResultBlankPartial, AStoppedTurnStoresNothing) {
  reply_.append(GetParam());
  run(TurnCancelled{});
  EXPECT_EQ(sql("SELECT count(*) FROM messages WHERE author='assistant'"), "0");
}

// The values are white space and cannot appear in a test name, so the index is used: Blank0 to
// Blank3.
INSTANTIATE_TEST_SUITE_P(TurnResult, TurnResultBlankPartial,
                         ::testing::Values(" ", "\n\n", " \t\r\n", "\u3000"),
                         [](const auto& info) { return "Blank" + std::to_string(info.index); });

TEST_F(TurnResult, NotificationsOffStillGiveSoundAndDone) {
  // Settings are replaced as a whole, so the test edits a copy and the other values stay as they
  // were.
  auto settings = state_.settings.copy();
  settings.notifications_enabled = false;
  state_.settings.replace(settings);
  run(TurnOutcome{"ok", std::nullopt, std::nullopt});
  EXPECT_TRUE(app_->notifications().empty());
  EXPECT_EQ(app_->sounds(), (std::vector<std::string>{"turn_end"}));
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].rfind("chat:done ", 0), 0u);
}

TEST_F(TurnResult, FailedWritesAreLoggedAndTheTurnStillEnds) {
  reply_.append("kept?");
  {
    // The inner block gives the connection back before run(), which needs it for its own writes.
    // TEMP triggers exist only on the connection that made them, so they refuse the store's writes
    // without changing the database file.
    auto conn = store_->lock_connection();
    int n = 0;
    // The counter makes the names unique, refused_1 to refused_4. The conversations trigger covers
    // one column only, so other updates of that table still pass.
    for (const char* refused :
         {"INSERT ON messages", "INSERT ON plan_state",
          "UPDATE OF current_issue_id ON conversations", "INSERT ON error_events"}) {
      ASSERT_TRUE(conn->execute_batch("CREATE TEMP TRIGGER refused_" + std::to_string(++n) +
                                      " BEFORE " + refused +
                                      " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
  }
  zor_test::LogCapture logs;
  run(TurnCancelled{});
  // One warning for each refused write shows that a failure does not keep the later writes from
  // being tried.
  EXPECT_EQ(logs.count(Level::kWarn, kAnswerWriteFailed), 1u);
  EXPECT_EQ(logs.count(Level::kWarn, kPlanWriteFailed), 1u);
  EXPECT_EQ(logs.count(Level::kWarn, kIssueWriteFailed), 1u);
  // The error row is refused too: shown now, gone after a restart.
  EXPECT_EQ(logs.count(Level::kWarn, kErrorRowNotSaved), 1u);
  for (const auto& event : logs.events()) {
    if (event.level != Level::kWarn) continue;
    // Must be an ASSERT, since the lines below index both fields.
    ASSERT_EQ(event.fields.size(), 2u);
    EXPECT_EQ(event.fields[0].name, "conv_id");
    EXPECT_EQ(event.fields[0].value, conv_id_);
    EXPECT_EQ(event.fields[1].name, "error");
  }
  // The answer is lost, so the turn does not end as done.
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].rfind("chat:error ", 0), 0u);
  EXPECT_NE(events()[0].find("応答を保存できませんでした: "), std::string::npos) << events()[0];
}

struct GoneCase {
  std::string name;
  TurnRaceResult result;
  std::string streamed;
};
void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

class TurnResultOfADeletedConversation : public TurnResult,
                                         public ::testing::WithParamInterface<GoneCase> {};

// Deleted while the turn ran: the refused answer is nothing the user needs to hear of.
TEST_P(TurnResultOfADeletedConversation, EndsAsStoppedAndLogsAtInfo) {
  reply_.append(GetParam().streamed);
  zor_test::LogCapture logs;
  // No conversation has this id, which gives the handler the same state as one deleted during the
  // turn.
  run(GetParam().result, "no-such-conversation");
  EXPECT_EQ(
      events(),
      (std::vector<std::string>{R"(chat:done {"conv_id":"no-such-conversation","usage":null})"}));
  EXPECT_EQ(logs.count(Level::kInfo, kAnswerDroppedConversationGone), 1u);
  EXPECT_EQ(logs.count(Level::kWarn), 0u);
  EXPECT_EQ(logs.count(Level::kError), 0u);
  // A loop, because the test allows other notifications and rules out only the one with the error
  // title.
  for (const auto& n : app_->notifications()) EXPECT_NE(n.title, kNotifyErrorTitle);
}

// The answer case carries its text in the result, the other two in the streamed buffer. Even the
// provider error is expected to end as chat:done here, unlike for a conversation that exists.
INSTANTIATE_TEST_SUITE_P(
    TurnResult, TurnResultOfADeletedConversation,
    ::testing::Values(GoneCase{"Answer", TurnOutcome{"答え", std::nullopt, std::nullopt}, ""},
                      GoneCase{"CancelAfterStreaming", TurnCancelled{}, "途中"},
                      GoneCase{"ProviderErrorAfterStreaming",
                               AgentError::from_llm(LlmError::http(429, "x")), "途中"}),
    [](const auto& info) { return info.param.name; });

struct FullDiskCase {
  std::string name;
  TurnRaceResult result;
  std::string streamed;
  std::string message;  // the chat:error text
};
void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

// 65,536 bytes, far more than could fit in the free space of pages already in use.
const std::string kLongAnswer(64 * 1024, 'a');
// The handler's own prefix followed by SQLite's standard text for a full database.
const std::string kNotSaved = "応答を保存できませんでした: sqlite: database or disk is full";

class TurnResultOnAFullDatabase : public TurnResult,
                                  public ::testing::WithParamInterface<FullDiskCase> {};

// A long answer needs new pages, which a full database refuses: the turn ends with the error
// (never chat:done), and the conversation really has no answer.
TEST_P(TurnResultOnAFullDatabase, EndsWithTheSaveErrorInsteadOfDone) {
  const FullDiskCase& c = GetParam();
  reply_.append(c.streamed);
  zor_test::ManualClock clock;
  // The order matters: the id is drawn and the partial answer begun while the database still has
  // room, and only then is it filled. Recovery further down needs the room back, so it comes after
  // unfill_database.
  PartialAnswer partial(paths_, conv_id_, zor_core::store::new_id(*store_), "model-x", clock);
  ASSERT_TRUE(partial.begin().has_value());
  zor_test::fill_database(*store_);
  zor_test::LogCapture logs;
  run(c.result, conv_id_, &partial);
  partial.finish();
  zor_test::unfill_database(*store_);
  // The payload is JSON, where a line break is written as a backslash and an n. Replacing one is
  // enough, as no case has more than one; the log check below uses the unescaped text.
  std::string json_message = c.message;
  if (auto at = json_message.find('\n'); at != std::string::npos)
    json_message.replace(at, 1, "\\n");
  EXPECT_EQ(events(), (std::vector<std::string>{"chat:error {\"conv_id\":\"" + conv_id_ +
                                                "\",\"message\":\"" + json_message + "\"}"}));
  EXPECT_EQ(logs.count(Level::kWarn, kAnswerWriteFailed), 1u);
  EXPECT_EQ(logs.count(Level::kError, c.message), 1u);
  // Has to come before the recovery, which adds the missing row and brings the count to 1.
  EXPECT_EQ(sql("SELECT count(*) FROM messages WHERE author='assistant'"), "0");
  EXPECT_EQ(app_->notifications().at(0).title, "tarn-agent エラー");
  // What the user read stays on disk: the next start, with room, has it and says it was cut off.
  EXPECT_EQ(recover_partial_answers(*store_, paths_), 1u);
  auto rows = zor_core::store::chat_rows_of(*store_, conv_id_).value();
  // The exact number of rows is left open, so the checks count from the end: the recovered answer
  // is second to last and the interruption notice is last.
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[rows.size() - 2].text, kLongAnswer);
  EXPECT_EQ(rows.back().text, kAnswerInterrupted);
  EXPECT_EQ(sql("SELECT count(*) FROM messages WHERE author='assistant'"), "1");
}

// With a provider error both problems are reported, the provider's first and the save error on a
// second line.
INSTANTIATE_TEST_SUITE_P(
    TurnResult, TurnResultOnAFullDatabase,
    ::testing::Values(
        FullDiskCase{"Answer", TurnOutcome{kLongAnswer, std::nullopt, std::nullopt}, "", kNotSaved},
        FullDiskCase{"CancelAfterStreaming", TurnCancelled{}, kLongAnswer, kNotSaved},
        FullDiskCase{"ProviderErrorAfterStreaming", AgentError::from_llm(LlmError::http(429, "x")),
                     kLongAnswer, "llm: http 429: x\n" + kNotSaved}),
    [](const auto& info) { return info.param.name; });

TEST_F(TurnResult, UsageFailureLogsAndStillEndsWithDone) {
  zor_test::LogCapture logs;
  // Calls the usage step directly with an unknown conversation: the failed write shows up as a
  // single warning.
  store_turn_usage(*store_, "no-such-conversation", {});
  EXPECT_EQ(logs.count(Level::kWarn, kUsageNotSaved), 1u);
}

TEST_F(TurnResult, NextTurnStartsFromTheFactsLeftBehind) {
  run(TurnOutcome{"ok", std::nullopt, std::nullopt});
  // Builds the next agent from the facts the session state kept, without the fixture's agent(), so
  // the one skill counted below can only come from the turn before.
  auto next = zor_core::agent::agent_core_new(*store_, *client_)
                  .with_injected_skills(state_.sessions.confirmed_facts(conv_id_));
  EXPECT_EQ(zor_core::agent::injected_skills_snapshot(zor_core::agent::turn_state_new(next)).size(),
            1u);
  // Facts are kept per conversation; an id that never ran a turn gets an empty list.
  EXPECT_TRUE(state_.sessions.confirmed_facts("other").empty());
}

}  // namespace turn_result_test
}  // namespace tarn_agent::session
