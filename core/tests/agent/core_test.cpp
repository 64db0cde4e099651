/*
 * Checks what an agent offers and records depending on how it was built. Agents come from the
 * fixture and are extended through chained with_ calls; the tests then read the capability
 * switches, the tool list and the request specs that follow from those parts. Turn state is made
 * from an agent and carries the last prompt size, from which the tool output budget is worked out.
 * Reasoning traces and round statistics are checked by querying the fixture's store, and the text
 * helpers for tool calls and paths by tables of input and expected output.
 */
#include "agent/core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/agent_fixture.h"
#include "support/log_capture.h"
#include "support/store_rows.h"

namespace zor_core::agent {
namespace core_test {

using zor_test::AgentFixture;

// The names of the switches that are on, in switch order.
std::vector<std::string> on_switches(const tools::ToolCapabilities& c) {
  // The order here is the order in the expected lists. A switch missing from this table goes
  // unnoticed by the tests, so a new one has to be added.
  const std::pair<const char*, bool> all[] = {{"subagents", c.subagents},
                                              {"work_root", c.work_root},
                                              {"exec", c.exec},
                                              {"read_log", c.read_log},
                                              {"help", c.help},
                                              {"settings", c.settings},
                                              {"local_settings", c.local_settings},
                                              {"list_models", c.list_models},
                                              {"skills", c.skills},
                                              {"web_search", c.web_search},
                                              {"fetch_url", c.fetch_url},
                                              {"handover", c.handover},
                                              {"schedule", c.schedule},
                                              {"tool_history", c.tool_history}};
  std::vector<std::string> out;
  for (const auto& [name, on] : all) {
    if (on) out.push_back(name);
  }
  return out;
}

std::vector<std::string> tool_names(const AgentCore& agent) {
  std::vector<std::string> names;
  // Keeps the order in which the tools are offered; the comparisons below depend on it.
  for (const auto& def : available_tools(agent)) names.push_back(def.name);
  return names;
}

// What an agent offers with all switches off, in the order offered. A tool that needs no host or
// other part belongs in this list.
const std::vector<std::string> kUngatedTools = {
    "set_issue",       "read_issue", "update_issue", "read_session_tree",
    "search_sessions", "set_plan",   "check_step"};

TEST(AgentCore, DefaultsOfANewAgent) {
  AgentFixture fx;
  AgentCore agent = fx.agent();
  EXPECT_EQ(agent.config(), AgentConfig{});
  EXPECT_EQ(agent.config().max_rounds, 50u);
  EXPECT_EQ(agent.config().subagent_depth, 0u);
  EXPECT_TRUE(agent.config().tools_enabled);
  EXPECT_TRUE(agent.all_builtins());
  EXPECT_TRUE(on_switches(tool_capabilities(agent)).empty());
  EXPECT_EQ(tool_names(agent), kUngatedTools);
  const TurnState state = turn_state_new(agent);
  // With neither a window nor a prompt size known the budget is 8,192, a quarter of 32,768.
  EXPECT_EQ(tool_output_budget(agent, state), 8192u);
  EXPECT_FALSE(plan_state_snapshot(state).has_value());
  EXPECT_FALSE(current_issue_snapshot(state).has_value());
  EXPECT_TRUE(injected_skills_snapshot(state).empty());
  EXPECT_EQ(state.cwd().copy(), std::nullopt);
  EXPECT_EQ(state.last_prompt_tokens().copy(), std::nullopt);
}

TEST(AgentCore, EachSwitchFollowsItsPartOfTheAgent) {
  struct Case {
    const char* name;
    // Takes an agent by value and returns it with one part added. Each case gets a new agent from
    // the fixture, so switches do not add up from case to case.
    std::function<AgentCore(AgentCore)> build;
    std::vector<std::string> want;
  };
  // Captured by reference, like `nested`, so both must outlive the loop that runs the cases.
  zor_test::TempDir root;
  AgentConfig nested;
  // The default depth is 0, which leaves subagents off.
  nested.subagent_depth = 1;
  const std::vector<Case> cases = {
      {"depth", [&](AgentCore a) { return std::move(a).with_config(nested); }, {"subagents"}},
      {"work root",
       [&](AgentCore a) {
         return std::move(a).with_path_policy(tools::path_policy_new({root.path()}));
       },
       {"work_root"}},
      {"tool exec",
       [](AgentCore a) {
         return std::move(a).with_tool_exec(std::make_shared<zor_test::NullToolExec>());
       },
       {"exec"}},
      {"log reader",
       [](AgentCore a) {
         return std::move(a).with_log_reader(std::make_shared<zor_test::NullLogReader>());
       },
       {"read_log"}},
      {"settings without project",
       [](AgentCore a) {
         // The argument says whether there is a project: without one the local settings switch
         // stays off while the general one is on.
         return std::move(a).with_settings_host(
             std::make_shared<zor_test::NullSettingsHost>(false));
       },
       {"settings"}},
      {"settings with project",
       [](AgentCore a) {
         return std::move(a).with_settings_host(std::make_shared<zor_test::NullSettingsHost>(true));
       },
       {"settings", "local_settings"}},
      {"model lister",
       [](AgentCore a) {
         return std::move(a).with_model_lister(std::make_shared<zor_test::NullModelLister>());
       },
       {"list_models"}},
      {"skills",
       [](AgentCore a) {
         // One skill in the list is enough to turn the switch on.
         return std::move(a).with_skills({{"s", "d", "/s.md", std::nullopt}});
       },
       {"skills"}},
      {"web searcher",
       [](AgentCore a) {
         return std::move(a).with_web_searcher(std::make_shared<zor_test::NullWebSearcher>());
       },
       {"web_search"}},
      {"web fetcher",
       [](AgentCore a) {
         return std::move(a).with_web_fetcher(std::make_shared<zor_test::NullWebFetcher>());
       },
       {"fetch_url"}},
      {"handover host",
       [](AgentCore a) {
         return std::move(a).with_handover_host(std::make_shared<zor_test::NullHandoverHost>());
       },
       {"handover"}},
      {"task scheduler",
       [](AgentCore a) {
         return std::move(a).with_task_scheduler(std::make_shared<zor_test::NullTaskScheduler>());
       },
       {"schedule"}},
      {"conversation id alone",
       [](AgentCore a) { return std::move(a).with_conversation_ids("c1", std::nullopt); },
       {"tool_history"}},
      // Gates nothing: approval-needing tools stay offered and are refused when called.
      {"approval handler",
       [](AgentCore a) {
         return std::move(a).with_approval_handler(
             std::make_shared<zor_test::NullApprovalHandler>());
       },
       {}},
  };
  AgentFixture fx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the whole list, so a part that turned on an extra switch would fail too.
    EXPECT_EQ(on_switches(tool_capabilities(c.build(fx.agent()))), c.want);
  }
}

TEST(AgentCore, ToolListFlagsDecideWhetherAnEmptyListOffersBuiltIns) {
  AgentFixture fx;
  // An empty list by itself leaves the flag for all built-ins on, so it means no restriction.
  AgentCore all = fx.agent().with_tool_defs({});
  EXPECT_TRUE(all.all_builtins());
  EXPECT_EQ(tool_names(all), kUngatedTools);

  // The same empty list with the flag cleared means no tools at all. The overrides are given an
  // empty vector, which differs from std::nullopt: they are present and list nothing. Their own
  // flag is expected to be cleared as well.
  AgentCore configured = fx.agent()
                             .with_tool_defs({})
                             .with_tool_overrides(std::vector<tools::ToolDef>{})
                             .with_all_builtins_cleared();
  EXPECT_TRUE(tool_names(configured).empty());
  ASSERT_TRUE(configured.tool_overrides().has_value());
  EXPECT_FALSE(configured.tool_overrides()->all_builtins);

  tools::ToolDef read_issue;
  read_issue.name = "read_issue";
  // A list with an entry turns the flag off without a call to clear it, and std::nullopt leaves
  // the agent without overrides.
  AgentCore listed = fx.agent().with_tool_defs({read_issue}).with_tool_overrides(std::nullopt);
  EXPECT_FALSE(listed.all_builtins());
  EXPECT_FALSE(listed.tool_overrides().has_value());
  EXPECT_EQ(tool_names(listed), std::vector<std::string>{"read_issue"});
}

TEST(AgentCore, RequestSpecsFollowTheAvailableTools) {
  AgentFixture fx;
  // The conversation id switches on the tool history, so the comparison covers more than the
  // ungated tools.
  AgentCore agent = fx.agent().with_conversation_ids("c1", std::nullopt);
  const auto specs = tool_specs_for_request(agent);
  const auto names = tool_names(agent);
  // Stops the test on unequal sizes, since the loop indexes both lists with the same i.
  ASSERT_EQ(specs.size(), names.size());
  for (size_t i = 0; i < specs.size(); ++i) {
    EXPECT_EQ(specs[i].name, names[i]);
    EXPECT_FALSE(specs[i].description.empty()) << names[i];
  }
}

TEST(ToolOutputBudget, QuarterOfWhatTheWindowLeavesWithinBounds) {
  struct Case {
    std::optional<uint64_t> window;
    std::optional<uint32_t> prompt;
    uint64_t want;
  };
  // 128,000 less 100,000 leaves 28,000, a quarter of which is 7,000. A window of 1,000,000 would
  // give 250,000 and is held at 40,000. With no window known 32,768 is used: less 24,576 that
  // leaves 8,192, and a quarter is 2,048.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 8192},
      {128000, 100000, 7000},
      {8192, 9000, 2000},  // a prompt larger than the window gives the minimum, never a wrap
      {1000000, std::nullopt, 40000},
      {std::nullopt, 24576, 2048},
  };
  AgentFixture fx;
  for (const Case& c : cases) {
    AgentConfig config;
    config.context_window = c.window;
    AgentCore agent = fx.agent().with_config(config);
    TurnState state = turn_state_new(agent);
    // Has to come before the budget is read, as the budget uses the size recorded in the state.
    record_prompt_tokens(state, c.prompt);
    EXPECT_EQ(tool_output_budget(agent, state), c.want)
        << "window " << c.window.value_or(0) << " prompt " << c.prompt.value_or(0);
  }
}

TEST(ToolOutputBudget, AnAbsentPromptCountKeepsTheLastOne) {
  AgentFixture fx;
  AgentConfig config;
  config.context_window = 128000;
  AgentCore agent = fx.agent().with_config(config);
  TurnState state = turn_state_new(agent);
  record_prompt_tokens(state, 100000);
  // A reply without a token count must not erase the earlier one; the budget would otherwise rise
  // from 7,000 to a quarter of the full 128,000.
  record_prompt_tokens(state, std::nullopt);
  EXPECT_EQ(state.last_prompt_tokens().copy(), 100000u);
  EXPECT_EQ(tool_output_budget(agent, state), 7000u);
}

TEST(SaveReasoning, StoresATraceOfTheConversationAndTurn) {
  AgentFixture fx;
  // The rows come first because a trace is stored for a conversation the store knows; the next
  // test gets its failure by leaving this out.
  zor_test::add_conversation_row(fx.store, "c1");
  zor_test::add_message_row(fx.store, "m1", "c1", "質問");
  AgentCore agent = fx.agent().with_conversation_ids("c1", "m1");
  save_reasoning(agent, 3, "考え中");
  EXPECT_EQ(zor_test::count_rows(fx.store,
                                 "SELECT count(*) FROM round_traces WHERE conversation_id='c1' "
                                 "AND turn_id='m1' AND round=3 AND kind='reasoning' "
                                 "AND content='考え中'"),
            1);

  // Nothing without text, nothing without a conversation.
  save_reasoning(agent, 4, "");
  save_reasoning(fx.agent().with_conversation_ids(std::nullopt, "m1"), 5, "x");
  // Counts the whole table, so the one trace from above shows that neither of the two calls wrote
  // anything.
  EXPECT_EQ(zor_test::count_rows(fx.store, "SELECT count(*) FROM round_traces"), 1);
}

TEST(SaveReasoning, AStoreFailureIsLoggedAndTheTurnGoesOn) {
  AgentFixture fx;
  // Created before the call so that the warning is captured.
  zor_test::LogCapture logs;
  // No row exists for this conversation, which makes the store refuse the trace. The failure ends
  // up in the log and the caller gets nothing to handle.
  save_reasoning(fx.agent().with_conversation_ids("no-such-conversation", std::nullopt), 1, "x");
  EXPECT_EQ(logs.count(log::Level::kWarn, "思考を保存できませんでした"), 1u);
  const auto events = logs.events();
  // These checks guard the back() and fields[0] below, which are undefined on empty lists.
  ASSERT_FALSE(events.empty());
  ASSERT_FALSE(events.back().fields.empty());
  EXPECT_EQ(events.back().fields[0].name, "error");
}

TEST(RecordRoundStat, WritesRoundsUsedAndTheLimit) {
  AgentFixture fx;
  AgentConfig config;
  // Differs from the default of 50, so the stored limit must come from this agent's configuration.
  // No conversation id is set, and the row is written all the same.
  config.max_rounds = 12;
  record_round_stat(fx.agent().with_config(config), 4);
  EXPECT_EQ(zor_test::count_rows(fx.store,
                                 "SELECT count(*) FROM round_stats WHERE rounds_used=4 AND "
                                 "max_rounds=12"),
            1);
}

TEST(ToolCallSummary, KeysByToolAndArguments) {
  struct Case {
    const char* tool;
    const char* args;
    const char* want;
  };
  // Each tool has its own keys: exec shows the program and leaves out its arguments, move_path
  // joins both paths with a comma. Text that is not JSON gives an empty summary, while valid JSON
  // without a usable string keeps the key with nothing after it, as in "path=". Tools without keys
  // give an empty text, and the tool's name is matched by case.
  const Case cases[] = {
      {"exec", R"({"program":"git","args":["status"]})", "program=git"},
      {"exec", "not json", ""},
      {"exec", "", ""},
      {"exec", R"({"program":5})", "program="},
      {"read_file", R"({"path":"C:\\work\\proj\\src\\main.rs"})", "path=<root>/src/main.rs"},
      {"search_files", R"({"path":"docs/a.md","pattern":"x"})", "path=docs/a.md"},
      {"set_cwd", R"(["path"])", "path="},
      {"list_dir", R"({})", "path="},
      {"move_path", R"({"from":"C:\\a\\b\\c\\d.txt","to":"x.txt"})",
       "from=<root>/c/d.txt, to=x.txt"},
      {"read_issue", R"({"id":"01J"})", ""},
      {"Read_File", R"({"path":"a"})", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tool_call_summary(c.tool, c.args), c.want) << c.tool << " " << c.args;
  }
}

TEST(SlashPath, ShortensLongPathsToTheLastTwoPieces) {
  // Backslashes become slashes, and a path of four or more pieces keeps its last two behind
  // "<root>". "C:\\work\\a.txt" has three pieces and stays whole; "a/b/" also has three, the last
  // one empty.
  EXPECT_EQ(slash_path(""), "");
  EXPECT_EQ(slash_path("C:\\work\\proj\\src\\main.rs"), "<root>/src/main.rs");
  EXPECT_EQ(slash_path("C:\\work\\a.txt"), "C:/work/a.txt");
  EXPECT_EQ(slash_path("docs/a.md"), "docs/a.md");
  EXPECT_EQ(slash_path("/home/u/a.txt"), "<root>/u/a.txt");  // four pieces, the first empty
  EXPECT_EQ(slash_path("a/b/"), "a/b/");
}

}  // namespace core_test
}  // namespace zor_core::agent
