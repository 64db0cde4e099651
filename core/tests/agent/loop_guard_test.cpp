/*
 * Tests the guard that notices a model repeating the same tool call. Arguments are reduced to a
 * signature that ignores key order and white space, the guard counts calls per tool and signature,
 * and the count turns into a verdict: fine, warn or stop. Verdicts then become text, either a
 * warning appended to the tool's output or a notice that ends the tool rounds. A separate count of
 * consecutive failures adds its own warning.
 */
#include "agent/loop_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zor_core::agent {
namespace loop_guard_test {

using Kind = GuardVerdict::Kind;

TEST(ArgsSignature, SortsKeysDropsWhiteSpaceAndKeepsNumberForms) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // An escaped and a literal character are the same string once parsed, but 1 and 1.0 stay
  // different calls.
  const std::vector<Case> cases = {
      {R"({"b": 2, "a": [1, 2, 3]})", R"({"a":[1,2,3],"b":2})", true},
      {R"({"p": "\u3042"})", R"({"p":"あ"})", true},
      {R"({"n": 1})", R"({"n": 1.0})", false},
      {R"({"a": {"y": 1, "x": 2}})", R"({"a":{"x":2,"y":1}})", true},
  };
  for (const Case& c : cases) {
    const std::string a = args_signature(nlohmann::json::parse(c.a));
    const std::string b = args_signature(nlohmann::json::parse(c.b));
    EXPECT_EQ(a == b, c.same) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(args_signature(nlohmann::json::parse(R"({"b": 2, "a": [1, 2]})")),
            R"({"a":[1,2],"b":2})");
}

TEST(LoopGuard, SameCallWarnsAtThreeAndFourAndStopsAtFive) {
  LoopGuard guard;
  // One value in five spellings, so all of them must add to a single count.
  const std::vector<const char*> texts = {R"({"a":1,"b":2})", R"({ "b": 2, "a": 1 })",
                                          R"({"b":2,"a":1})", R"({"a":1, "b":2})",
                                          R"({"a":1,"b":2})"};
  const std::vector<GuardVerdict> expected = {
      {Kind::kOk, 1}, {Kind::kOk, 2}, {Kind::kWarn, 3}, {Kind::kWarn, 4}, {Kind::kStop, 5}};
  for (size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(guard.check("read_file", texts[i]), expected[i]) << i;
  // The sixth call is stopped as well: the verdict stays at stop past five.
  EXPECT_EQ(guard.check("read_file", R"({"a":1,"b":2})").kind, Kind::kStop);
}

TEST(LoopGuard, CountsToolsApartAndNonJsonByTrimmedText) {
  LoopGuard guard;
  EXPECT_EQ(guard.check("a", R"({"x":1})").count, 1u);
  EXPECT_EQ(guard.check("b", R"({"x":1})").count, 1u);
  EXPECT_EQ(guard.check("a", "not json").count, 1u);
  EXPECT_EQ(guard.check("a", "  not json\n").count, 2u);
  // The name and the signature are hashed apart: shifting bytes between them is another call.
  EXPECT_NE(call_key("ab", "c"), call_key("a", "bc"));
}

// Arguments are read with the core's strict reader: nesting beyond its depth limit is no JSON
// value, so the call is counted by its text rather than written back out level by level.
TEST(LoopGuard, ArgumentsNestedBeyondTheDepthLimitAreCountedByText) {
  LoopGuard guard;
  // 200,000 levels, deep enough that writing the value out recursively could exhaust the stack.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(guard.check("a", deep).count, 1u);
  EXPECT_EQ(guard.check("a", " " + deep + "\n").count, 2u);
}

TEST(LoopGuard, StopNoticeNamesTheFirstStoppedCall) {
  // Verdicts pair with calls by index.
  const std::vector<llm::ToolCall> calls = {
      {"1", "grep", "{}"}, {"2", "read_file", "{}"}, {"3", "ls", "{}"}};
  EXPECT_EQ(repeated_call_stop_notice(calls, {{Kind::kOk, 1}, {Kind::kWarn, 3}, {Kind::kOk, 1}}),
            std::nullopt);
  // Two calls are stopped here. The notice takes `read_file` with its count of 6 because it comes
  // first in the list.
  EXPECT_EQ(repeated_call_stop_notice(calls, {{Kind::kOk, 1}, {Kind::kStop, 6}, {Kind::kStop, 5}}),
            "⚠ ツール `read_file` が同じ引数で 6 回呼ばれたため、ツールの往復を打ち切りました。");
}

TEST(LoopGuard, NoticeAppendsRepeatThenFailureWarning) {
  LoopGuard guard;
  const std::string repeat =
      "⚠ ツール `grep` は同じ引数で既に 3 回呼ばれています。同じ呼び出しを繰り返しても結果は変わり"
      "ません。引数を変えるか別の手段を検討し、それも無いなら行き詰まっている旨を宣言してユーザー"
      "の判断を仰いでください。";
  const std::string failure =
      "⚠ ツールの実行が 5 回続けて失敗しています。同じ方向で試し続けても進展しない可能性が高い"
      "です。前提を疑って別の手段を検討するか、行き詰まっているならその旨を宣言してユーザーの判断"
      "を仰いでください。";
  EXPECT_EQ(loop_guard_notice("out", "grep", {Kind::kOk, 1}, guard), "out");
  // Set directly, since the notice only reads the count: four failures add nothing, the fifth
  // brings the warning.
  guard.consecutive_failures = 4;
  EXPECT_EQ(loop_guard_notice("out", "grep", {Kind::kOk, 1}, guard), "out");
  // The 3 in the warning is the verdict's count; four failures still add no second paragraph.
  EXPECT_EQ(loop_guard_notice("out", "grep", {Kind::kWarn, 3}, guard), "out\n\n" + repeat);
  guard.consecutive_failures = 5;
  EXPECT_EQ(loop_guard_notice("out", "grep", {Kind::kWarn, 3}, guard),
            "out\n\n" + repeat + "\n\n" + failure);
}

}  // namespace loop_guard_test
}  // namespace zor_core::agent
