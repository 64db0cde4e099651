// Stands in for the tool round until it is built: every call is answered with an error text, so
// the conversation stays well-formed (each call has its tool message) and the turn goes on.
// Delete this file when new_tool_rounds() gets its real definition.
#include "agent/turn.h"

namespace zor_core::agent {

namespace {

constexpr std::string_view kNoToolRound = "error: ツールの実行はまだ用意されていません";

class StubToolRounds final : public ToolRounds {
 public:
  std::optional<std::string> run_tool_round(const AgentCore& /*agent*/,
                                            std::string_view reply_text,
                                            const std::vector<llm::ToolCall>& calls,
                                            std::vector<llm::ChatMessage>& messages,
                                            const ToolEventCallback& /*on_tool_event*/,
                                            std::stop_token /*stop*/) override {
    llm::ChatMessage assistant;
    assistant.role = llm::Role::kAssistant;
    assistant.content = std::string(reply_text);
    assistant.tool_calls = calls;
    messages.push_back(std::move(assistant));
    for (const llm::ToolCall& call : calls) {
      llm::ChatMessage answer;
      answer.role = llm::Role::kTool;
      answer.content = std::string(kNoToolRound);
      answer.tool_call_id = call.id;
      messages.push_back(std::move(answer));
    }
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<ToolRounds> new_tool_rounds() { return std::make_unique<StubToolRounds>(); }

}  // namespace zor_core::agent
