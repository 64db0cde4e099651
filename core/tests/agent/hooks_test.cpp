/*
 * Checks that pre-use hooks block a tool call when a deny pattern is found in its text, written as
 * the tool name with its arguments in parentheses. A block is returned as a message naming the
 * pattern, and no match as nullopt.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/pre_use_hooks.h"
#include "support/log_capture.h"

namespace zor_core::agent {
namespace hooks_test {

using tools::PreUseHook;

TEST(PreUseHooks, DenyHooksBlockByUnanchoredSearch) {
  const std::vector<PreUseHook> hooks = {{"^exec\\(", "deny"}, {"rm", "deny"}};
  struct Case {
    const char* call;
    std::optional<std::string> answer;
  };
  // `exec_sql(` escapes the first pattern, which needs the parenthesis right after `exec`, while
  // `confirm` contains `rm`.
  const std::vector<Case> cases = {
      {R"(exec({"command":"ls"}))", "hook `^exec\\(` にマッチしたためブロックしました"},
      {R"(exec_sql({"sql":"select 1"}))", std::nullopt},
      {R"(confirm({}))", "hook `rm` にマッチしたためブロックしました"},
      {"read_file({\"path\":\"a\"\n})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(check_pre_use_hooks(hooks, c.call), c.answer) << c.call;
}

TEST(PreUseHooks, OnlyExactDenyCountsAndInvalidPatternsWarnOnce) {
  zor_test::LogCapture capture;
  const std::vector<PreUseHook> hooks = {
      {"exec", "Deny"}, {"exec", "deny "}, {"(unclosed", "deny"}, {"exec", "allow"}};
  EXPECT_EQ(check_pre_use_hooks(hooks, "exec({})"), std::nullopt);
  // The repeated check must not log the broken pattern a second time.
  EXPECT_EQ(check_pre_use_hooks(hooks, "exec({})"), std::nullopt);
  EXPECT_EQ(capture.count(log::Level::kWarn, "does not compile"), 1u);
  EXPECT_EQ(check_pre_use_hooks({}, "exec({})"), std::nullopt);
}

}  // namespace hooks_test
}  // namespace zor_core::agent
