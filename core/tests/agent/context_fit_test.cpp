// Fitting a request into the context window: which messages go out of a history too long for
// the window, with tool calls and their results never parted.
#include "agent/context_fit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "agent/host_traits.h"
#include "agent/turn.h"
#include "support/agent_fixture.h"

namespace zor_core::agent {
namespace context_fit_test {

using llm::ChatMessage;
using llm::Role;
using testing::Not;

// A message named by its text; `size` ASCII characters of text after the name.
ChatMessage msg(Role role, std::string name, size_t size = 290) {
  // The padding is dots because names() reads a name back up to the first dot; a name must
  // therefore hold no dot itself.
  return ChatMessage{role, name + std::string(size, '.'), {}, std::nullopt};
}
ChatMessage call(std::string name, size_t size = 290) {
  // Carries exactly one tool call, whose id is built from the message's name: "c2" gives "id-c2".
  // result() builds the same id from the name of the call it answers, and that pairs the two.
  return ChatMessage{Role::kAssistant,
                     name + std::string(size, '.'),
                     {llm::ToolCall{"id-" + name, "read_file", "{}"}},
                     std::nullopt};
}
ChatMessage result(std::string name, std::string of_call, size_t size = 290) {
  return ChatMessage{Role::kTool, name + std::string(size, '.'), {}, "id-" + of_call};
}

std::vector<std::string> names(const std::vector<ChatMessage>& messages) {
  std::vector<std::string> out;
  // Without a dot find() gives npos and the whole text is the name, so messages not made by msg()
  // come back complete.
  for (const ChatMessage& m : messages) out.push_back(m.content.substr(0, m.content.find('.')));
  return out;
}

uint64_t tokens_of(const std::vector<ChatMessage>& messages) {
  uint64_t sum = 0;
  // Adds up the same per-message estimate that fit_messages is expected to report, so the two can
  // be compared exactly.
  for (const ChatMessage& m : messages) sum += estimate_tokens(m);
  return sum;
}

// A request written as names: "S" the system prompt, "K" the injected skills, "U" the turn's
// user message, "T" the round status, "q…"/"Q…" questions, "a…"/"A…" answers, "c…" an assistant
// call and "r…" a result of the call before it ("u…" a call of use_skill). A name with "*N" has
// N characters of text (290 otherwise).
std::vector<ChatMessage> written(const std::vector<std::string>& spec) {
  std::vector<ChatMessage> out;
  // The name of the latest call. Several results in a row share it, so "r2a" and "r2b" after "c2"
  // both answer "id-c2"; a result has to be written after its call.
  std::string call_id;
  for (const std::string& item : spec) {
    const size_t star = item.find('*');
    const std::string name = item.substr(0, star);
    // "r4*3000" splits into the name "r4" and 3,000 dots; the star and the number never reach the
    // text, so expected lists say just "r4".
    const size_t size = star == std::string::npos ? 290 : std::stoul(item.substr(star + 1));
    // The first letter alone decides the role, so a new kind of message needs a letter not yet
    // taken here.
    switch (name[0]) {
      case 'S':
        out.push_back(msg(Role::kSystem, name, size));
        break;
      case 'a':
      case 'A':
        out.push_back(msg(Role::kAssistant, name, size));
        break;
      case 'c':
      case 'u':
        out.push_back(call(name, size));
        // call() writes read_file as the tool, so the name is replaced afterwards; the id stays
        // "id-" and the message's name.
        if (name[0] == 'u') out.back().tool_calls[0].name = "use_skill";
        call_id = name;
        break;
      case 'r':
        out.push_back(result(name, call_id, size));
        break;
      default:
        // Questions, "K", "U", "T" and the closing "P" are all user messages. Role cannot tell
        // them apart, so the layout has to say by position which ones are pinned.
        out.push_back(msg(Role::kUser, name, size));
    }
  }
  return out;
}

// One request, its layout and a budget given as a list of names, with the names expected to be
// sent, in order.
struct FitCase {
  std::string name;
  std::vector<std::string> request;
  RequestLayout layout;
  std::vector<std::string> budget_of;  // the budget is what these messages take, plus 50
  std::vector<std::string> sent;
};

// GoogleTest finds this by argument type and prints the case's name on a failure in place of its
// raw bytes.
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class FitMessages : public testing::TestWithParam<FitCase> {};

TEST_P(FitMessages, KeepsThePinnedMessagesAndTheNewestWholeGroupsThatFit) {
  const FitCase& c = GetParam();
  const std::vector<ChatMessage> all = written(c.request);
  // The spare 50 is less than the 98 tokens that the text of a default message counts (292
  // characters by threes, rounded up), so it never makes room for one more message.
  uint64_t budget = 50;
  for (const ChatMessage& m : all) {
    for (const std::string& n : c.budget_of) {
      // Matched by name without the "*N" part. A name that is not in the request adds nothing and
      // raises no error, so a misspelt one quietly shrinks the budget.
      if (names({m})[0] == n) budget += estimate_tokens(m);
    }
  }
  FittedMessages fitted = fit_messages(all, budget, c.layout);
  EXPECT_EQ(names(fitted.messages), c.sent);
  // Counts all messages missing from the result, including an answer that would fit but was
  // dropped because its question did not.
  EXPECT_EQ(fitted.left_out, all.size() - c.sent.size());
  // The estimate is not compared with the budget, because the pinned messages and the newest tool
  // round are sent even when they exceed it.
  EXPECT_EQ(fitted.estimate, tokens_of(fitted.messages));
  // Every tool result goes with the call that asked for it, and every call with its results.
  for (size_t i = 0; i < fitted.messages.size(); ++i) {
    // This loop finds results whose call is gone; a call sent without its results would already
    // fail the comparison of names above.
    const ChatMessage& m = fitted.messages[i];
    if (m.role != Role::kTool) continue;
    // Steps back over neighbouring results to reach their call: from "r2b" past "r2a", after which
    // j - 1 is "c2". Reaching 0 would mean that the request starts with a result.
    size_t j = i;
    while (j > 0 && fitted.messages[j - 1].role == Role::kTool) --j;
    ASSERT_GT(j, 0u) << m.content;
    ASSERT_FALSE(fitted.messages[j - 1].tool_calls.empty()) << m.content;
    // Comparing the first id is enough here, as written() gives each call message a single tool
    // call.
    EXPECT_EQ(fitted.messages[j - 1].tool_calls[0].id, m.tool_call_id);
  }
}

const std::vector<std::string> kChat = {"S",  "q1", "a1", "q2", "c2", "r2a", "r2b",
                                        "a2", "q3", "c3", "r3", "U",  "T"};
// In order: the number of pinned messages at the front, the index of the turn's user message, the
// number pinned at the end, and the indices of rounds to keep. Here "S" is the front, "U" is at
// index 11 and "T" is the end. A change to kChat has to be matched here.
const RequestLayout kChatLayout{1, 11, 1, {}};
const std::vector<std::string> kSkilled = {"S", "K", "q1", "a1", "q2", "a2", "U", "T"};
// Two messages are pinned in front, "S" and "K", which puts "U" at index 6.
const RequestLayout kSkilledLayout{2, 6, 1, {}};
const std::vector<std::string> kRounds = {"S",  "K",  "q1", "a1", "U",  "c1",      "r1",
                                          "c2", "r2", "c3", "r3", "c4", "r4*3000", "T"};
// "U" is at index 4 and the tool rounds come after it, so these rounds belong to the running turn
// and not to the history.
const RequestLayout kRoundsLayout{2, 4, 1, {}};

// In the case one message short, twelve of kChat's thirteen messages have room. Going back from
// the newest, all down to "a1" fit and "q1" does not; "a1" would then open the history without its
// question, so it goes too, leaving eleven sent and two left out. The budgets name messages only
// for their size: the ones sent may be others. An oversized old answer stops the walk back,
// whereas the newest round of the running turn is sent at any size.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitMessages,
    testing::Values(
        FitCase{"everything fits: sent unchanged", kChat, kChatLayout, kChat, kChat},
        FitCase{"one message short: the oldest question and its answer go",
                kChat,
                kChatLayout,
                {"S", "a1", "q2", "c2", "r2a", "r2b", "a2", "q3", "c3", "r3", "U", "T"},
                {"S", "q2", "c2", "r2a", "r2b", "a2", "q3", "c3", "r3", "U", "T"}},
        FitCase{"room up to the middle of a tool round: the round and its question stay behind",
                kChat,
                kChatLayout,
                {"S", "r2b", "a2", "q3", "c3", "r3", "U", "T"},
                {"S", "q3", "c3", "r3", "U", "T"}},
        FitCase{"an older message that would fit after the first that does not is not sent",
                kChat,
                kChatLayout,
                {"S", "q1", "q3", "c3", "r3", "U", "T"},
                {"S", "q3", "c3", "r3", "U", "T"}},
        FitCase{"the skills and the user's message stay with the system prompt",
                kSkilled,
                kSkilledLayout,
                {"S", "K", "q2", "a2", "U", "T"},
                {"S", "K", "q2", "a2", "U", "T"}},
        FitCase{"no room for history: the pinned messages alone",
                kSkilled,
                kSkilledLayout,
                {},
                {"S", "K", "U", "T"}},
        FitCase{"an answer whose question does not fit is not sent first",
                kSkilled,
                kSkilledLayout,
                {"S", "K", "a2", "U", "T"},
                {"S", "K", "U", "T"}},
        FitCase{"a long turn of tool rounds keeps its question and newest rounds",
                kRounds,
                kRoundsLayout,
                {"S", "K", "U", "c3", "r3", "c4", "r4", "T"},
                {"S", "K", "U", "c3", "r3", "c4", "r4", "T"}},
        FitCase{"the newest round goes even when it alone is over the budget",
                kRounds,
                kRoundsLayout,
                {},
                {"S", "K", "U", "c4", "r4", "T"}},
        FitCase{"one oversized old answer is not forced",
                {"S", "q1", "a1", "q2", "A2*300000", "U", "T"},
                {1, 5, 1, {}},
                {"S", "q1", "a1", "q2", "U", "T"},
                {"S", "U", "T"}},
        FitCase{"alternating long questions: the history sent starts at a question",
                {"S", "Q1*3000", "a1", "Q2*3000", "a2", "Q3*3000", "a3", "U", "T"},
                {1, 7, 1, {}},
                {"S", "a2", "Q3", "a3", "U", "T"},
                {"S", "Q3", "a3", "U", "T"}},
        FitCase{"the round that loaded a skill stays though older than what fits",
                {"S", "U", "u1", "r1", "c2", "r2*3000", "c3", "r3", "T"},
                {1, 1, 1, {2}},
                {"S", "U", "u1", "r1", "c3", "r3", "T"},
                {"S", "U", "u1", "r1", "c3", "r3", "T"}},
        FitCase{"a summary request keeps its round status and closing prompt",
                {"S", "q1", "a1", "U", "c1", "r1", "T", "P"},
                {1, 3, 2, {}},
                {"S", "U", "c1", "r1", "T", "P"},
                {"S", "U", "c1", "r1", "T", "P"}}),
    [](const testing::TestParamInfo<FitCase>& info) {
      // GoogleTest takes only letters, digits and underscores in a test name, so other characters
      // become underscores. Two case names must differ in more than punctuation, or the generated
      // names collide. The cast matters because isalnum is undefined for a negative char.
      std::string name;
      for (char ch : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(EstimateTokens, CountsAsciiByThreesAndOtherCharactersOneEach) {
  EXPECT_EQ(estimate_tokens(""), 0u);
  EXPECT_EQ(estimate_tokens("abc"), 1u);
  // A started group of three counts in full, so four characters make two tokens.
  EXPECT_EQ(estimate_tokens("abcd"), 2u);
  EXPECT_EQ(estimate_tokens("こんにちは"), 5u);
  // The two ASCII characters round up to one and the emoji adds one, although it takes four bytes
  // in UTF-8: characters are counted, not bytes.
  EXPECT_EQ(estimate_tokens("ab😀"), 2u);
  // The large window keeps back 16,384 tokens, the small one 2,048, a quarter of it. Taking 16,384
  // from a window of 8,192 would wrap the unsigned number.
  EXPECT_EQ(prompt_budget(131'072), 131'072u - 16'384u);
  EXPECT_EQ(prompt_budget(8'192), 6'144u);
}

// What the host is told of the turn's cuts.
struct CutRecorder final : ContextObserver {
  // One pair for each notice, the number of messages left out and whether a refusal caused the
  // cut; its size thus shows how often the host was told.
  std::vector<std::pair<uint64_t, bool>> told;
  // Written by window_learned and handed back by learned_window, so a window learned from a
  // refusal can be read again; a later one replaces it.
  std::optional<LearnedWindow> learned;
  void messages_left_out(uint64_t count, bool after_refusal, std::optional<uint64_t>,
                         std::stop_token) override {
    told.emplace_back(count, after_refusal);
  }
  std::optional<LearnedWindow> learned_window() override { return learned; }
  void window_learned(const LearnedWindow& window) override { learned = window; }
};

// Questions h0, h2, ... and answers h1, h3, ...
std::vector<ChatMessage> long_history(int count, size_t size = 200) {
  std::vector<ChatMessage> history;
  for (int i = 0; i < count; ++i) {
    // Even numbers are questions, so the history opens with one, and with an even count it ends
    // with an answer.
    history.push_back(msg(i % 2 ? Role::kAssistant : Role::kUser, "h" + std::to_string(i), size));
  }
  return history;
}

AgentCore agent_with(zor_test::AgentFixture& fx, std::optional<uint64_t> window,
                     std::shared_ptr<CutRecorder> recorder) {
  AgentConfig config;
  config.context_window = window;
  // Tools are off, so these turns consist of plain messages; the test that needs tool rounds
  // builds its own agent.
  config.tools_enabled = false;
  return fx.agent().with_config(config).with_context_observer(std::move(recorder));
}

// Ends in a space because the number of messages and the counter word come next. Both lines begin
// with the same label, which is what the test of an unknown window looks for when it expects
// neither.
constexpr std::string_view kCutLine = "履歴: 古いメッセージ ";
constexpr std::string_view kRefusalLine = "履歴: プロバイダが依頼を長すぎるとして拒否したため";

// A conversation far longer than a known window goes out as its newest part from a question,
// the system prompt first, the user's message and the round status last; the status and the
// host say how many messages stayed behind.
TEST(FitMessagesInATurn, AKnownWindowCutsTheHistoryAndSaysSo) {
  zor_test::AgentFixture fx(R"({"replies": [{"events": [{"text": "はい"}]}]})");
  auto recorder = std::make_shared<CutRecorder>();
  const AgentCore agent = agent_with(fx, 16'384, recorder);
  TurnState state = turn_state_new(agent);
  // Each text has over 200 characters, at least 67 tokens, so 600 of them come to more than 40,000
  // and cannot fit a window of 16,384.
  const std::vector<ChatMessage> history = long_history(600);
  ASSERT_TRUE(run_turn(agent, state, history, "今", {}, {}, {}).has_value());
  const auto sent = fx.client->requests();
  ASSERT_EQ(sent.size(), 1u);
  const std::vector<ChatMessage>& messages = sent[0].request.messages;
  ASSERT_GE(messages.size(), 4u);
  EXPECT_LT(messages.size(), 200u);
  EXPECT_EQ(messages.front().role, Role::kSystem);
  // The cut lands on a question even if one more answer would have had room.
  EXPECT_EQ(messages[1].role, Role::kUser);
  EXPECT_THAT(messages.back().content, testing::HasSubstr("round: 1/"));
  EXPECT_EQ(messages[messages.size() - 2].content, "今");
  EXPECT_EQ(names({messages[messages.size() - 3]})[0], "h599");
  EXPECT_LE(tokens_of(messages), prompt_budget(16'384));
  // The newest messages, without a gap.
  const size_t first = std::stoul(names({messages[1]})[0].substr(1));
  // Index 0 is the system prompt and the last two are the user's message and the round status, so
  // only history is compared. If `first` is 450, messages[1] must be h450 and messages[2] h451.
  for (size_t i = 1; i + 2 < messages.size(); ++i) {
    EXPECT_EQ(names({messages[i]})[0], "h" + std::to_string(first + i - 1));
  }
  // The 3 stands for the system prompt, the user's message and the round status, which the turn
  // adds to the history. With 153 messages sent, 600 + 3 - 153 gives 450 left out.
  const uint64_t left_out = history.size() + 3 - messages.size();
  EXPECT_THAT(messages.back().content,
              testing::HasSubstr(std::string(kCutLine) + std::to_string(left_out) + " 件"));
  EXPECT_EQ(recorder->told, (std::vector<std::pair<uint64_t, bool>>{{left_out, false}}));
}

// Through a turn that has a skill and tool rounds: the skill's message, the question and the
// round that ran use_skill go with every request however long the rounds grow.
TEST(FitMessagesInATurn, TheSkillTheQuestionAndTheSkillsRoundStayInEveryRound) {
  std::string script = R"({"replies": [)";
  // Each later call carries this in its arguments, about 3,000 tokens by threes; six of them make
  // about 18,000, more than the window of 16,384, so old rounds have to go.
  const std::string big(9'000, 'x');
  // "nope" is not the name of the injected skill; the round that called use_skill is expected to
  // stay all the same.
  script += R"({"events": [{"tool_call": {"index": 0, "id": "s", "name": "use_skill",)"
            R"( "arguments": "{\"name\":\"nope\"}"}}]},)";
  for (int i = 0; i < 6; ++i) {
    script += R"({"events": [{"tool_call": {"index": 0, "id": "c)" + std::to_string(i) +
              R"(", "name": "set_issue", "arguments": "{\"title\":\")" + std::to_string(i) + big +
              R"(\"}"}}]},)";
  }
  // The plain text ends the turn. One use_skill round, six set_issue rounds and this answer make
  // the eight requests checked below.
  script += R"({"events": [{"text": "はい"}]}]})";
  zor_test::AgentFixture fx(script);
  auto recorder = std::make_shared<CutRecorder>();
  // Built here and not with agent_with, which would turn the tools off.
  AgentConfig config;
  config.context_window = 16'384;
  const AgentCore agent =
      fx.agent().with_config(config).with_context_observer(recorder).with_injected_skills(
          {{"report", "週報は三行で書く。"}});
  TurnState state = turn_state_new(agent);
  ASSERT_TRUE(run_turn(agent, state, long_history(300), "今週の週報", {}, {}, {}).has_value());
  const auto sent = fx.client->requests();
  ASSERT_EQ(sent.size(), 8u);
  for (size_t r = 0; r < sent.size(); ++r) {
    SCOPED_TRACE("request " + std::to_string(r + 1));
    const std::vector<ChatMessage>& messages = sent[r].request.messages;
    EXPECT_THAT(messages[1].content, testing::HasSubstr("週報は三行で書く。"));
    // Searched by its exact text, since its index depends on how much history each request still
    // holds.
    const auto user = std::find_if(messages.begin(), messages.end(),
                                   [](const ChatMessage& m) { return m.content == "今週の週報"; });
    ASSERT_NE(user, messages.end());
    // The first request goes out before the model has called anything, so the use_skill round can
    // be expected from the second one on.
    if (r > 0) {
      ASSERT_LT(user + 1, messages.end());
      ASSERT_FALSE((user + 1)->tool_calls.empty());
      EXPECT_EQ((user + 1)->tool_calls[0].name, "use_skill");
    }
    EXPECT_THAT(messages.back().content, testing::HasSubstr(kCutLine));
  }
  // Each request's status line mentions the cut, but the host hears of it once in the turn.
  EXPECT_EQ(recorder->told.size(), 1u);
}

// Without a known window nothing is guessed: the whole history goes, its first question too.
TEST(FitMessagesInATurn, AnUnknownWindowSendsTheWholeHistory) {
  zor_test::AgentFixture fx(R"({"replies": [{"events": [{"text": "はい"}]}]})");
  auto recorder = std::make_shared<CutRecorder>();
  const AgentCore agent = agent_with(fx, std::nullopt, recorder);
  TurnState state = turn_state_new(agent);
  // About 834 tokens a message, some 2.5 million in all, so a built-in default window would show
  // up as a cut.
  const std::vector<ChatMessage> history = long_history(3'000, 2'500);
  ASSERT_TRUE(run_turn(agent, state, history, "今", {}, {}, {}).has_value());
  const auto sent = fx.client->requests();
  ASSERT_EQ(sent.size(), 1u);
  const std::vector<ChatMessage>& messages = sent[0].request.messages;
  ASSERT_EQ(messages.size(), history.size() + 3);
  EXPECT_EQ(names({messages[1]})[0], "h0");
  // The bare label is searched for, so this rules out the line for a cut and the one for a refusal
  // alike.
  EXPECT_THAT(messages.back().content, Not(testing::HasSubstr("履歴:")));
  EXPECT_TRUE(recorder->told.empty());
}

struct RefusalCase {
  std::string name;
  int status;
  std::string body;
  // kNone is an error that has nothing to do with length and ends the turn, kToTheLimit a refusal
  // that names its figures, kToHalf one that does not.
  enum class Cut { kNone, kToTheLimit, kToHalf } cut;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Builds the scripted client's replies: the same refusal `refusals` times, then a normal answer.
// The body is stored as a string and escaped by dump(), so it may itself be JSON or plain text.
std::string refusing_script(const RefusalCase& c, int refusals) {
  nlohmann::json replies = nlohmann::json::array();
  for (int i = 0; i < refusals; ++i) replies.push_back({{"status", c.status}, {"body", c.body}});
  // The extra pair of braces makes "events" an array holding one object; with one pair fewer it
  // would be the object itself.
  replies.push_back({{"events", {{{"text", "はい"}}}}});
  return nlohmann::json{{"replies", replies}}.dump();
}

class RefusedForLength : public testing::TestWithParam<RefusalCase> {};

// The provider (window unknown here) refuses the whole history, saying it counted 60,000 tokens
// of a window of 8,192 where it says so: the turn is sent again once, cut to fit what the
// refusal said, or to half without a figure, and says so to the model and the host.
TEST_P(RefusedForLength, TheTurnIsSentAgainOnceCutToWhatTheRefusalAllows) {
  const RefusalCase& c = GetParam();
  zor_test::AgentFixture fx(refusing_script(c, 1));
  auto recorder = std::make_shared<CutRecorder>();
  const AgentCore agent = agent_with(fx, std::nullopt, recorder);
  TurnState state = turn_state_new(agent);
  const std::vector<ChatMessage> history = long_history(600);
  auto outcome = run_turn(agent, state, history, "今", {}, {}, {});
  const auto sent = fx.client->requests();
  // An unrelated error comes back with its status after a single request, and the host is told of
  // no cut.
  if (c.cut == RefusalCase::Cut::kNone) {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().llm.status, c.status);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(recorder->told.empty());
    return;
  }
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(outcome->text, "はい");
  ASSERT_EQ(sent.size(), 2u);
  const std::vector<ChatMessage>& whole = sent[0].request.messages;
  const std::vector<ChatMessage>& cut = sent[1].request.messages;
  EXPECT_EQ(whole.size(), history.size() + 3);
  // The provider's count and the estimate differ, so the budget is scaled by their ratio: if the
  // whole request is estimated at 45,000, the limit is 6,144 * 45,000 / 60,000 = 4,608.
  // Multiplying first keeps the integer division from losing the fraction.
  const uint64_t allowed = c.cut == RefusalCase::Cut::kToHalf
                               ? tokens_of(whole) / 2
                               : prompt_budget(8'192) * tokens_of(whole) / 60'000;
  EXPECT_LE(tokens_of(cut), allowed);
  // A lower bound as well, so a cut that throws away far more history than needed fails.
  EXPECT_GT(tokens_of(cut), allowed * 9 / 10);
  EXPECT_EQ(cut[1].role, Role::kUser);
  EXPECT_EQ(cut[cut.size() - 2].content, "今");
  EXPECT_THAT(cut.back().content, testing::HasSubstr(kRefusalLine));
  const uint64_t left_out = whole.size() - cut.size();
  // The space in front keeps the number from matching the tail of a longer one, as 45 would in
  // 545.
  EXPECT_THAT(cut.back().content, testing::HasSubstr(" " + std::to_string(left_out) + " 件"));
  EXPECT_EQ(recorder->told, (std::vector<std::pair<uint64_t, bool>>{{left_out, true}}));
}

// Refused again, the request is cut further, each time smaller, until it is taken.
TEST(RefusedForLengthTwice, TheRequestIsCutFurtherUntilItIsTaken) {
  // Both refusals carry this same body, so the second one brings no new figures; the test asks
  // that each request be smaller than the one before.
  const RefusalCase refusal{"anthropic", 400,
                            R"({"type":"error","error":{"type":"invalid_request_error",)"
                            R"("message":"prompt is too long: 60000 tokens > 8192 maximum"}})",
                            RefusalCase::Cut::kToTheLimit};
  zor_test::AgentFixture fx(refusing_script(refusal, 2));
  auto recorder = std::make_shared<CutRecorder>();
  const AgentCore agent = agent_with(fx, std::nullopt, recorder);
  TurnState state = turn_state_new(agent);
  auto outcome = run_turn(agent, state, long_history(600), "今", {}, {}, {});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  const auto sent = fx.client->requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_LT(tokens_of(sent[1].request.messages), tokens_of(sent[0].request.messages));
  EXPECT_LT(tokens_of(sent[2].request.messages), tokens_of(sent[1].request.messages));
  // Told once of the cut after a refusal, and taught the window named.
  EXPECT_EQ(recorder->told.size(), 1u);
  ASSERT_TRUE(recorder->learned.has_value());
  // The 8,192 comes from the refusal's text, as the agent was built without a window.
  EXPECT_EQ(recorder->learned->window, 8192u);
}

// The figures stand in the message text or, for llama_cpp, in fields of their own. The vllm text
// names several counts, of which the 60,000 in the messages is the prompt's. The last case shares
// status 400 and its error type with the openai one, so neither is enough to recognise a refusal
// for length. The case names become test names unchanged and may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Styles, RefusedForLength,
    testing::Values(
        RefusalCase{"openai", 400,
                    R"({"error":{"message":"This model's maximum context length is 8192 tokens. )"
                    R"(However, your messages resulted in 60000 tokens. Please reduce the length )"
                    R"(of the messages.","type":"invalid_request_error","param":"messages",)"
                    R"("code":"context_length_exceeded"}})",
                    RefusalCase::Cut::kToTheLimit},
        RefusalCase{"anthropic", 400,
                    R"({"type":"error","error":{"type":"invalid_request_error",)"
                    R"("message":"prompt is too long: 60000 tokens > 8192 maximum"}})",
                    RefusalCase::Cut::kToTheLimit},
        RefusalCase{"llama_cpp", 400,
                    R"({"error":{"code":400,"message":"the request exceeds the available context )"
                    R"(size, try increasing it","type":"exceed_context_size_error",)"
                    R"("n_prompt_tokens":60000,"n_ctx":8192}})",
                    RefusalCase::Cut::kToTheLimit},
        RefusalCase{"vllm", 400,
                    R"({"object":"error","message":"This model's maximum context length is 8192 )"
                    R"(tokens. However, you requested 60500 tokens (60000 in the messages, 500 in )"
                    R"(the completion). Please reduce the length of the messages or completion.",)"
                    R"("type":"BadRequestError","param":null,"code":400})",
                    RefusalCase::Cut::kToTheLimit},
        RefusalCase{"ollama_without_figures", 400,
                    R"({"error":{"message":"the input length exceeds the context length",)"
                    R"("type":"api_error","param":null,"code":null}})",
                    RefusalCase::Cut::kToHalf},
        RefusalCase{"too_large_without_figures", 413, "prompt is too long",
                    RefusalCase::Cut::kToHalf},
        RefusalCase{
            "another_bad_request", 400,
            R"({"error":{"message":"Invalid model: gpt-9","type":"invalid_request_error"}})",
            RefusalCase::Cut::kNone}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace context_fit_test
}  // namespace zor_core::agent
