#include "agent/agent_error.h"

#include <gtest/gtest.h>

namespace zor_core::agent {
namespace agent_error_test {

struct DisplayCase {
  const char* name;
  AgentError error;
  std::string want;
};

void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

class AgentErrorDisplay : public testing::TestWithParam<DisplayCase> {};

TEST_P(AgentErrorDisplay, RendersTheFixedText) {
  EXPECT_EQ(GetParam().error.display(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    AllVariants, AgentErrorDisplay,
    testing::Values(
        DisplayCase{"llm", AgentError::from_llm(llm::LlmError::empty_response()),
                    "llm: provider returned an empty response"},
        DisplayCase{"store", AgentError::from_store(store::StoreError::not_found("issue x")),
                    "store: not found: issue x"},
        DisplayCase{"tool_args",
                    AgentError::tool_args("missing field `path` at line 1 column 2 (in {})"),
                    "tool args: missing field `path` at line 1 column 2 (in {})"},
        DisplayCase{"tool_failed", AgentError::tool_failed("指定のパスが見つかりません"),
                    "指定のパスが見つかりません"},
        DisplayCase{"unknown_tool", AgentError::unknown_tool("frob"), "unknown tool: frob"},
        DisplayCase{"empty_with_reason", AgentError::empty_response("stop"),
                    "モデルが空の応答を返しました（finish_reason=stop）"},
        DisplayCase{"empty_without_reason", AgentError::empty_response(std::nullopt),
                    "モデルが空の応答を返しました（finish_reason=なし）"},
        DisplayCase{"truncated", AgentError::truncated(),
                    "モデルの応答がトークン上限で途中で切れました（finish_reason=length）"}),
    [](const testing::TestParamInfo<DisplayCase>& info) { return std::string(info.param.name); });

}  // namespace agent_error_test
}  // namespace zor_core::agent
