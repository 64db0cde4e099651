// A whole turn with real tools: the fake provider process scripts the model, the real HTTP
// client talks to it, and the program's tool rounds run write_file and search_files against a
// real work folder, path policy and store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/core.h"
#include "agent/turn.h"
#include "llm/openai_compat.h"
#include "support/agent_fixture.h"
#include "support/fake_provider_process.h"
#include "support/store_files.h"
#include "support/store_rows.h"
#include "support/temp_dir.h"
#include "support/tool_event_lines.h"
#include "tools/path_guard.h"

namespace zor_core::agent {
namespace turn_tools_test {

using nlohmann::json;
using testing::ElementsAre;

// Grants every request and keeps a list of them, so a test can tell which calls needed approval
// and which went through without asking.
class AllowingApproval final : public ApprovalHandler {
 public:
  bool request_approval(std::string_view call_id, std::string_view tool_name, std::string_view,
                        std::stop_token) override {
    // The lock lets the turn ask from another thread than the one that reads the list.
    std::lock_guard lock(mu_);
    asked_.push_back(std::string(call_id) + " " + std::string(tool_name));
    return true;
  }
  // Returns a copy made under the lock, so the caller can go through it without holding the mutex.
  std::vector<std::string> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  // Mutable so that the const reader can lock it.
  mutable std::mutex mu_;
  std::vector<std::string> asked_;  // Guarded by mu_.
};

// The Start and End events of the turn's calls, as "start id name arguments" and
// "end id failed|ok output".
std::string start_end_line(const ToolEvent& event) {
  if (const auto* start = std::get_if<tool_events::Start>(&event.value)) {
    return "start " + start->call_id + " " + start->tool_name + " " + start->arguments;
  }
  if (const auto* end = std::get_if<tool_events::End>(&event.value)) {
    return "end " + end->call_id + (end->failed ? " failed " : " ok ") + end->output;
  }
  // Any other kind of event gets this fixed text.
  return "other";
}

// The arguments are dumped to a string inside the reply, because the chat format carries them as
// JSON text and not as an object. The braces matter: nlohmann reads a list of pairs that start
// with a string as an object and other lists as an array.
json tool_call_reply(const std::string& id, const std::string& name, const json& arguments) {
  return {{"events",
           {{{"tool_call",
              {{"index", 0}, {"id", id}, {"name", name}, {"arguments", arguments.dump()}}}},
            {{"finish_reason", "tool_calls"}}}}};
}

// The tool messages of one recorded request body, as (tool_call_id, content).
std::vector<std::pair<std::string, std::string>> tool_messages(const json& request) {
  std::vector<std::pair<std::string, std::string>> found;
  // The recorded body is itself text, so it takes a second parse to reach the messages.
  const json body = json::parse(request.at("body").get<std::string>());
  for (const json& message : body.at("messages")) {
    if (message.value("role", "") == "tool") {
      found.emplace_back(message.at("tool_call_id"), message.at("content"));
    }
  }
  return found;
}

TEST(TurnWithTools, WritesThenSearchesThenAnswers) {
  zor_test::FakeProviderProcess provider;
  // Both folders are declared before the store and so outlive it: locals are destroyed in reverse
  // order.
  zor_test::TempDir data;
  zor_test::TempDir work;
  store::Store store = zor_test::open_test_store(data.path());
  auto client = llm::new_openai_client({provider.base_url(), "sk-test", "test-model", true});
  ASSERT_TRUE(client.has_value());
  auto approvals = std::make_shared<AllowingApproval>();
  // The policy covers just the work folder, which holds both the note and the search path.
  const AgentCore agent = agent_core_new(store, **client)
                              .with_path_policy(tools::path_policy_new({work.path()}))
                              .with_approval_handler(approvals);

  const std::string note = (work.path() / "notes.md").string();
  const json write_args = {{"path", note}, {"content", "# 見積\n小計 100\n合計 110\n"}};
  // No context lines, so the output shows the matching line alone.
  const json search_args = {
      {"path", work.path().string()}, {"pattern", "合計"}, {"context_lines", 0}};
  // One reply per request: the write, the search and the closing text.
  const json script = {
      {"replies",
       {tool_call_reply("c1", "write_file", write_args),
        tool_call_reply("c2", "search_files", search_args),
        {{"events",
          {{{"text", "notes.md の 3 行目に合計があります。"}}, {{"finish_reason", "stop"}}}}}}}};
  ASSERT_TRUE(provider.set_script(script.dump()));

  zor_test::TokenRecorder tokens;
  zor_test::ToolEventLines events{start_end_line};
  TurnState state = turn_state_new(agent);
  auto outcome = run_turn(agent, state, {}, "見積を書いて合計を探して", tokens.callback(),
                          events.callback(), {});

  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(outcome->text, "notes.md の 3 行目に合計があります。");
  EXPECT_EQ(tokens.text(), outcome->text);
  EXPECT_EQ(zor_test::read_file_bytes(note), "# 見積\n小計 100\n合計 110\n");

  // The count is in UTF-8 bytes, with three for each Japanese character: 9 for the heading line
  // and 11 for each of the two sums, line breaks included, which makes 31.
  const std::string written = note + " に 31 バイト書き込みました";
  const std::string found = "1件マッチ（1ファイル）\nnotes.md\n    3: 合計 110";
  EXPECT_THAT(events.lines(),
              ElementsAre("start c1 write_file " + write_args.dump(), "end c1 ok " + written,
                          "start c2 search_files " + search_args.dump(), "end c2 ok " + found));
  // Only the write asked for approval. The search ran without it.
  EXPECT_THAT(approvals->asked(), ElementsAre("c1 write_file"));

  // Each output went back to the model with the next request.
  const json requests = provider.requests();
  // The first request has no tool output yet. The second carries the write's result, and the third
  // carries both, because the conversation grows with each round.
  ASSERT_EQ(requests.size(), 3u);
  using Sent = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(tool_messages(requests[1]), (Sent{{"c1", written}}));
  EXPECT_EQ(tool_messages(requests[2]), (Sent{{"c1", written}, {"c2", found}}));

  // Each tool has its own row, so two matching rows mean each ran once without a failure.
  EXPECT_EQ(zor_test::count_rows(
                store,
                "SELECT count(*) FROM tool_usage_stats WHERE tool_name IN "
                "('write_file', 'search_files') AND call_count = 1 AND failure_count = 0"),
            2);
  // Two tool rounds and the answer.
  EXPECT_EQ(zor_test::count_rows(store, "SELECT count(*) FROM round_stats WHERE rounds_used = 3"),
            1);
}

}  // namespace turn_tools_test
}  // namespace zor_core::agent
