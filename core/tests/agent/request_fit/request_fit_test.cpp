// A conversation past its model's window goes on, whatever the provider says and however it says
// it: the fake provider refuses every request over N tokens (its body's bytes / 4, the tool
// definitions included) in the real wordings of the providers, and the real HTTP client and the
// program's tools carry the turns.
#include "agent/request_fit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "agent/core.h"
#include "agent/host_traits.h"
#include "agent/turn.h"
#include "llm/openai_compat.h"
#include "support/agent_fixture.h"
#include "support/fake_provider_process.h"
#include "support/store_files.h"
#include "support/temp_dir.h"
#include "tools/path_guard.h"

namespace zor_core::agent {
namespace request_fit_test {

using nlohmann::json;
using testing::HasSubstr;
using testing::Not;

constexpr uint64_t kWindow = 20'000;

// The host's side, as the session host keeps it: what refusals taught outlives the turn.
class Host final : public ContextObserver {
 public:
  void messages_left_out(uint64_t count, bool after_refusal, std::optional<uint64_t> window,
                         std::stop_token) override {
    std::lock_guard lock(mu_);
    cuts.push_back({count, after_refusal, window});
  }
  std::optional<LearnedWindow> learned_window() override {
    std::lock_guard lock(mu_);
    return learned;
  }
  void window_learned(const LearnedWindow& window) override {
    std::lock_guard lock(mu_);
    learned = window;
  }

  struct Cut {
    uint64_t left_out;
    bool after_refusal;
    std::optional<uint64_t> window;
  };
  std::mutex mu_;
  std::vector<Cut> cuts;
  std::optional<LearnedWindow> learned;
};

// A provider's refusal: its status and body ({limit}, {sent}, {messages}, {tools} are the
// figures of the refused request), or the message of an error event in a 200 stream.
struct Wording {
  std::string name;
  int status = 400;
  std::string body;
  std::string content_type = "application/json";
  bool in_stream = false;
};

void PrintTo(const Wording& w, std::ostream* os) { *os << w.name; }

const std::vector<Wording>& wordings() {
  static const std::vector<Wording> all = {
      {"openai", 400,
       R"({"error":{"message":"This model's maximum context length is {limit} tokens. However, )"
       R"(your messages resulted in {sent} tokens. Please reduce the length of the messages.",)"
       R"("type":"invalid_request_error","param":"messages","code":"context_length_exceeded"}})"},
      {"openai_functions", 400,
       R"({"error":{"message":"This model's maximum context length is {limit} tokens. However, )"
       R"(you requested {sent} tokens ({messages} in the messages, {tools} in the functions, and )"
       R"(0 in the completion). Please reduce the length of the messages or functions.",)"
       R"("type":"invalid_request_error","param":"messages","code":"context_length_exceeded"}})"},
      {"openai_without_figures", 400,
       R"({"error":{"message":"Your input exceeds the context window of this model.",)"
       R"("type":"invalid_request_error","param":"input","code":"context_length_exceeded"}})"},
      {"openrouter", 400,
       R"({"error":{"message":"This endpoint's maximum context length is {limit} tokens. )"
       R"(However, you requested about {sent} tokens ({messages} of text input, {tools} of tool )"
       R"(input, 0 in the output). Please reduce the length of either one, or use the )"
       R"(\"middle-out\" transform to compress your prompt automatically.","code":400}})"},
      {"anthropic", 400,
       R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too )"
       R"(long: {sent} tokens > {limit} maximum"}})"},
      {"anthropic_413", 413,
       R"({"type":"error","error":{"type":"request_too_large","message":"Request exceeds the )"
       R"(maximum size"}})"},
      {"mistral", 400,
       R"({"object":"error","message":"Prompt contains {sent} tokens and 0 draft tokens, too )"
       R"(large for model with {limit} maximum context length","type":"invalid_request_error",)"
       R"("param":null,"code":null})"},
      {"gemini", 400,
       R"([{"error":{"code":400,"message":"The input token count ({sent}) exceeds the maximum )"
       R"(number of tokens allowed ({limit}).","status":"INVALID_ARGUMENT"}}])"},
      {"lm_studio", 400,
       R"({"error":"Trying to keep the first {sent} tokens when context the overflows. However, )"
       R"(the model is loaded with context length of only {limit} tokens, which is not enough. )"
       R"(Try to load the model with a larger context length, or provide a shorter input"})"},
      {"sglang", 400,
       R"({"object":"error","message":"The input ({sent} tokens) is longer than the model's )"
       R"(context length ({limit} tokens).","type":"BadRequestError","param":null,"code":400})"},
      {"llama_cpp", 400,
       R"({"error":{"code":400,"message":"the request exceeds the available context size, try )"
       R"(increasing it","type":"exceed_context_size_error","n_prompt_tokens":{sent},)"
       R"("n_ctx":{limit}}})"},
      {"ollama", 400,
       R"({"error":{"message":"the input length exceeds the context length","type":"api_error",)"
       R"("param":null,"code":null}})"},
      {"groq", 400,
       R"({"error":{"message":"Please reduce the length of the messages or completion.",)"
       R"("type":"invalid_request_error","param":"messages","code":"context_length_exceeded"}})"},
      {"error_event_in_a_stream", 200,
       "This endpoint's maximum context length is {limit} tokens. However, you requested about "
       "{sent} tokens ({messages} of text input, {tools} of tool input, 0 in the output).",
       "application/json", true},
      {"html_413", 413,
       "<html>\r\n<head><title>413 Request Entity Too Large</title></head>\r\n<body>\r\n"
       "<center><h1>413 Request Entity Too Large</h1></center>\r\n<hr><center>nginx</center>\r\n"
       "</body>\r\n</html>\r\n",
       "text/html"},
  };
  return all;
}

const Wording& wording(const std::string& name) {
  for (const Wording& w : wordings()) {
    if (w.name == name) return w;
  }
  throw std::logic_error("no wording " + name);
}

json refuse_over(const Wording& w, uint64_t limit) {
  return {{"tokens", limit},
          {"status", w.status},
          {"body", w.body},
          {"content_type", w.content_type},
          {"in_stream", w.in_stream}};
}

json answers(size_t count, size_t size = 0) {
  json replies = json::array();
  for (size_t i = 0; i < count; ++i) {
    replies.push_back({{"events",
                        {{{"text", "答え " + std::to_string(i) + std::string(size, 'a')}},
                         {{"finish_reason", "stop"}}}}});
  }
  return replies;
}

llm::ChatMessage said(llm::Role role, std::string text) {
  return llm::ChatMessage{role, std::move(text), {}, std::nullopt};
}

// Questions and answers of about `tokens` of the provider's count in all.
std::vector<llm::ChatMessage> history_of(uint64_t tokens) {
  std::vector<llm::ChatMessage> history;
  const std::string filler = std::string(900, 'x') + " 以前の話の続き。";
  for (uint64_t sent = 0; sent < tokens; sent += (filler.size() + 40) / 4) {
    const size_t i = history.size();
    history.push_back(said(i % 2 ? llm::Role::kAssistant : llm::Role::kUser,
                           (i % 2 ? "答え " : "質問 ") + std::to_string(i) + " " + filler));
  }
  if (history.size() % 2 == 1) history.pop_back();
  return history;
}

// The chat requests the provider received, with their sizes in its count.
struct Seen {
  uint64_t tokens;
  json body;
};
std::vector<Seen> chat_requests(zor_test::FakeProviderProcess& provider) {
  std::vector<Seen> out;
  for (const json& request : provider.requests()) {
    if (request.at("path").get<std::string>().find("/chat/completions") == std::string::npos)
      continue;
    const std::string body = request.at("body").get<std::string>();
    out.push_back({body.size() / 4, json::parse(body)});
  }
  return out;
}

class Conversation {
 public:
  Conversation() : store_(zor_test::open_test_store(data_.path())) {
    auto client = llm::new_openai_client({provider.base_url(), "sk-test", "test-model", true});
    if (!client) throw std::runtime_error("no client");
    client_ = std::move(client).value();
  }

  // One turn with a new agent, as the session host builds one every turn; with every host
  // trait, so the request carries the program's whole tool list.
  AgentResult<TurnOutcome> turn(const std::string& question) {
    const AgentCore agent =
        agent_core_new(store_, *client_)
            .with_path_policy(tools::path_policy_new({work_.path()}))
            .with_approval_handler(std::make_shared<zor_test::NullApprovalHandler>())
            .with_tool_exec(std::make_shared<zor_test::NullToolExec>())
            .with_log_reader(std::make_shared<zor_test::NullLogReader>())
            .with_settings_host(std::make_shared<zor_test::NullSettingsHost>(true))
            .with_model_lister(std::make_shared<zor_test::NullModelLister>())
            .with_web_searcher(std::make_shared<zor_test::NullWebSearcher>())
            .with_web_fetcher(std::make_shared<zor_test::NullWebFetcher>())
            .with_handover_host(std::make_shared<zor_test::NullHandoverHost>())
            .with_task_scheduler(std::make_shared<zor_test::NullTaskScheduler>())
            .with_context_observer(host);
    TurnState state = turn_state_new(agent);
    auto outcome = run_turn(agent, state, history, question, {}, {}, {});
    if (outcome) {
      history.push_back(said(llm::Role::kUser, question));
      history.push_back(said(llm::Role::kAssistant, outcome->text));
    }
    return outcome;
  }

  zor_test::FakeProviderProcess provider;
  std::shared_ptr<Host> host = std::make_shared<Host>();
  std::vector<llm::ChatMessage> history;

 private:
  zor_test::TempDir data_;
  zor_test::TempDir work_;
  store::Store store_;
  std::shared_ptr<llm::OpenAiCompatClient> client_;
};

class EachWording : public testing::TestWithParam<Wording> {};

// A history half again the window: refused in the provider's own words, sent again cut so that
// it fits, and answered; the question, the system prompt and the tools go with it.
TEST_P(EachWording, OneRefusalThenOneAcceptedRequestThatFits) {
  const Wording& w = GetParam();
  Conversation chat;
  chat.history = history_of(kWindow * 3 / 2);
  ASSERT_TRUE(chat.provider.set_script(
      json{{"refuse_over", refuse_over(w, kWindow)}, {"replies", answers(1)}}.dump()));
  auto outcome = chat.turn("いまの質問");
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(outcome->text, "答え 0");
  const std::vector<Seen> seen = chat_requests(chat.provider);
  // A refusal that names the window is met at once; one that names nothing is halved, once
  // more here, where the tool definitions are a large part of the request.
  const bool names_the_window = w.body.find("{limit}") != std::string::npos;
  ASSERT_GE(seen.size(), 2u);
  ASSERT_LE(seen.size(), names_the_window ? 2u : 3u);
  for (size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_GT(seen[i].tokens, kWindow);
  const Seen& taken = seen.back();
  EXPECT_LE(taken.tokens, kWindow);
  // Not cut far past what was needed either.
  EXPECT_GT(taken.tokens, kWindow / 3);
  const json& messages = taken.body.at("messages");
  EXPECT_EQ(messages.front().at("role"), "system");
  EXPECT_EQ(messages[messages.size() - 2].at("content"), "いまの質問");
  EXPECT_FALSE(taken.body.at("tools").empty());
  EXPECT_THAT(messages.back().at("content").get<std::string>(),
              HasSubstr("プロバイダが依頼を長すぎるとして拒否したため"));
  ASSERT_EQ(chat.host->cuts.size(), 1u);
  EXPECT_TRUE(chat.host->cuts[0].after_refusal);
  EXPECT_TRUE(chat.host->learned.has_value());
}

INSTANTIATE_TEST_SUITE_P(Providers, EachWording, testing::ValuesIn(wordings()),
                         [](const testing::TestParamInfo<Wording>& info) {
                           return info.param.name;
                         });

struct Growth {
  std::string wording;
  double times_the_window;
};
void PrintTo(const Growth& g, std::ostream* os) { *os << g.wording << " " << g.times_the_window; }

class LongConversation : public testing::TestWithParam<Growth> {};

// A conversation 1.1 (where the tools are a large part of what is refused), 1.5, 2 and 4 times
// its window goes on every turn; from the second turn on the
// window learned is used before sending, so no turn is refused again.
TEST_P(LongConversation, GoesOnEveryTurnAndLaterTurnsAreCutBeforeTheyAreSent) {
  const Growth& g = GetParam();
  Conversation chat;
  chat.history = history_of(static_cast<uint64_t>(kWindow * g.times_the_window));
  constexpr size_t kTurns = 5;
  ASSERT_TRUE(chat.provider.set_script(json{
      {"refuse_over", refuse_over(wording(g.wording), kWindow)},
      {"replies", answers(kTurns, 2'000)}}.dump()));
  size_t before = 0;
  for (size_t turn = 0; turn < kTurns; ++turn) {
    SCOPED_TRACE("turn " + std::to_string(turn + 1));
    auto outcome = chat.turn("質問 " + std::to_string(turn));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
    const std::vector<Seen> seen = chat_requests(chat.provider);
    ASSERT_GT(seen.size(), before);
    EXPECT_LE(seen.back().tokens, kWindow);
    const size_t sent = seen.size() - before;
    if (turn == 0) {
      EXPECT_GE(sent, 2u);
      EXPECT_LE(sent, kMostRefusedSends);
    } else {
      EXPECT_EQ(sent, 1u) << "the learned window was not used up front";
    }
    before = seen.size();
  }
  // The status heard the window in force.
  ASSERT_FALSE(chat.host->cuts.empty());
  EXPECT_TRUE(chat.host->cuts.back().window.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Histories, LongConversation,
    testing::Values(Growth{"openai_functions", 1.1}, Growth{"openrouter", 1.1},
                    Growth{"openai_functions", 1.5}, Growth{"openai_functions", 2},
                    Growth{"openai_functions", 4}, Growth{"groq", 1.5}, Growth{"groq", 2},
                    Growth{"groq", 4}, Growth{"lm_studio", 4}, Growth{"html_413", 4}),
    [](const testing::TestParamInfo<Growth>& info) {
      std::string name = info.param.wording + "_x" +
                         std::to_string(static_cast<int>(info.param.times_the_window * 10));
      return name;
    });

// A 400 about something else is the provider's answer: not sent again.
TEST(OtherRefusals, AreNotSentAgain) {
  const std::vector<std::string> bodies = {
      R"({"error":{"message":"The model `gpt-9` does not exist or you do not have access to )"
      R"(it.","type":"invalid_request_error","param":null,"code":"model_not_found"}})",
      R"({"error":{"message":"Invalid schema for function 'read_file': In context=('properties', )"
      R"('path'), 'additionalProperties' is required to be supplied and to be false.",)"
      R"("type":"invalid_request_error","param":"tools[0].function.parameters",)"
      R"("code":"invalid_function_parameters"}})"};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    Conversation chat;
    chat.history = history_of(kWindow * 2);
    ASSERT_TRUE(chat.provider.set_script(
        json{{"replies", json::array({{{"status", 400}, {"body", body}}})}}.dump()));
    auto outcome = chat.turn("いまの質問");
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, AgentError::Kind::kLlm);
    EXPECT_EQ(outcome.error().llm.status, 400);
    EXPECT_EQ(chat_requests(chat.provider).size(), 1u);
    EXPECT_FALSE(chat.host->learned.has_value());
  }
}

// When the pinned messages alone are refused the turn ends, after a bounded number of tries,
// with words: the window as far as known, what was sent, where to set the window; never the
// provider's body.
TEST(PinnedMessagesRefused, EndTheTurnWithWordsNotTheBody) {
  for (const std::string name : {"anthropic", "groq", "html_413"}) {
    SCOPED_TRACE(name);
    Conversation chat;
    chat.history = history_of(kWindow);
    ASSERT_TRUE(chat.provider.set_script(
        json{{"refuse_over", refuse_over(wording(name), 500)}, {"replies", answers(1)}}.dump()));
    auto outcome = chat.turn("いまの質問");
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, AgentError::Kind::kContextRefused);
    const std::string text = outcome.error().display();
    EXPECT_THAT(text, HasSubstr("context_windows"));
    EXPECT_THAT(text, HasSubstr("送った依頼: 約 "));
    EXPECT_THAT(text, name == "anthropic" ? HasSubstr("モデルのコンテキスト窓: 500 トークン")
                                          : HasSubstr("モデルのコンテキスト窓: 不明"));
    EXPECT_THAT(text, Not(HasSubstr("<html>")));
    EXPECT_THAT(text, Not(HasSubstr("\\r")));
    const size_t sent = chat_requests(chat.provider).size();
    EXPECT_GE(sent, 2u);
    EXPECT_LE(sent, kMostRefusedSends);
  }
}

}  // namespace request_fit_test
}  // namespace zor_core::agent
