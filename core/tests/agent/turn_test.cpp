// The turn loop against the scripted chat client (replies rendered to SSE and read by the real
// stream reader), with a scripted tool round in place of the real one.
#include "agent/turn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/agent_fixture.h"
#include "support/llm_test_helpers.h"
#include "support/store_rows.h"

namespace zor_core::agent {
namespace turn_test {

using testing::ElementsAre;
using testing::HasSubstr;
using zor_test::AgentFixture;

// What the scripted tool rounds saw and how they answer: each round answers every call with
// "ok", then runs `during_round` and returns the next scripted notice (none when they run out).
struct RoundScript {
  // Matched to rounds by position. An entry without a value lets the turn go on. One with text is
  // the stop notice that the turn streams before it asks for a summary.
  std::vector<std::optional<std::string>> notices;
  // May be left empty. It runs after the round's messages are appended, so a test can cancel the
  // turn at a point where the tool work is already done.
  std::function<void()> during_round;
  // Holds one entry per round. Its size before a round is also that round's index into notices.
  std::vector<std::vector<llm::ToolCall>> calls;
  std::vector<std::string> reply_texts;
};

// The turn gets its tool rounds from a factory and owns the object it is given. The script is
// therefore shared, so the test can still read what was recorded after the turn has ended.
class ScriptedToolRounds final : public ToolRounds {
 public:
  explicit ScriptedToolRounds(std::shared_ptr<RoundScript> script) : script_(std::move(script)) {}
  std::optional<std::string> run_tool_round(const AgentCore&, TurnState&,
                                            std::string_view reply_text,
                                            const std::vector<llm::ToolCall>& calls,
                                            std::vector<llm::ChatMessage>& messages,
                                            const ToolEventCallback&, std::stop_token) override {
    // Taken before the push below, so the first round has index 0 and reads the first notice.
    const size_t index = script_->calls.size();
    script_->calls.push_back(calls);
    script_->reply_texts.emplace_back(reply_text);
    // The assistant message with its calls comes first, then one tool message per call carrying
    // that call's id. Tests that index into the next request's messages rely on this order.
    messages.push_back({llm::Role::kAssistant, std::string(reply_text), calls, std::nullopt});
    for (const auto& call : calls) messages.push_back({llm::Role::kTool, "ok", {}, call.id});
    if (script_->during_round) script_->during_round();
    // With one scripted notice, round index 0 returns it, while index 1 is past the end and
    // returns nothing, so the turn goes on.
    return index < script_->notices.size() ? script_->notices[index] : std::nullopt;
  }

 private:
  std::shared_ptr<RoundScript> script_;
};

// The streamed pieces are kept beside the result, because the text the user saw and the outcome
// text can differ, as in the loop-guard test.
struct TurnRun {
  AgentResult<TurnOutcome> result;
  std::vector<std::string> tokens;
};

// Every test calls load() first. The helpers below all reach through the fixture it creates, which
// is null until then.
class TurnTest : public testing::Test {
 protected:
  // A second call replaces the whole fixture. The loop-guard test depends on this to count exactly
  // one statistics row in each pass.
  void load(std::string_view script) { fx_ = std::make_unique<AgentFixture>(script); }

  TurnRun run(const AgentCore& agent, TurnState& state, std::stop_token stop = {}) {
    zor_test::TokenRecorder tokens;
    // The factory reads rounds_ only when the turn calls it, so a test may fill or replace the
    // script at any time before run(). The empty arguments are the history and the tool event
    // callback.
    auto result = run_turn(agent, state, {}, "質問", tokens.callback(), {}, stop,
                           [this] { return std::make_unique<ScriptedToolRounds>(rounds_); });
    return {std::move(result), tokens.pieces()};
  }
  // A turn whose state the test does not read.
  TurnRun run(const AgentCore& agent, std::stop_token stop = {}) {
    TurnState state = turn_state_new(agent);
    return run(agent, state, std::move(stop));
  }

  std::vector<zor_test::FakeLlmClient::Recorded> requests() const {
    return fx_->client->requests();
  }
  int64_t count(std::string_view sql) { return zor_test::count_rows(fx_->store, sql); }
  // Counts all rows whatever their content. Zero is how the failure and cancellation tests show
  // that an unfinished turn leaves no statistic.
  int64_t round_stats() { return count("SELECT count(*) FROM round_stats"); }

  std::unique_ptr<AgentFixture> fx_;
  // A test that runs a second turn must put a new script here. The recorded calls are not reset
  // between turns, and their number selects the notice.
  std::shared_ptr<RoundScript> rounds_ = std::make_shared<RoundScript>();
};

// One complete tool call that ends its reply. Tests pass it to fmt::format as an argument, so its
// braces are single, while those in the format strings around it are doubled.
constexpr std::string_view kToolCallReply =
    R"({"events": [{"tool_call": {"index": 0, "id": "c1", "name": "read_issue", "arguments": "{}"}},
                   {"finish_reason": "tool_calls"}]})";

// Covers the shortest path, where the first request brings text and no tool call, so the turn ends
// after one round.
TEST_F(TurnTest, PlainReplyIsTheOutcome) {
  load(R"({"replies": [{"events": [{"text": "こん"}, {"text": "にちは"},
      {"finish_reason": "stop"}, {"usage": {"prompt_tokens": 10, "completion_tokens": 2,
      "total_tokens": 12}}]}]})");
  AgentConfig config;
  // Set here so that the check on the sent request shows the setting reaching the model call.
  config.reasoning = true;
  AgentCore agent = fx_->agent().with_config(config);
  TurnState state = turn_state_new(agent);

  TurnRun r = run(agent, state);

  ASSERT_TRUE(r.result.has_value()) << r.result.error().display();
  const llm::Usage usage{10, 2, 12, std::nullopt};
  // With a single request the first and the last usage are the same one, so both members of the
  // outcome hold 10, 2 and 12.
  EXPECT_EQ(*r.result, (TurnOutcome{"こんにちは", usage, usage}));
  EXPECT_THAT(r.tokens, ElementsAre("こん", "にちは"));
  EXPECT_EQ(state.last_prompt_tokens().copy(), 10u);
  // The config leaves max_rounds alone, so 50 is the default.
  EXPECT_EQ(count("SELECT count(*) FROM round_stats WHERE rounds_used=1 AND max_rounds=50"), 1);

  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].stream);
  const llm::ChatRequest& request = sent[0].request;
  EXPECT_TRUE(request.reasoning);
  EXPECT_EQ(request.tools, tool_specs_for_request(agent));
  // The system prompt, the user text and the round status, in that order. The status comes last
  // and counts the current round as used: 50 - 1 leaves 49.
  ASSERT_EQ(request.messages.size(), 3u);
  EXPECT_EQ(request.messages[0].role, llm::Role::kSystem);
  EXPECT_EQ(request.messages[1].content, "質問");
  EXPECT_THAT(request.messages[2].content, HasSubstr("round: 1/50（残り 49）"));
}

TEST_F(TurnTest, NoRoundsSendsOnlyTheRoundLimitSummary) {
  load(R"({"replies": [{"events": [{"text": "まとめ"}]}]})");
  AgentConfig config;
  // With no rounds allowed the turn skips the tool loop and goes straight to the summary request.
  config.max_rounds = 0;
  AgentCore agent = fx_->agent().with_config(config);
  TurnState state = turn_state_new(agent);

  TurnRun r = run(agent, state);

  ASSERT_TRUE(r.result.has_value()) << r.result.error().display();
  // No request reported a usage: the summary hands on an empty one.
  EXPECT_EQ(*r.result, (TurnOutcome{"まとめ", llm::Usage{}, std::nullopt}));
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  // The summary offers no tools, so the model is asked for text only.
  EXPECT_TRUE(sent[0].request.tools.empty());
  const auto& messages = sent[0].request.messages;
  // The system prompt, the user text, the status and then the stop text, which stands last as the
  // instruction to answer.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_THAT(messages[2].content, HasSubstr("round: 0/0（残り 0）"));
  EXPECT_EQ(messages[3].content, kRoundLimitStopText);
  EXPECT_EQ(count("SELECT count(*) FROM round_stats WHERE rounds_used=0 AND max_rounds=0"), 1);
}

// One scripted reply and the error it must lead to. The reply is a single JSON object, which the
// test puts into the list of replies.
struct FailureCase {
  const char* name;
  const char* reply;
  const char* want;  // the error's display
};
// Makes gtest print the case name instead of the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class TurnFailure : public TurnTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(TurnFailure, EndsWithTheErrorAndNoStatistic) {
  // The doubled braces become single ones in the script. The reply is inserted as an argument, so
  // its own braces are left as they are.
  load(fmt::format(R"({{"replies": [{}]}})", GetParam().reply));
  AgentCore agent = fx_->agent().with_conversation_ids("c1", std::nullopt);
  TurnState state = turn_state_new(agent);
  zor_test::add_conversation_row(fx_->store, "c1");

  TurnRun r = run(agent, state);

  ASSERT_FALSE(r.result.has_value());
  EXPECT_EQ(r.result.error().display(), GetParam().want);
  // Each case fails in its first round, and the row is written only for a turn that ends with an
  // answer.
  EXPECT_EQ(round_stats(), 0);
}

// A reply without any text, even one with reasoning, is reported as an empty response with the llm
// prefix. Text that is blank after trimming, including the ideographic space U+3000, gets the
// turn's own message with the finish reason, or なし when none came. A reply cut at the token limit
// is an error although it has text, so half an answer is not passed on as a whole one.
INSTANTIATE_TEST_SUITE_P(
    Replies, TurnFailure,
    testing::Values(
        FailureCase{"EmptyReply", R"({"events": [{"finish_reason": "stop"}]})",
                    "llm: provider returned an empty response"},
        FailureCase{"ReasoningOnly", R"({"events": [{"reasoning": "考えた"}]})",
                    "llm: provider returned an empty response"},
        FailureCase{"BlankAfterTrim",
                    R"({"events": [{"text": " \u3000\n"}, {"finish_reason": "stop"}]})",
                    "モデルが空の応答を返しました（finish_reason=stop）"},
        FailureCase{"BlankWithoutFinishReason", R"({"events": [{"text": "\t"}]})",
                    "モデルが空の応答を返しました（finish_reason=なし）"},
        FailureCase{"CutAtTheTokenLimit",
                    R"({"events": [{"text": "途中まで"}, {"finish_reason": "length"}]})",
                    "モデルの応答がトークン上限で途中で切れました（finish_reason=length）"},
        FailureCase{"RequestRefused", R"({"status": 500, "body": "down"})", "llm: http 500: down"},
        FailureCase{"StreamBreaks", R"({"events": [{"text": "a"}, {"cut": true}]})",
                    "llm: transport: Transport error: connection cut"}));

TEST_F(TurnTest, ReasoningOfAFailedEmptyReplyIsNotSaved) {
  load(R"({"replies": [{"events": [{"reasoning": "考えた"}]}]})");
  // The conversation id and its row are set up as in the test that does save a trace, so zero
  // traces here comes from the failed reply.
  zor_test::add_conversation_row(fx_->store, "c1");
  ASSERT_FALSE(run(fx_->agent().with_conversation_ids("c1", std::nullopt)).result.has_value());
  EXPECT_EQ(count("SELECT count(*) FROM round_traces"), 0);
}

// Three requests: a call with reasoning but no text, a call with text, then the answer. None of
// the replies carries a finish reason, so the calls are run because they are present.
TEST_F(TurnTest, ToolRoundsThenAFinalReply) {
  // The second call's arguments arrive in two pieces with the same index 0, which are joined:
  // {"goal": and "g"} become {"goal":"g"}. The later piece has no id or name and must not clear
  // the earlier ones.
  load(R"({"replies": [
      {"events": [{"reasoning": "r1"}, {"tool_call": {"index": 0, "id": "c1", "name": "read_issue",
                   "arguments": "{}"}}]},
      {"events": [{"text": "見ます"}, {"tool_call": {"index": 0, "id": "c2", "name": "set_plan",
                   "arguments": "{\"goal\":"}}, {"tool_call": {"index": 0, "arguments": "\"g\"}"}},
                  {"usage": {"prompt_tokens": 50, "total_tokens": 60}}]},
      {"events": [{"text": "完了"}, {"usage": {"completion_tokens": 5}}]}]})");
  zor_test::add_conversation_row(fx_->store, "conv");
  AgentCore agent = fx_->agent().with_conversation_ids("conv", std::nullopt);
  TurnState state = turn_state_new(agent);

  TurnRun r = run(agent, state);

  ASSERT_TRUE(r.result.has_value()) << r.result.error().display();
  // Only the final reply is the answer; the first usage came with round 2.
  EXPECT_EQ(*r.result, (TurnOutcome{"完了", llm::Usage{50, std::nullopt, 60, std::nullopt},
                                    llm::Usage{std::nullopt, 5, std::nullopt, std::nullopt}}));
  // Text that comes with a tool call is streamed to the user as well, though it is not part of the
  // outcome.
  EXPECT_THAT(r.tokens, ElementsAre("見ます", "完了"));
  // The first reply had no text, so its round is given an empty string.
  EXPECT_THAT(rounds_->reply_texts, ElementsAre("", "見ます"));
  ASSERT_EQ(rounds_->calls.size(), 2u);
  EXPECT_EQ(rounds_->calls[1],
            (std::vector<llm::ToolCall>{{"c2", "set_plan", "{\"goal\":\"g\"}"}}));
  // A round without a prompt count keeps the earlier one for the output budget.
  EXPECT_EQ(state.last_prompt_tokens().copy(), 50u);
  // Reasoning is stored under the round that produced it, and rounds count from 1.
  EXPECT_EQ(count("SELECT count(*) FROM round_traces WHERE round=1 AND content='r1'"), 1);
  // The final reply counts as a round too: two tool rounds plus the answer make 3.
  EXPECT_EQ(count("SELECT count(*) FROM round_stats WHERE rounds_used=3"), 1);
  EXPECT_EQ(round_stats(), 1);

  const auto sent = requests();
  ASSERT_EQ(sent.size(), 3u);
  const auto& third = sent[2].request.messages;
  // There is one status message although this is the third request. A status belongs to its own
  // request and is not kept in the conversation. If the earlier ones stayed, there would be nine
  // messages.
  ASSERT_EQ(third.size(), 7u);  // system, user, 2 x (assistant, tool), status
  EXPECT_EQ(third[2].role, llm::Role::kAssistant);
  EXPECT_EQ(third[2].content, "");
  EXPECT_EQ(third[4].content, "見ます");
  EXPECT_THAT(third[6].content, HasSubstr("round: 3/50（残り 47）"));
}

TEST_F(TurnTest, RoundLimitEndsWithTheSummaryWhoseToolCallsAreIgnored) {
  // The tool call reply fills {0} twice, once for each allowed round. The third reply is the
  // summary, which also carries a call.
  load(fmt::format(R"({{"replies": [{0}, {0}, {{"events": [{{"text": "要約"}},
      {{"tool_call": {{"index": 0, "id": "x", "name": "set_issue", "arguments": "{{}}"}}}}]}}]}})",
                   kToolCallReply));
  AgentConfig config;
  config.max_rounds = 2;
  // A plan with one finished step, so the last message has a plan section to show after the stop
  // text.
  AgentCore agent =
      fx_->agent().with_config(config).with_plan_state(store::PlanState{"g", {"a"}, {true}});
  TurnState state = turn_state_new(agent);

  TurnRun r = run(agent, state);

  ASSERT_TRUE(r.result.has_value()) << r.result.error().display();
  EXPECT_EQ(r.result->text, "要約");
  // Still two after the summary, so the call with id x was not handed to the tool rounds.
  EXPECT_EQ(rounds_->calls.size(), 2u);
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(sent[2].request.tools.empty());
  const auto& messages = sent[2].request.messages;
  // The status stands just before the stop text. Both rounds are used, so none is left.
  EXPECT_THAT(messages[messages.size() - 2].content, HasSubstr("round: 2/2（残り 0）"));
  // Only the start is compared, since the list of plan steps follows the goal line.
  EXPECT_TRUE(messages.back().content.starts_with(std::string(kRoundLimitStopText) +
                                                  "\n\n--- プラン状態 ---\nゴール: g\n"));
  // The summary request is not counted as a round: three requests were sent but rounds_used is 2.
  EXPECT_EQ(count("SELECT count(*) FROM round_stats WHERE rounds_used=2 AND max_rounds=2"), 1);
  EXPECT_EQ(round_stats(), 1);
}

TEST_F(TurnTest, LoopGuardStopStreamsTheNoticeThenTheSummary) {
  struct Case {
    const char* summary;
    const char* want;
  };
  // The outcome is the notice, a blank line and the trimmed summary. A summary that is blank after
  // trimming leaves the notice alone, without the separator.
  const Case cases[] = {{"まとめです ", "止めました\n\nまとめです"}, {" \n", "止めました"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    // dump() writes the summary as a quoted JSON string, so the line break in the second case
    // reaches the script as an escape.
    load(fmt::format(R"({{"replies": [{}, {{"events": [{{"text": {}}}]}}]}})", kToolCallReply,
                     nlohmann::json(c.summary).dump()));
    // With the old script the second pass would start at index 1, past the only notice, and the
    // guard would not stop the turn.
    rounds_ = std::make_shared<RoundScript>();
    rounds_->notices = {std::string("止めました")};

    TurnRun r = run(fx_->agent());

    ASSERT_TRUE(r.result.has_value()) << r.result.error().display();
    EXPECT_EQ(r.result->text, c.want);
    // The stream gets the summary exactly as it arrived, blank or with its trailing space.
    // Trimming applies only to the outcome text.
    EXPECT_THAT(r.tokens, ElementsAre("止めました", "\n\n", c.summary));
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].request.messages.back().content, kLoopGuardStopText);
    EXPECT_EQ(count("SELECT count(*) FROM round_stats WHERE rounds_used=1"), 1);
  }
}

TEST_F(TurnTest, ASummaryThatFailsEndsTheTurnWithItsError) {
  load(fmt::format(R"({{"replies": [{}, {{"status": 429, "body": "slow down"}}]}})",
                   kToolCallReply));
  rounds_->notices = {std::string("止めました")};
  TurnRun r = run(fx_->agent());
  ASSERT_FALSE(r.result.has_value());
  EXPECT_EQ(r.result.error().display(), "llm: http 429: slow down");
  // One tool round was completed, yet nothing is recorded, because the turn ended with an error.
  EXPECT_EQ(round_stats(), 0);
}

TEST_F(TurnTest, CancelledDuringAToolRoundSendsAndRecordsNothingMore) {
  // The second reply is scripted so that a request sent after the cancellation would succeed and
  // be seen in the count below.
  load(fmt::format(R"({{"replies": [{}, {{"events": [{{"text": "次"}}]}}]}})", kToolCallReply));
  std::stop_source cancel;
  rounds_->during_round = [&] { cancel.request_stop(); };

  TurnRun r = run(fx_->agent(), cancel.get_token());

  ASSERT_FALSE(r.result.has_value());
  EXPECT_EQ(r.result.error().display(), "llm: transport: request cancelled");
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_EQ(round_stats(), 0);
}

TEST_F(TurnTest, CancelledMidStreamKeepsWhatWasStreamedAndRecordsNothing) {
  // The stall holds the reply open after the text, so the turn can end only through the
  // cancellation and not by reaching the end of the stream.
  load(R"({"replies": [{"events": [{"reasoning": "考え"}, {"text": "途中"}, {"stall": true}]}]})");
  zor_test::add_conversation_row(fx_->store, "c1");
  AgentCore agent = fx_->agent().with_conversation_ids("c1", std::nullopt);
  TurnState state = turn_state_new(agent);
  std::stop_source cancel;
  // Asks for the stop from inside the first text callback, when reasoning and text have both been
  // read. This is why run_turn is called directly and not through run(), whose callback only
  // records.
  auto on_token = [&](std::string_view) { cancel.request_stop(); };

  auto result = run_turn(agent, state, {}, "質問", on_token, {}, cancel.get_token());

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "llm: transport: request cancelled");
  // The reasoning had arrived and the conversation exists, but a cancelled round saves no trace.
  EXPECT_EQ(count("SELECT count(*) FROM round_traces"), 0);
  EXPECT_EQ(round_stats(), 0);
}

TEST_F(TurnTest, HistoryIsSentBeforeTheUserText) {
  load(R"({"replies": [{"events": [{"text": "はい"}]}]})");
  const std::vector<llm::ChatMessage> history = {{llm::Role::kUser, "前", {}, std::nullopt},
                                                 {llm::Role::kAssistant, "答", {}, std::nullopt}};
  const AgentCore agent = fx_->agent();
  TurnState state = turn_state_new(agent);
  // Both callbacks are left empty here, so this also shows that a turn runs without listeners.
  auto result = run_turn(agent, state, history, "今", {}, {}, {});
  ASSERT_TRUE(result.has_value());
  const auto sent = requests();
  const auto& messages = sent.at(0).request.messages;
  // The system prompt, the two history messages, the user text and the status.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[1], history[0]);
  EXPECT_EQ(messages[2], history[1]);
  EXPECT_EQ(messages[3].content, "今");
}

TEST_F(TurnTest, SummaryTurnIsOneWholeRequestWithoutTools) {
  // One reply for each of the two calls below. The first carries a tool call beside its text, the
  // second is a refusal.
  load(R"({"replies": [{"events": [{"text": "  要約  "},
      {"tool_call": {"index": 0, "id": "x", "name": "set_issue", "arguments": "{}"}}]},
      {"status": 503, "body": "busy"}]})");
  AgentConfig config;
  config.reasoning = true;
  AgentCore agent = fx_->agent().with_config(config);
  TurnState state = turn_state_new(agent);
  const std::vector<llm::ChatMessage> messages = {{llm::Role::kUser, "経緯", {}, std::nullopt}};

  // The number passed here is stored as the rounds used.
  auto text = summary_turn(agent, state, messages, "まとめて", 1, {});
  ASSERT_TRUE(text.has_value()) << text.error().display();
  // The text keeps its surrounding spaces, unlike the summary inside run_turn, and the tool call
  // is dropped.
  EXPECT_EQ(*text, "  要約  ");
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].stream);
  EXPECT_TRUE(sent[0].request.tools.empty());
  EXPECT_TRUE(sent[0].request.reasoning);
  // Only the given messages and the prompt are sent. No system prompt or status is added.
  ASSERT_EQ(sent[0].request.messages.size(), 2u);
  EXPECT_EQ(sent[0].request.messages[1].content, "まとめて");
  EXPECT_EQ(count("SELECT count(*) FROM round_stats WHERE rounds_used=1"), 1);

  auto failed = summary_turn(agent, state, messages, "まとめて", 1, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "llm: http 503: busy");
  // Still the one row of the first call. The failed call added none.
  EXPECT_EQ(round_stats(), 1);
}

TEST_F(TurnTest, WithoutAToolRoundACallIsAnsweredAndTheTurnGoesOn) {
  load(fmt::format(R"({{"replies": [{}, {{"events": [{{"text": "了解"}}]}}]}})", kToolCallReply));
  const AgentCore agent = fx_->agent();
  TurnState state = turn_state_new(agent);
  // No factory is passed, so this runs what the turn does when it has no tool rounds to hand a
  // call to.
  auto result = run_turn(agent, state, {}, "質問", {}, {}, {});
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(result->text, "了解");
  const auto sent = requests();
  const auto& second = sent.at(1).request.messages;
  // The system prompt, the user text, the assistant message with its call, the tool message and
  // the status. The tool message repeats the call's id, since the chat format pairs each call with
  // its answer that way.
  ASSERT_EQ(second.size(), 5u);
  EXPECT_EQ(second[2].tool_calls.size(), 1u);
  EXPECT_EQ(second[3].role, llm::Role::kTool);
  EXPECT_EQ(second[3].tool_call_id, "c1");
}

}  // namespace turn_test
}  // namespace zor_core::agent
