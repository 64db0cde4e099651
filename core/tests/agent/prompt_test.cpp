// The system prompt and the round status, pinned by golden files (golden/system_*.txt and
// golden/agent_status_*.txt; system_main_full.txt was written by hand), and the messages built
// around them.
#include "agent/prompt/prompt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/agent_fixture.h"
#include "support/temp_dir.h"

namespace zor_core::agent::prompt {
namespace prompt_test {

using testing::HasSubstr;
using testing::Not;

// Reads the raw bytes, so a golden file must match in its line endings too. The directory comes
// from the build as ZOR_TEST_SOURCE_DIR.
std::string golden(std::string_view name) {
  return zor_test::read_file_bytes(std::string(ZOR_TEST_SOURCE_DIR) + "/agent/golden/" +
                                   std::string(name));
}

// Three groups as the tool table shows them: guidance of one line, none, and of three lines.
std::vector<tools::ToolGroupView> sample_groups() {
  return {
      {"今の話題",
       {"set_issue", "read_issue", "update_issue"},
       "カレントissueは「今の会話が何についてか」を表す軽量な入れ物です。既存issueを掘り起こす・"
       "再利用する運用ではなく、話題が変わるたびに新しく起票します。"},
      {"過去を引く", {"read_session_tree", "search_sessions"}, std::nullopt},
      {"作業ルート内の作業",
       {"read_file", "write_file"},
       "作業ルート配下でのみ動きます（ルート外・保護ファイル .env/.git/鍵 は拒否）。ユーザーに作業"
       "ディレクトリを尋ねる前に、まずここを使ってください。\nファイルの文字コードはすべて UTF-8 "
       "として扱います。\nedit_file の前には必ず read_file で現在の内容を確認してください。"},
  };
}

// Fills every optional part of the prompt. The project's AGENTS.md ends in a line break and the
// global one does not, so the golden text covers both.
SystemPromptContext full_context(bool subagent) {
  SystemPromptContext c;
  c.is_subagent = subagent;
  c.work_roots = {"/work/proj", "/data/shared"};
  c.tool_groups = sample_groups();
  c.instruction = "比較は表にまとめてください。\n結論を先に書いてください。";
  c.global_agents_md = "- コミットの前にテストを走らせる。";
  c.project_agents_md = "# proj\nビルドは scripts/build で行う。\n";
  c.max_rounds = 50;
  c.skills = {{"release", "リリース手順"}, {"report", "週報の書き方"}};
  return c;
}

// No work roots, no instruction, an empty global AGENTS.md and no project one, no skills.
SystemPromptContext bare_context(bool subagent) {
  SystemPromptContext c;
  c.is_subagent = subagent;
  c.tool_groups = sample_groups();
  // Set but empty, unlike the project's file, which stays unset. Neither may add a section: in the
  // RenderTemplate test the instruction is the last text of a prompt built from this context.
  c.global_agents_md = "";
  c.max_rounds = 8;
  return c;
}

struct GoldenCase {
  const char* file;
  SystemPromptContext context;
};
// GoogleTest finds this by argument-dependent lookup and names a failing case by its file instead
// of dumping the context's bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.file; }

class SystemPromptGolden : public testing::TestWithParam<GoldenCase> {};

TEST_P(SystemPromptGolden, RendersTheGoldenText) {
  // The rendered prompt has no line break at its end while the golden files do, so one is added
  // before comparing.
  EXPECT_EQ(render_system_prompt(GetParam().context) + "\n", golden(GetParam().file));
}

// Main agent and sub-agent, each with everything set and with almost nothing.
INSTANTIATE_TEST_SUITE_P(Prompts, SystemPromptGolden,
                         testing::Values(GoldenCase{"system_main_full.txt", full_context(false)},
                                         GoldenCase{"system_main_bare.txt", bare_context(false)},
                                         GoldenCase{"system_sub_full.txt", full_context(true)},
                                         GoldenCase{"system_sub_bare.txt", bare_context(true)}));

// In the main agent's prompt section 2 is the issue section. A sub-agent's prompt lacks it, so the
// goal moves up to number 2 and the numbers stay without a gap.
TEST(SystemPrompt, SubAgentNumbersItsSectionsTwoToSixWithoutTheIssueSection) {
  const std::string text = render_system_prompt(full_context(true));
  EXPECT_THAT(text, HasSubstr("\n# 2. ゴールの決定\n"));
  EXPECT_THAT(text, HasSubstr("\n# 6. 完了（インテント照合）\n"));
  EXPECT_THAT(text, Not(HasSubstr("issue（今の話題）の決定")));
  EXPECT_THAT(
      text, HasSubstr("\n# 5. 実行\n- あなたは親エージェントから委任されたサブエージェントです。"));
}

TEST(SystemPrompt, WithoutToolsHasNoToolGroupsRulesOrWorkRoots) {
  SystemPromptContext c = full_context(false);
  // The tool groups and work roots are still filled in, so their absence below is due to this
  // switch alone.
  c.tools_enabled = false;
  const std::string text = render_system_prompt(c);
  for (const char* absent : {"## 使える道具", "### 今の話題", "## 並列実行戦略", "## 作業ルート"}) {
    EXPECT_THAT(text, Not(HasSubstr(absent)));
  }
  // The section before must join the next with exactly one empty line, leaving no gap where the
  // tool text was.
  EXPECT_THAT(text, HasSubstr("照らして判定します。\n\n# 2. issue（今の話題）の決定\n"));
}

// An instruction that ends in line breaks (the session's environment block without a user
// instruction does) still leaves one empty line before the section after it.
TEST(SystemPrompt, OneEmptyLineFollowsTheInstructionWhateverItEndsWith) {
  for (const char* instruction :
       {"## Environment\nCWD: /w\n\n", "## Environment\nCWD: /w\r\n \n"}) {
    // The bare context has no other section after the instruction, so the one set below is sure to
    // follow it directly.
    SystemPromptContext c = bare_context(false);
    c.instruction = instruction;
    c.skills = {{"release", "リリース手順"}};
    EXPECT_THAT(render_system_prompt(c), HasSubstr("CWD: /w\n\n---\n\n# 利用可能なスキル\n"))
        << instruction;
    // Without skills the global AGENTS.md comes next, which checks the same join in front of a
    // different section.
    c.skills.clear();
    c.global_agents_md = "g";
    EXPECT_THAT(render_system_prompt(c), HasSubstr("CWD: /w\n\n---\n\n# Global AGENTS.md\n"))
        << instruction;
  }
}

TEST(RenderTemplate, TurnsCrLfIntoLfAndDropsTrailingWhiteSpace) {
  SystemPromptContext c = bare_context(false);
  // The instruction ends the prompt here, so its trailing spaces, including the ideographic
  // U+3000, and its last line break are all dropped.
  c.instruction = "one\r\ntwo \u3000\r\n";
  const std::string text = render_system_prompt(c);
  EXPECT_THAT(text, HasSubstr("# ユーザーからの指示\none\ntwo"));
  EXPECT_TRUE(text.ends_with("two"));
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

// Computes the rounds left as the caller of the renderer would. The comparison guards the unsigned
// subtraction: round 7 of 5 gives 0 instead of wrapping to a huge number.
AgentStatusContext status(uint32_t round, uint32_t max, bool subagent,
                          std::optional<std::string> issue, std::vector<std::string> skills) {
  return {round, max, max > round ? max - round : 0, subagent, std::move(issue), std::move(skills)};
}

TEST(AgentStatus, FirstRoundWithoutIssueAsksForOne) {
  EXPECT_EQ(render_agent_status(status(1, 50, false, std::nullopt, {})) + "\n",
            golden("agent_status_round1.txt"));
}

TEST(AgentStatus, LinesForIssueSkillsAndSubAgents) {
  // The part shared by every status, with a placeholder for the round figures. Each expectation
  // adds only the lines that differ.
  constexpr std::string_view kHead =
      "<agent_status>\nround: {}\nラウンド＝この 1 ターン（あなたの今の応答）の中でツールを往復で"
      "きる回数。会話の長さとは無関係。\n残りが全体の 1/3 を切ったら、新しい探索は始めず、その時点"
      "で分かっていることをまとめて結論を出すこと。\n";
  auto head = [&](std::string_view round) { return fmt::format(fmt::runtime(kHead), round); };
  EXPECT_EQ(render_agent_status(status(50, 50, false, "ログ整理", {})),
            head("50/50（残り 0）") + "issue: ログ整理\n</agent_status>");
  // A sub-agent's status leaves the issue out even when one is passed.
  EXPECT_EQ(render_agent_status(status(2, 9, true, "ログ整理", {})),
            head("2/9（残り 7）") + "</agent_status>");
  // Skill names are listed in the order given, and a repeated name is not merged.
  EXPECT_EQ(render_agent_status(status(3, 9, true, std::nullopt, {"release", "report", "release"})),
            head("3/9（残り 6）") +
                "アクティブなスキル: release、report、release（手順書の本文はこの会話の履歴内に"
                "ある。従うこと）\n</agent_status>");
}

// Sets only the text; the role and the other fields keep their defaults.
llm::ChatMessage user(std::string text) {
  llm::ChatMessage m;
  m.content = std::move(text);
  return m;
}

TEST(AgentStatus, SaysHowManyOlderMessagesTheRequestLeavesOut) {
  // The helper leaves `left_out` and `refused` at their defaults, so the history line appears only
  // because of what is set here.
  AgentStatusContext cut = status(2, 9, false, "ログ整理", {});
  cut.left_out = 12;
  EXPECT_THAT(
      render_agent_status(cut),
      HasSubstr("issue: ログ整理\n履歴: 古いメッセージ 12 件はコンテキスト窓に収まらないため、"
                "この依頼に含めていない。\n</agent_status>"));
  // The count stays the same but the reason changes: the provider refused the request, where
  // before the messages did not fit the window.
  cut.refused = true;
  EXPECT_THAT(
      render_agent_status(cut),
      HasSubstr("\n履歴: プロバイダが依頼を長すぎるとして拒否したため、古いメッセージ 12 件を"
                "外して送り直している。\n</agent_status>"));
}

TEST(RoundPrompt, SystemPromptFirstTurnMessagesThenStatusFromTheAgentState) {
  zor_test::AgentFixture fx;
  zor_test::TempDir root;
  AgentConfig config;
  config.max_rounds = 5;
  AgentCore agent = fx.agent()
                        .with_config(config)
                        .with_path_policy(tools::path_policy_new({root.path()}))
                        .with_instruction("丁寧に")
                        .with_current_issue(CurrentIssue{"01J", "設計の相談"})
                        .with_injected_skills({{"release", "手順"}, {"report", "書式"}});
  TurnState state = turn_state_new(agent);
  const std::vector<llm::ChatMessage> turn = {user("前の話"), user("次の質問")};

  const std::vector<llm::ChatMessage> request = render_round_prompt(agent, state, turn, 3);

  // The system prompt, the two turn messages passed through unchanged, and the status as a last
  // user message.
  ASSERT_EQ(request.size(), 4u);
  EXPECT_EQ(request[0].role, llm::Role::kSystem);
  // Taken from the policy and not from `root.path()`, because the prompt shows a root in the
  // policy's own spelling.
  const std::string root_text = tools::work_root_texts(agent.path_policy()).at(0);
  EXPECT_THAT(request[0].content, HasSubstr("\n## 作業ルート\n- " + root_text + "\n"));
  EXPECT_THAT(request[0].content,
              HasSubstr("\n### 今の話題\nset_issue / read_issue / update_issue\n"));
  EXPECT_THAT(request[0].content, HasSubstr("上限（5 回）"));
  EXPECT_TRUE(request[0].content.ends_with("# ユーザーからの指示\n丁寧に"));
  EXPECT_EQ(request[1], turn[0]);
  EXPECT_EQ(request[2], turn[1]);
  EXPECT_EQ(request[3].role, llm::Role::kUser);
  // Round 3 of the 5 configured above leaves 2.
  EXPECT_THAT(request[3].content, HasSubstr("round: 3/5（残り 2）\n"));
  EXPECT_THAT(request[3].content, HasSubstr("\nissue: 設計の相談\n"));
  // Injected skills count as active from the start of the turn state, with no tool call needed to
  // load them.
  EXPECT_THAT(request[3].content, HasSubstr("アクティブなスキル: release、report（"));

  // The state is read afresh for every request; a round past the limit leaves 0.
  state.current_issue().replace(std::nullopt);
  EXPECT_THAT(render_round_prompt(agent, state, turn, 7).back().content,
              HasSubstr("round: 7/5（残り 0）\n"));
  EXPECT_THAT(render_round_prompt(agent, state, turn, 7).back().content,
              HasSubstr("issue: 未設定 — "));
}

TEST(TurnMessages, InjectedSkillsComeFirstInOneUserMessage) {
  zor_test::AgentFixture fx;
  const std::vector<llm::ChatMessage> history = {user("a"), user("b")};

  // The question is passed on as typed, with its surrounding spaces, and no message is added when
  // there are no skills.
  EXPECT_EQ(build_turn_messages(turn_state_new(fx.agent()), history, " 質問 "),
            (std::vector<llm::ChatMessage>{user("a"), user("b"), user(" 質問 ")}));

  AgentCore skilled = fx.agent().with_injected_skills({{"s1", "一"}, {"s2", "二"}});
  const auto messages = build_turn_messages(turn_state_new(skilled), history, "質問");
  // One message for both skills, two of history and the question.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0],
            user("スキル「s1」を読み込みました。以降はこの手順に従って作業してください。"
                 "\n\n## スキル: s1\n\n一\n\nスキル「s2」を読み込みました。以降はこの"
                 "手順に従って作業してください。\n\n## スキル: s2\n\n二"));
  EXPECT_EQ(messages[3], user("質問"));
}

TEST(PlanHint, AppendsThePlanWithDoneMarks) {
  zor_test::AgentFixture fx;
  // Without a plan the text comes back unchanged.
  EXPECT_EQ(plan_progress_hint(turn_state_new(fx.agent()), "要約して"), "要約して");

  constexpr std::string_view kTail =
      "---\n上記プラン状態を踏まえて、特に「どこまで進展したか」は完了・未完了のステップに基づいて"
      "書いてください。";
  // Three steps but a single done mark: steps beyond the end of the marks count as not done.
  AgentCore agent =
      fx.agent().with_plan_state(store::PlanState{"移行", {"読む", "直す", "試す"}, {true}});
  TurnState state = turn_state_new(agent);
  EXPECT_EQ(plan_progress_hint(state, "要約して"),
            "要約して\n\n--- プラン状態 ---\nゴール: 移行\nステップ:\n  [x] 読む\n  [ ] 直す\n"
            "  [ ] 試す\n" +
                std::string(kTail));
  // With no marks at all every step is open, and an empty instruction still gets the two line
  // breaks before the plan.
  state.plan().replace(store::PlanState{"g", {"a"}, {}});
  EXPECT_EQ(plan_progress_hint(state, ""),
            "\n\n--- プラン状態 ---\nゴール: g\nステップ:\n  [ ] a\n" + std::string(kTail));
}

// Reduces groups to their titles in order, so one comparison checks both which groups are present
// and how they are sorted.
std::vector<std::string> titles(const std::vector<tools::ToolGroupView>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) out.push_back(g.title);
  return out;
}

TEST(PromptToolGroups, OnlyTheSwitchesGivenAreOn) {
  EXPECT_EQ(titles(prompt_tool_groups(0, {})),
            (std::vector<std::string>{"今の話題", "過去を引く", "計画"}));
  // Switches that are not named stay false. The first argument, 0 above and 2 here, brings in the
  // group for work inside the roots.
  const auto groups = prompt_tool_groups(
      2, {.exec = true, .settings = true, .list_models = true, .subagents = true});
  EXPECT_EQ(titles(groups),
            (std::vector<std::string>{"今の話題", "過去を引く", "計画", "作業ルート内の作業",
                                      "アプリ自身", "委任とスキル"}));
  EXPECT_EQ(groups[4].tools,
            (std::vector<std::string>{"read_settings", "edit_settings", "list_models"}));
  // The group is shown with `spawn_subagent` alone, since no other switch that could add to it is
  // on.
  EXPECT_EQ(groups[5].tools, (std::vector<std::string>{"spawn_subagent"}));
  EXPECT_EQ(groups[3].tools.back(), "exec");
}

TEST(Previews, MainAgentWithInstructionAndSubAgentWithoutDelegation) {
  // No switches are passed, yet delegation appears: the main preview adds it by itself. The
  // instruction comes last, as in a real prompt.
  const std::string main = preview_system_prompt_text({"/w"}, {}, "指示", 30);
  EXPECT_THAT(main, HasSubstr("\n### 委任とスキル\nspawn_subagent\n"));
  EXPECT_THAT(main, HasSubstr("\n## 作業ルート\n- /w\n"));
  EXPECT_THAT(main, HasSubstr("上限（30 回）"));
  EXPECT_TRUE(main.ends_with("# ユーザーからの指示\n指示"));

  // With no roots, the `exec` switch has no group to appear in.
  const std::string sub = preview_subagent_prompt_text({}, {.exec = true}, 30);
  EXPECT_THAT(sub, Not(HasSubstr("spawn_subagent")));
  EXPECT_THAT(sub, Not(HasSubstr("## 作業ルート")));
  EXPECT_THAT(sub, Not(HasSubstr("exec")));  // exec needs a work root
  EXPECT_THAT(sub, HasSubstr("\n# 2. ゴールの決定\n"));
  // With neither an instruction nor AGENTS.md text, the prompt ends at the last sentence of its
  // fixed rules.
  EXPECT_TRUE(sub.ends_with("（技術的な手段の選択は、この限りではありません）"));
}

}  // namespace prompt_test
}  // namespace zor_core::agent::prompt
