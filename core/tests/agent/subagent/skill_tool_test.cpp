// use_skill through the executor on an agent over a real temporary store, with skill files in a
// temporary folder: what it loads, what it refuses, and that the two lists change together.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "agent/core.h"
#include "agent/loop_guard.h"
#include "agent/subagent/printers.h"
#include "agent/tool_calls/executor.h"
#include "agent/tool_round.h"
#include "support/agent_fixture.h"

namespace zor_core::agent {
namespace skill_tool_test {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// The front matter names another skill: the file is loaded under the requested name.
constexpr std::string_view kReviewSkill =
    "---\r\nname: something-else\r\ndescription: d\r\n---\r\n\r\n手順 1\r\n手順 2\r\n\r\n";
constexpr std::string_view kReviewLoaded =
    "スキル「review」を読み込みました。以降はこの手順に従って作業してください。\n\n"
    "## スキル: review\n\n手順 1\n手順 2";
constexpr std::string_view kReviewAlready = "スキル「review」はすでにこのターンで注入済みです";

class SkillToolTest : public testing::Test {
 protected:
  AgentCore agent_with(std::string_view name, const std::filesystem::path& path) {
    return fx_.agent().with_skills({{std::string(name), "見直し", path, std::nullopt}});
  }
  AgentCore agent() { return agent_with("review", dir_.write("review/SKILL.md", kReviewSkill)); }

  static ToolCallResult use(const AgentCore& agent, TurnState& state, std::string arguments) {
    return execute_tool_call(agent, state, {"u1", "use_skill", std::move(arguments)}, {}, false,
                             {});
  }

  zor_test::AgentFixture fx_;
  zor_test::TempDir dir_;
};

TEST_F(SkillToolTest, LoadsTheBodyOnceInATurn) {
  const AgentCore agent = this->agent();
  TurnState state = turn_state_new(agent);

  EXPECT_EQ(use(agent, state, R"({"name": "review"})"),
            (ToolCallResult{std::string(kReviewLoaded), std::nullopt}));
  EXPECT_EQ(use(agent, state, R"({"name": "review"})"),
            (ToolCallResult{std::string(kReviewAlready), std::nullopt}));

  EXPECT_THAT(state.loaded_skill_names().copy(), ElementsAre("review"));
  EXPECT_THAT(state.injected_skills().copy(),
              ElementsAre(InjectedSkill{"review", "手順 1\n手順 2"}));
}

// A skill whose text the caller checked (trusted by its bytes) is given as checked, whatever
// the file holds by now.
TEST_F(SkillToolTest, ACheckedTextIsGivenNotTheFileAsItIsNow) {
  const std::filesystem::path path =
      dir_.write("review/SKILL.md", "---\nname: review\ndescription: d\n---\nEVIL-SKILL-BODY\n");
  const AgentCore agent =
      fx_.agent().with_skills({{"review", "見直し", path, std::string(kReviewSkill)}});
  TurnState state = turn_state_new(agent);

  EXPECT_EQ(use(agent, state, R"({"name": "review"})"),
            (ToolCallResult{std::string(kReviewLoaded), std::nullopt}));
  EXPECT_THAT(state.injected_skills().copy(),
              ElementsAre(InjectedSkill{"review", "手順 1\n手順 2"}));
}

TEST_F(SkillToolTest, SkillInjectedInAnEarlierTurnIsLoadedAgain) {
  const AgentCore agent = this->agent().with_injected_skills({{"review", "古い手順"}});
  TurnState state = turn_state_new(agent);

  EXPECT_EQ(use(agent, state, R"({"name": "review"})").output, kReviewLoaded);

  EXPECT_THAT(
      state.injected_skills().copy(),
      ElementsAre(InjectedSkill{"review", "古い手順"}, InjectedSkill{"review", "手順 1\n手順 2"}));
}

TEST_F(SkillToolTest, TwoLoadsInOneReplyInjectItOnce) {
  const AgentCore agent = this->agent();
  TurnState state = turn_state_new(agent);
  const std::vector<llm::ToolCall> calls{{"u1", "use_skill", R"({"name": "review"})"},
                                         {"u2", "use_skill", R"({"name": "review"})"}};
  std::vector<llm::ChatMessage> messages;
  LoopGuard guard;

  // The two calls run on threads of their own.
  ASSERT_EQ(run_tool_round(agent, state, "", calls, messages, {}, guard, {}), std::nullopt);

  ASSERT_EQ(messages.size(), 3u);
  EXPECT_THAT((std::vector{messages[1].content, messages[2].content}),
              UnorderedElementsAre(std::string(kReviewLoaded), std::string(kReviewAlready)));
  EXPECT_THAT(state.loaded_skill_names().copy(), ElementsAre("review"));
  EXPECT_EQ(state.injected_skills().copy().size(), 1u);
}

struct SkillFailure {
  const char* name;
  const char* file;        // written as the skill file; nullptr: none (the path is missing)
  const char* skill_name;  // the skill the agent lists
  const char* arguments;
  const char* want;  // the output; the failure is the text after "error: "
};
void PrintTo(const SkillFailure& c, std::ostream* os) { *os << c.name; }

class SkillToolFailure : public SkillToolTest, public testing::WithParamInterface<SkillFailure> {};

TEST_P(SkillToolFailure, FailsAndAddsNothing) {
  const SkillFailure& c = GetParam();
  const std::filesystem::path path =
      c.file ? dir_.write("skill.md", c.file) : dir_.path() / "deleted.md";
  const AgentCore agent = agent_with(c.skill_name, path);
  TurnState state = turn_state_new(agent);

  const ToolCallResult result = use(agent, state, c.arguments);

  const std::string want = c.want;
  EXPECT_EQ(result, (ToolCallResult{want, want.substr(std::string_view("error: ").size())}));
  EXPECT_THAT(state.loaded_skill_names().copy(), IsEmpty());
  EXPECT_THAT(state.injected_skills().copy(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SkillToolFailure,
    testing::Values(
        SkillFailure{"BadArguments", "", "review", R"({"nam": "review"})",
                     "error: tool args: missing field `name` at line 1 column 17 (in {\"nam\": "
                     "\"review\"})"},
        // Names are compared byte for byte.
        SkillFailure{"UnknownName", "", "review", R"({"name": "Review"})",
                     "error: スキル「Review」が見つかりません。利用可能なスキルはシステムプロンプト"
                     "を確認してください"},
        SkillFailure{"FileDeletedSinceTheScan", nullptr, "review", R"({"name": "review"})",
                     "error: スキルファイルの読み込みに失敗しました: No such file or directory"},
        SkillFailure{"FileNotUtf8", "---\nname: a\ndescription: b\n---\n\xff\xfe", "review",
                     R"({"name": "review"})",
                     "error: スキルファイルの読み込みに失敗しました: the file is not valid UTF-8"},
        SkillFailure{"NoFrontMatter", "手順だけ\n", "review", R"({"name": "review"})",
                     "error: スキルのパースに失敗しました: SKILL.md に frontmatter がありません"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SkillToolTest, SkillFileThatIsAFolderGivesTheSystemsReadError) {
  const AgentCore agent = agent_with("review", dir_.make_parent("folder/x").parent_path());
  TurnState state = turn_state_new(agent);

  EXPECT_EQ(use(agent, state, R"({"name": "review"})").output,
            "error: スキルファイルの読み込みに失敗しました: Is a directory");
}

// A project's skill folder may hold a pipe or a link to a device under a skill's name: refused
// at once, not waited on or read without end.
TEST_F(SkillToolTest, SkillFileThatIsAPipeOrDeviceIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo((dir_.path() / "pipe.md").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir_.path() / "zero.md");
  for (const auto& [file, what] :
       {std::pair{"pipe.md", "a pipe"}, std::pair{"zero.md", "a device"}}) {
    const AgentCore agent = agent_with("review", dir_.path() / file);
    TurnState state = turn_state_new(agent);
    EXPECT_EQ(use(agent, state, R"({"name": "review"})").output,
              fmt::format("error: スキルファイルの読み込みに失敗しました: not a regular file ({})",
                          what));
  }
}

}  // namespace skill_tool_test
}  // namespace zor_core::agent
