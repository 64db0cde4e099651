// Fitting a request into the context window: which messages go out of a history too long for
// the window, with tool calls and their results never parted.
#include "agent/context_fit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "agent/turn.h"
#include "support/agent_fixture.h"

namespace zor_core::agent {
namespace context_fit_test {

using llm::ChatMessage;
using llm::Role;

// A message named by its text; `size` ASCII characters of text after the name.
ChatMessage msg(Role role, std::string name, size_t size = 290) {
  return ChatMessage{role, name + std::string(size, '.'), {}, std::nullopt};
}
ChatMessage call(std::string name, size_t size = 290) {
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
  for (const ChatMessage& m : messages) out.push_back(m.content.substr(0, m.content.find('.')));
  return out;
}

uint64_t tokens_of(const std::vector<ChatMessage>& messages) {
  uint64_t sum = 0;
  for (const ChatMessage& m : messages) sum += estimate_tokens(m);
  return sum;
}

// The request: system prompt, a history of question/answer pairs and tool rounds, the user's
// text and the round status.
std::vector<ChatMessage> request() {
  return {msg(Role::kSystem, "sys"),
          msg(Role::kUser, "q1"),
          msg(Role::kAssistant, "a1"),
          msg(Role::kUser, "q2"),
          call("c2"),
          result("r2a", "c2"),
          result("r2b", "c2"),
          msg(Role::kAssistant, "a2"),
          msg(Role::kUser, "q3"),
          call("c3"),
          result("r3", "c3"),
          msg(Role::kUser, "status")};
}

struct FitCase {
  std::string name;
  std::vector<std::string> budget_of;  // the budget is exactly what these messages take
  uint64_t slack;                      // tokens over that budget, less than any message
  std::vector<std::string> sent;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class FitMessages : public testing::TestWithParam<FitCase> {};

TEST_P(FitMessages, SendsTheNewestWholeGroupsThatFit) {
  const FitCase& c = GetParam();
  const std::vector<ChatMessage> all = request();
  uint64_t budget = c.slack;
  for (const ChatMessage& m : all) {
    for (const std::string& n : c.budget_of) {
      if (names({m})[0] == n) budget += estimate_tokens(m);
    }
  }
  FittedMessages fitted = fit_messages(all, budget);
  EXPECT_EQ(names(fitted.messages), c.sent);
  EXPECT_EQ(fitted.left_out, all.size() - c.sent.size());
  EXPECT_EQ(fitted.estimate, tokens_of(fitted.messages));
  // Every tool result goes with the call that asked for it, and every call with its results.
  for (size_t i = 0; i < fitted.messages.size(); ++i) {
    const ChatMessage& m = fitted.messages[i];
    if (m.role != Role::kTool) continue;
    size_t j = i;
    while (j > 0 && fitted.messages[j - 1].role == Role::kTool) --j;
    ASSERT_GT(j, 0u) << m.content;
    ASSERT_FALSE(fitted.messages[j - 1].tool_calls.empty()) << m.content;
    EXPECT_EQ(fitted.messages[j - 1].tool_calls[0].id, m.tool_call_id);
  }
}

const std::vector<std::string> kEverything = {"sys", "q1", "a1", "q2", "c2", "r2a",
                                              "r2b", "a2", "q3", "c3", "r3", "status"};

INSTANTIATE_TEST_SUITE_P(
    Cases, FitMessages,
    testing::Values(
        FitCase{"everything fits: sent unchanged", kEverything, 0, kEverything},
        FitCase{"one message short: the oldest goes",
                {"sys", "a1", "q2", "c2", "r2a", "r2b", "a2", "q3", "c3", "r3", "status"},
                50,
                {"sys", "a1", "q2", "c2", "r2a", "r2b", "a2", "q3", "c3", "r3", "status"}},
        FitCase{"room up to the middle of a tool round: the whole round stays behind",
                {"sys", "r2b", "a2", "q3", "c3", "r3", "status"},
                50,
                {"sys", "a2", "q3", "c3", "r3", "status"}},
        FitCase{"room for a round's call and results but not its question",
                {"sys", "c2", "r2a", "r2b", "a2", "q3", "c3", "r3", "status"},
                50,
                {"sys", "c2", "r2a", "r2b", "a2", "q3", "c3", "r3", "status"}},
        FitCase{"an older message that would fit after the first that does not is not sent",
                {"sys", "q1", "a2", "q3", "c3", "r3", "status"},
                50,
                {"sys", "a2", "q3", "c3", "r3", "status"}},
        FitCase{"no room at all: the newest round still goes, with the system prompt and status",
                {},
                0,
                {"sys", "c3", "r3", "status"}}),
    [](const testing::TestParamInfo<FitCase>& info) {
      std::string name;
      for (char ch : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(FitMessages, WithoutASystemPromptOnlyTheLastMessageIsPinned) {
  const std::vector<ChatMessage> all = {msg(Role::kUser, "q1"), msg(Role::kAssistant, "a1"),
                                        msg(Role::kUser, "q2"), msg(Role::kUser, "status")};
  const uint64_t budget = estimate_tokens(all[2]) + estimate_tokens(all[3]) + 50;
  EXPECT_THAT(names(fit_messages(all, budget).messages), testing::ElementsAre("q2", "status"));
}

TEST(EstimateTokens, CountsAsciiByThreesAndOtherCharactersOneEach) {
  EXPECT_EQ(estimate_tokens(""), 0u);
  EXPECT_EQ(estimate_tokens("abc"), 1u);
  EXPECT_EQ(estimate_tokens("abcd"), 2u);
  EXPECT_EQ(estimate_tokens("こんにちは"), 5u);
  EXPECT_EQ(estimate_tokens("ab😀"), 2u);
  EXPECT_EQ(prompt_budget(131'072), 131'072u - 16'384u);
  EXPECT_EQ(prompt_budget(8'192), 6'144u);
}

// Through a turn: a conversation far longer than a small window goes out as its newest part,
// the system prompt first and the round status last.
TEST(FitMessagesInATurn, ALongHistoryIsCutToTheWindow) {
  zor_test::AgentFixture fx(R"({"replies": [{"events": [{"text": "はい"}]}]})");
  AgentConfig config;
  config.context_window = 16'384;
  config.tools_enabled = false;
  const AgentCore agent = fx.agent().with_config(config);
  TurnState state = turn_state_new(agent);
  std::vector<ChatMessage> history;
  for (int i = 0; i < 600; ++i) {
    history.push_back(msg(i % 2 ? Role::kAssistant : Role::kUser, "h" + std::to_string(i), 200));
  }
  ASSERT_TRUE(run_turn(agent, state, history, "今", {}, {}, {}).has_value());
  const auto sent = fx.client->requests();
  ASSERT_EQ(sent.size(), 1u);
  const std::vector<ChatMessage>& messages = sent[0].request.messages;
  ASSERT_GE(messages.size(), 4u);
  EXPECT_LT(messages.size(), 200u);
  EXPECT_EQ(messages.front().role, Role::kSystem);
  EXPECT_THAT(messages.back().content, testing::HasSubstr("round: 1/"));
  EXPECT_EQ(messages[messages.size() - 2].content, "今");
  EXPECT_EQ(names({messages[messages.size() - 3]})[0], "h599");
  EXPECT_LE(tokens_of(messages), prompt_budget(16'384));
  // The newest messages, without a gap.
  const size_t first = std::stoul(names({messages[1]})[0].substr(1));
  for (size_t i = 1; i + 2 < messages.size(); ++i) {
    EXPECT_EQ(names({messages[i]})[0], "h" + std::to_string(first + i - 1));
  }
}

}  // namespace context_fit_test
}  // namespace zor_core::agent
