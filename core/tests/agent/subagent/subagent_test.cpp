// Sub-agents on an agent over a real temporary store: what a worker takes from its parent, how
// its tools are narrowed, the extra approval, and the nested turn against the scripted chat
// client with the worker's events filed under the parent call.
#include "agent/subagent.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "agent/core.h"
#include "agent/subagent/printers.h"
#include "agent/tool_calls/executor.h"
#include "agent/tool_round.h"
#include "support/agent_fixture.h"
#include "support/tool_event_lines.h"
#include "tools/path_guard.h"

namespace zor_core::agent {
namespace subagent_test {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;
using tools::args::SpawnSubagentTool;
using zor_test::AgentFixture;

// One object implements the three observer interfaces with empty callbacks, so a single shared_ptr
// can be given to the parent as its folder, plan and issue observer. The tests compare only which
// pointer the worker ends up holding, so the callbacks need no effect.
struct NullObservers : CwdObserver, PlanObserver, IssueObserver {
  void cwd_changed(const std::filesystem::path&, std::stop_token) override {}
  void plan_changed(std::string_view, const std::vector<std::string>&, std::stop_token) override {}
  void step_checked(size_t, std::stop_token) override {}
  void current_issue_changed(std::string_view, std::string_view, std::stop_token) override {}
};
// Answers any call with a default result: empty output and no failure. It gives the parent a
// router whose identity can be compared with the worker's.
struct NullMcpRouter : McpRouter {
  ToolCallResult route_tool_call(std::string_view, std::string_view, std::stop_token) override {
    return {};
  }
};

// Holds its own strings because the handler is handed views. The defaulted equality compares
// `arguments` as text, so an expected request must match in member order and spacing, not just in
// JSON meaning.
struct ApprovalRequest {
  std::string call_id;
  std::string tool_name;
  std::string arguments;
  bool operator==(const ApprovalRequest&) const = default;
};
// gtest finds this through argument-dependent lookup, so it has to stay in the namespace of
// ApprovalRequest.
void PrintTo(const ApprovalRequest& r, std::ostream* os) {
  *os << r.call_id << " " << r.tool_name << " " << r.arguments;
}

// Answers every request with one fixed answer and records what it was asked.
class RecordingApprovals : public ApprovalHandler {
 public:
  // The answer is fixed for the object's lifetime, so a test that needs both a grant and a refusal
  // needs two handlers.
  explicit RecordingApprovals(bool allow) : allow_(allow) {}
  bool request_approval(std::string_view call_id, std::string_view tool_name,
                        std::string_view arguments, std::stop_token) override {
    // Tool calls can run on threads of their own while the test reads the list from its thread.
    std::lock_guard lock(mu_);
    requests_.push_back({std::string(call_id), std::string(tool_name), std::string(arguments)});
    return allow_;
  }
  // Returns a copy made under the lock, so the caller never walks the vector while another request
  // is being appended to it.
  std::vector<ApprovalRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  const bool allow_;
  mutable std::mutex mu_;
  std::vector<ApprovalRequest> requests_;  // Guarded by mu_.
};

// Turns an event into one line, so a whole event sequence can be compared with ElementsAre.
// std::visit needs an overload for each alternative, so a new kind of event does not compile until
// it is given a line here.
std::string describe(const ToolEvent& event) {
  struct Describe {
    std::string operator()(const tool_events::Start& e) const {
      return fmt::format("start {} {}", e.call_id, e.tool_name);
    }
    std::string operator()(const tool_events::Output& e) const {
      return fmt::format("output {} {}", e.call_id, e.chunk);
    }
    std::string operator()(const tool_events::End& e) const {
      return fmt::format("end {} {}", e.call_id, e.failed ? "failed" : "ok");
    }
    // Recurses into the wrapped event, adding one prefix per level: a worker's start of list_dir
    // under p1 reads "child p1 start w1 list_dir", and an event from a worker's own worker would
    // carry two "child" prefixes.
    std::string operator()(const tool_events::Child& e) const {
      return fmt::format("child {} {}", e.parent_call_id, describe(*e.event));
    }
  };
  return std::visit(Describe{}, event.value);
}

// Keeps the order of available_tools, so comparing two of these lists checks the order of the
// offered tools as well as their names.
std::vector<std::string> tool_names(const AgentCore& agent) {
  std::vector<std::string> names;
  for (const tools::ToolDefinition& tool : available_tools(agent)) names.push_back(tool.name);
  return names;
}

// The other fields keep their defaults. A depth of 1 lets an agent start workers that can start
// none themselves; 0 refuses the call outright.
AgentConfig depth(uint32_t subagent_depth) {
  AgentConfig config;
  config.subagent_depth = subagent_depth;
  return config;
}

// Builds a worker without running a spawn: a fresh core on the parent's store and client, a config
// derived from the parent's, then the parent's setup laid over it. The turn state is needed as
// well as the agent because the working folder comes from the running turn. The worker must keep
// no reference to that state, since the overload below passes a temporary.
AgentCore worker_of(const AgentCore& parent, const TurnState& parent_state) {
  return inherit_parent_setup(
      agent_core_new(parent.store(), parent.client()).with_config(subagent_config(parent.config())),
      parent, parent_state);
}
// Of a parent whose turn has just begun.
AgentCore worker_of(const AgentCore& parent) { return worker_of(parent, turn_state_new(parent)); }

// The rest of the definition stays at its defaults; a test that wants a custom tool sets `path`
// itself.
tools::ToolDef tool_def(std::string name, bool skip_approval) {
  tools::ToolDef def;
  def.name = std::move(name);
  def.skip_approval = skip_approval;
  return def;
}

// The NUL is appended as a char on purpose. Written inside the literal as "server\0", it would end
// the C string and be lost. For "lookup" the first field is therefore 13 characters: 6 for the
// server, 1 NUL and 6 for the name.
tools::McpToolEntry mcp_entry(std::string name, bool skip_approval) {
  return {
      std::string("server") + '\0' + name, name, "外部の道具", {{"type", "object"}}, skip_approval};
}

// The tests build a parent with parent(), then either derive a worker with worker_of and inspect
// it, or call spawn and look at the result, the recorded events and the requests that reached the
// scripted client.
class SubagentTest : public testing::Test {
 protected:
  // Replaces the whole fixture, client included, so call it before parent(): requests() counts
  // only what reaches the client of the fixture held now.
  void load(std::string_view script) { fx_ = std::make_unique<AgentFixture>(script); }

  // A parent with a work root, allowed to start one level of workers.
  AgentCore parent() {
    // The temporary root is the only allowed root, so a scripted worker call has to name a path
    // under it.
    return fx_->agent().with_config(depth(1)).with_path_policy(
        tools::path_policy_new({root_.path()}));
  }

  // Goes through run_tool_call, so the approval question and the start and end events take place
  // as in a real round; the refusal tests call execute_tool_call directly instead. The fixed id p1
  // is what the expected event lines and approval requests refer to.
  ToolCallResult spawn(const AgentCore& agent, TurnState& state, std::string arguments) {
    const llm::ToolCall call{"p1", "spawn_subagent", std::move(arguments)};
    return run_tool_call(agent, state, call, events_.callback(), {});
  }
  // A call in a turn of its own.
  ToolCallResult spawn(const AgentCore& agent, std::string arguments) {
    TurnState state = turn_state_new(agent);
    return spawn(agent, state, std::move(arguments));
  }

  // Only workers talk to the client in these tests, as the parent's own turn is never run. Zero
  // therefore means that no worker turn reached the model.
  size_t requests() const { return fx_->client->requests().size(); }

  // The default fixture has no script, which is enough for tests that send nothing to the model;
  // the others call load first.
  std::unique_ptr<AgentFixture> fx_ = std::make_unique<AgentFixture>();
  zor_test::TempDir root_;
  zor_test::ToolEventLines events_{describe};
};

TEST_F(SubagentTest, WorkerTakesTheParentsSetupButNotItsHooksIdsOrTurnState) {
  auto observers = std::make_shared<NullObservers>();
  auto approvals = std::make_shared<RecordingApprovals>(true);
  auto exec = std::make_shared<zor_test::NullToolExec>();
  auto router = std::make_shared<NullMcpRouter>();
  AgentConfig config;
  config.context_window = 128000;
  config.max_rounds = 7;
  // Two levels, so that the worker is left with one and is still offered spawn_subagent at the end
  // of the test.
  config.subagent_depth = 2;
  config.reasoning = true;
  const std::vector<SkillEntry> skills{
      {"review", "見直し", root_.path() / "review.md", std::nullopt}};
  const std::vector<tools::PreUseHook> hooks{{"rm -rf", "deny"}};
  const std::vector<tools::McpToolEntry> mcp{mcp_entry("lookup", true)};
  // The parent is given the hooks, ids and records that a worker must not take over, so their
  // absence from the worker shows that they were dropped and not that there was nothing to
  // inherit.
  AgentCore parent = fx_->agent()
                         .with_config(config)
                         .with_path_policy(tools::path_policy_new({root_.path()}))
                         .with_instruction("丁寧に")
                         .with_agents_md("GLOBAL", "PROJECT")
                         .with_cwd(root_.path())
                         .with_plan_state(store::PlanState{"目標", {"一"}, {false}})
                         .with_current_issue(CurrentIssue{"i1", "課題"})
                         .with_injected_skills({{"review", "手順"}})
                         .with_conversation_ids("conv", "turn")
                         .with_pre_use_hooks(hooks)
                         .with_skills(skills)
                         .with_mcp_router(mcp, router)
                         .with_approval_handler(approvals)
                         .with_tool_exec(exec)
                         .with_cwd_observer(observers)
                         .with_plan_observer(observers)
                         .with_issue_observer(observers)
                         .with_handover_host(std::make_shared<zor_test::NullHandoverHost>())
                         .with_task_scheduler(std::make_shared<zor_test::NullTaskScheduler>())
                         .with_log_reader(std::make_shared<zor_test::NullLogReader>())
                         .with_web_searcher(std::make_shared<zor_test::NullWebSearcher>())
                         .with_web_fetcher(std::make_shared<zor_test::NullWebFetcher>())
                         .with_settings_host(std::make_shared<zor_test::NullSettingsHost>(true))
                         .with_model_lister(std::make_shared<zor_test::NullModelLister>())
                         .with_document_reader(std::make_shared<tools::DocumentReader>(nullptr));
  TurnState parent_state = turn_state_new(parent);
  // These values are set on the turn after it began. The empty worker fields checked below thus
  // mean that nothing was copied, and "sub" differs from the folder the parent agent was built
  // with, which tells the two sources apart.
  parent_state.loaded_skill_names().replace({"review"});
  parent_state.last_prompt_tokens().replace(5000);
  parent_state.cwd().replace(root_.path() / "sub");

  const AgentCore worker = worker_of(parent, parent_state);
  // The worker's turn is made from its own start values plus the parent's running turn; the second
  // argument is how it comes to share the blocking lock checked below.
  const TurnState worker_state(worker.turn_start(), parent_state);

  // The derived config differs from the parent's in two fields only: the depth goes from 2 to 1
  // and the sub-agent mark is set. The context window, round limit and reasoning carry over.
  AgentConfig want = config;
  want.subagent_depth = 1;
  want.is_subagent = true;
  EXPECT_EQ(worker.config(), want);
  EXPECT_EQ(worker.path_policy().allowed_roots, parent.path_policy().allowed_roots);
  EXPECT_EQ(worker.instruction(), "丁寧に");
  EXPECT_EQ(worker.global_agents_md(), "GLOBAL");
  EXPECT_EQ(worker.project_agents_md(), "PROJECT");
  // The parent turn's folder as it is now, not the one the parent agent started from.
  EXPECT_EQ(worker_state.cwd().copy(), root_.path() / "sub");
  EXPECT_EQ(worker.approval_handler(), parent.approval_handler());
  EXPECT_EQ(worker.tool_exec(), parent.tool_exec());
  EXPECT_EQ(worker.cwd_observer(), parent.cwd_observer());
  EXPECT_EQ(worker.handover_host(), parent.handover_host());
  EXPECT_EQ(worker.settings_host(), parent.settings_host());
  EXPECT_EQ(worker.mcp_router(), parent.mcp_router());
  EXPECT_EQ(worker.plan_observer(), parent.plan_observer());
  EXPECT_EQ(worker.issue_observer(), parent.issue_observer());
  EXPECT_EQ(worker.log_reader(), parent.log_reader());
  EXPECT_EQ(worker.model_lister(), parent.model_lister());
  EXPECT_EQ(worker.document_reader(), parent.document_reader());
  EXPECT_EQ(worker.mcp_tools(), mcp);
  EXPECT_EQ(worker.pre_use_hooks(), hooks);
  EXPECT_EQ(worker.skills().size(), 1u);
  // The worker's blocking bodies run inside the parent's turn and share its lock.
  EXPECT_EQ(&worker_state.blocking_lock(), &parent_state.blocking_lock());

  EXPECT_EQ(worker.task_scheduler(), nullptr);
  EXPECT_EQ(worker.web_searcher(), nullptr);
  EXPECT_EQ(worker.web_fetcher(), nullptr);
  EXPECT_EQ(worker.conversation_id(), std::nullopt);
  EXPECT_EQ(worker.turn_id(), std::nullopt);
  EXPECT_EQ(worker_state.plan().copy(), std::nullopt);
  EXPECT_EQ(worker_state.current_issue().copy(), std::nullopt);
  EXPECT_THAT(worker_state.loaded_skill_names().copy(), IsEmpty());
  EXPECT_THAT(worker_state.injected_skills().copy(), IsEmpty());
  EXPECT_EQ(worker_state.last_prompt_tokens().copy(), std::nullopt);

  // The worker holds its own working folder.
  parent_state.cwd().replace(root_.path() / "elsewhere");
  EXPECT_EQ(worker_state.cwd().copy(), root_.path() / "sub");

  // Offered: the parent's tools less those whose hooks or ids the worker lacks.
  std::vector<std::string> want_tools;
  // The expected list is filtered from the parent's own, so it also requires the worker to keep
  // the parent's order, and a newly added built-in is expected in the worker unless it is named
  // here.
  for (const std::string& name : tool_names(parent)) {
    if (name != "web_search" && name != "fetch_url" && name != "schedule_task" &&
        name != "read_tool_history" && name != "read_tool_trace") {
      want_tools.push_back(name);
    }
  }
  EXPECT_EQ(tool_names(worker), want_tools);
  EXPECT_THAT(tool_names(worker), testing::Contains("spawn_subagent"));
}

TEST_F(SubagentTest, WorkerOfADepthOneParentIsNotOfferedSpawn) {
  // The parent is a temporary that is gone after this statement, so the worker has to own or share
  // all that it took from it.
  const AgentCore worker = worker_of(parent());
  EXPECT_EQ(worker.config().subagent_depth, 0u);
  EXPECT_THAT(tool_names(worker), Not(testing::Contains("spawn_subagent")));
  EXPECT_THAT(tool_names(parent()), testing::Contains("spawn_subagent"));
}

TEST_F(SubagentTest, WorkerInheritsTheOverridesElseTheToolList) {
  const std::vector<tools::ToolDef> list{tool_def("read_file", true)};
  const std::vector<tools::ToolDef> overrides{tool_def("list_dir", true)};

  const AgentCore from_overrides =
      worker_of(parent().with_tool_defs(list).with_tool_overrides(overrides));
  // The overrides win over the list and fill both fields: the parent lists read_file and overrides
  // with list_dir, and the worker has list_dir in its tool list and in its overrides.
  EXPECT_EQ(from_overrides.tool_defs(), overrides);
  ASSERT_TRUE(from_overrides.tool_overrides().has_value());
  EXPECT_EQ(from_overrides.tool_overrides()->defs, overrides);
  EXPECT_THAT(tool_names(from_overrides), ElementsAre("list_dir"));

  const AgentCore from_list = worker_of(parent().with_tool_defs(list));
  EXPECT_EQ(from_list.tool_defs(), list);
  EXPECT_THAT(tool_names(from_list), ElementsAre("read_file"));

  // A configured empty list stays empty in the worker, not "every built-in".
  const AgentCore configured_empty = worker_of(parent().with_all_builtins_cleared());
  // An empty list alone is ambiguous, since an agent that was given no list offers its built-ins.
  // The flag makes the difference, so it has to be inherited both on the agent and inside the
  // overrides.
  EXPECT_FALSE(configured_empty.all_builtins());
  EXPECT_FALSE(configured_empty.tool_overrides()->all_builtins);
  EXPECT_THAT(tool_names(configured_empty), IsEmpty());
}

// `want` is the bare message from build_subagent. The "error: " prefix appears only when the same
// refusal comes back through the executor, as in the SubagentRefusal cases.
struct NarrowingError {
  const char* name;
  std::vector<SpawnSubagentTool> tools;
  const char* want;
};
void PrintTo(const NarrowingError& c, std::ostream* os) { *os << c.name; }

class SubagentNarrowingError : public SubagentTest,
                               public testing::WithParamInterface<NarrowingError> {};

TEST_P(SubagentNarrowingError, RefusesAndLeavesTheWorkerAsItWas) {
  // The parent does have a web searcher, so the refusal of web_search comes from what a worker may
  // use and not from the parent lacking the tool.
  AgentCore worker =
      worker_of(parent().with_web_searcher(std::make_shared<zor_test::NullWebSearcher>()));
  const std::vector<std::string> before = tool_names(worker);

  auto narrowed = build_subagent(worker, GetParam().tools);

  ASSERT_FALSE(narrowed.has_value());
  EXPECT_EQ(narrowed.error(), GetParam().want);
  // Narrowing is all or nothing: in the web_search case read_file is valid and comes first, yet
  // the worker still offers its full former list.
  EXPECT_EQ(tool_names(worker), before);
}

// The duplicated entries differ in their flag, so a repeat is judged by name alone and neither
// entry wins. The misspelt read_flie is deliberate.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubagentNarrowingError,
    testing::Values(NarrowingError{"Duplicate",
                                   {{"list_dir", false}, {"read_file", false}, {"read_file", true}},
                                   "tool `read_file` is duplicated in spawn tools"},
                    NarrowingError{"WebSearchIsNotAWorkerTool",
                                   {{"read_file", false}, {"web_search", false}},
                                   "tool `web_search` is unavailable or outside worker policy"},
                    NarrowingError{"UnknownName",
                                   {{"read_flie", false}},
                                   "tool `read_flie` is unavailable or outside worker policy"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SubagentTest, NarrowingLeavesExactlyTheRequestedToolsWithTheirApproval) {
  // The null router is enough here because the tool is only listed, never called.
  AgentCore worker = worker_of(parent().with_mcp_router({mcp_entry("lookup", false)}, nullptr));

  auto narrowed =
      build_subagent(worker, {{"write_file", true}, {"read_file", false}, {"lookup", true}});

  ASSERT_TRUE(narrowed.has_value()) << narrowed.error();
  // The value says whether the request grants a new skip of approval. It is true here because
  // write_file and lookup are to run unasked and their sources did not allow that.
  EXPECT_TRUE(*narrowed);
  std::vector<std::pair<std::string, bool>> offered;
  for (const tools::ToolDefinition& tool : available_tools(worker)) {
    offered.emplace_back(tool.name, tool.skip_approval);
  }
  // The order is the worker's own, not that of the request, which named write_file first. The
  // flags do follow the request in both directions: read_file, which skips approval by default,
  // now has to ask.
  EXPECT_THAT(offered, ElementsAre(std::pair{"read_file", false}, std::pair{"write_file", true},
                                   std::pair{"lookup", true}));
  EXPECT_FALSE(worker.all_builtins());
  // Overrides win when a worker inherits its tools, so they must hold the narrowed list too;
  // otherwise a worker of this worker would get the wider set back.
  EXPECT_EQ(worker.tool_overrides()->defs, worker.tool_defs());

  AgentCore emptied = worker_of(parent());
  // An empty request is valid and leaves no tools at all. That differs from spawn arguments
  // without `tools`, where the worker keeps what it inherited.
  ASSERT_TRUE(build_subagent(emptied, {}).has_value());
  EXPECT_THAT(tool_names(emptied), IsEmpty());
}

struct ApprovalNeed {
  const char* name;
  SpawnSubagentTool tool;
  bool want;
};
void PrintTo(const ApprovalNeed& c, std::ostream* os) { *os << c.name; }

class SubagentApprovalNeed : public SubagentTest,
                             public testing::WithParamInterface<ApprovalNeed> {};

// Needed only when a tool is to skip approval that its source did not skip.
TEST_P(SubagentApprovalNeed, ComparesWithTheSourceEntry) {
  tools::ToolDef custom = tool_def("lint", true);
  custom.path = "/usr/bin/true";
  AgentCore worker = worker_of(
      parent()
          .with_tool_exec(std::make_shared<zor_test::NullToolExec>())
          .with_tool_defs({tool_def("read_file", false), tool_def("list_dir", true), custom})
          .with_mcp_router({mcp_entry("lookup", false), mcp_entry("fetch", true)}, nullptr));
  // This worker has no configured list, so a request is compared with the built-in's default flag
  // instead of a listed entry.
  AgentCore builtins = worker_of(parent());

  // write_file and search_files are not in the list given to `worker`, where they would be refused
  // as unavailable. A new case for an unlisted built-in has to be named here too.
  const bool from_list =
      GetParam().tool.name != "write_file" && GetParam().tool.name != "search_files";
  auto narrowed = build_subagent(from_list ? worker : builtins, {GetParam().tool});

  ASSERT_TRUE(narrowed.has_value()) << narrowed.error();
  // Only a change from asking to skipping counts: read_file from false to true gives true,
  // list_dir from true to true gives false, and write_file from false to false gives false.
  EXPECT_EQ(*narrowed, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubagentApprovalNeed,
    testing::Values(ApprovalNeed{"ListedEntryAskingToSkip", {"read_file", true}, true},
                    ApprovalNeed{"ListedEntryAlreadySkipping", {"list_dir", true}, false},
                    ApprovalNeed{"CustomToolAlreadySkipping", {"lint", true}, false},
                    ApprovalNeed{"McpEntryAskingToSkip", {"lookup", true}, true},
                    ApprovalNeed{"McpEntryAlreadySkipping", {"fetch", true}, false},
                    ApprovalNeed{"BuiltinNeedingApprovalAskingToSkip", {"write_file", true}, true},
                    ApprovalNeed{"BuiltinNeedingApprovalKeptAsked", {"write_file", false}, false},
                    ApprovalNeed{"BuiltinSkippingByDefault", {"search_files", true}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SubagentTest, WorkerTextAndToolEventsArriveUnderTheParentCall) {
  // These arguments become a JSON string inside the JSON script, so the inner quotes keep a
  // backslash in the raw string. fmt turns the doubled braces into single ones, and parsing the
  // script removes the backslashes, leaving {"path": "..."}.
  const std::string list_args = fmt::format(R"({{\"path\": \"{}\"}})", root_.path().string());
  // Two replies, because the worker takes two rounds: the first ends in a tool call, and the
  // second, after the tool's result, ends the turn.
  load(fmt::format(R"({{"replies": [
      {{"events": [{{"text": "調べます"}},
                   {{"tool_call": {{"index": 0, "id": "w1", "name": "list_dir",
                                    "arguments": "{}"}}}},
                   {{"finish_reason": "tool_calls"}}]}},
      {{"events": [{{"text": "完了"}}, {{"finish_reason": "stop"}}]}}]}})",
                   list_args));

  const ToolCallResult result = spawn(parent(), R"({"task": "フォルダを見て"})");

  // Only the text of the last round is the tool's output; the text before the tool call reaches
  // the parent as an output event alone.
  EXPECT_EQ(result, (ToolCallResult{"完了", std::nullopt}));
  // The worker's text is output of p1 itself, while its tool calls are wrapped as children of p1
  // and keep their own ids. All of it lies between the start and end of the parent call.
  EXPECT_THAT(events_.lines(), ElementsAre("start p1 spawn_subagent", "output p1 調べます",
                                           "child p1 start w1 list_dir", "child p1 end w1 ok",
                                           "output p1 完了", "end p1 ok"));
  // The worker's turn: its own history-free request, the task as the user message.
  const auto sent = fx_->client->requests();
  ASSERT_EQ(sent.size(), 2u);
  const auto& messages = sent[0].request.messages;
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].content, "フォルダを見て");
}

TEST_F(SubagentTest, WorkerLlmErrorIsTheAnswerNotAFailedCall) {
  load(R"({"replies": [{"events": [{"error": {"message": "overloaded", "type": "server"}}]}]})");

  const ToolCallResult result = spawn(parent(), R"({"task": "t"})");

  EXPECT_THAT(result.output, StartsWith("subagent error: llm: "));
  EXPECT_THAT(result.output, HasSubstr("overloaded"));
  // A model error inside the worker is returned as ordinary output for the parent to read, so the
  // call ends "ok" and no failure is set.
  EXPECT_EQ(result.failure, std::nullopt);
  EXPECT_EQ(events_.lines().back(), "end p1 ok");
}

struct Refusal {
  const char* name;
  uint32_t depth;
  const char* arguments;
  const char* want;  // the output; the failure is the text after "error: "
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class SubagentRefusal : public SubagentTest, public testing::WithParamInterface<Refusal> {};

TEST_P(SubagentRefusal, NoWorkerRuns) {
  // The depth of each case replaces the one set by parent(). The web searcher is present so that
  // the web_search case is refused by worker policy, not for want of a searcher.
  const AgentCore agent = parent()
                              .with_config(depth(GetParam().depth))
                              .with_web_searcher(std::make_shared<zor_test::NullWebSearcher>());
  TurnState state = turn_state_new(agent);
  const llm::ToolCall call{"p1", "spawn_subagent", GetParam().arguments};

  const ToolCallResult result = execute_tool_call(agent, state, call, {}, true, {});

  const std::string want = GetParam().want;
  // One text serves both fields: the failure is the output without its first 7 characters, "error:
  // ".
  EXPECT_EQ(result, (ToolCallResult{want, want.substr(std::string_view("error: ").size())}));
  EXPECT_EQ(requests(), 0u);
}

// The depth check has to come first: with "not json" at depth 0 the depth message is expected,
// where reading the arguments earlier would report a parse error.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubagentRefusal,
    testing::Values(
        Refusal{"DepthZeroBeforeArgumentsAreRead", 0, "not json",
                "error: この深さではサブエージェントを起動できません"},
        Refusal{"MissingTask", 1, "{}",
                "error: tool args: missing field `task` at line 1 column 2 (in {})"},
        Refusal{"DuplicatedTool", 1,
                R"({"task": "t", "tools": [{"name": "read_file", "skip_approval": false},)"
                R"({"name": "read_file", "skip_approval": true}]})",
                "error: tool `read_file` is duplicated in spawn tools"},
        Refusal{"WebSearchUnavailable", 1,
                R"({"task": "t", "tools": [{"name": "web_search", "skip_approval": false}]})",
                "error: tool `web_search` is unavailable or outside worker policy"}),
    [](const auto& info) { return std::string(info.param.name); });

// write_file needs approval by default, so asking to skip it is a new grant and makes the spawn
// raise a question.
constexpr std::string_view kGrantWriteFile =
    R"({"task": "書いて", "tools": [{"name": "write_file", "skip_approval": true}]})";

TEST_F(SubagentTest, RefusedGrantAnswersTheRefusalAndNoWorkerStarts) {
  auto approvals = std::make_shared<RecordingApprovals>(false);

  const ToolCallResult result =
      spawn(parent().with_approval_handler(approvals), std::string(kGrantWriteFile));

  // A refusal by the user is an answer, not an error: the fixed text is the output and no failure
  // is set.
  EXPECT_EQ(result, (ToolCallResult{std::string(kSubagentSkipApprovalRefused), std::nullopt}));
  // The one question names the tool the answer would let run unasked.
  EXPECT_THAT(
      approvals->requests(),
      ElementsAre(ApprovalRequest{"p1", "spawn_subagent",
                                  R"({"grants_skip_approval":["write_file"],"task":"書いて",)"
                                  R"("tools":[{"name":"write_file","skip_approval":true}]})"}));
  EXPECT_EQ(requests(), 0u);
}

TEST_F(SubagentTest, OneApprovalPerSpawnWhicheverSideAsks) {
  // One reply for each of the two spawns below, which draw on the same client in turn.
  load(R"({"replies": [{"events": [{"text": "済み"}]}, {"events": [{"text": "済み"}]}]})");

  // spawn_subagent runs unasked: the grant is asked about.
  auto granted = std::make_shared<RecordingApprovals>(true);
  EXPECT_EQ(spawn(parent().with_approval_handler(granted), std::string(kGrantWriteFile)).output,
            "済み");
  ASSERT_EQ(granted->requests().size(), 1u);
  EXPECT_THAT(granted->requests()[0].arguments, StartsWith(R"({"grants_skip_approval")"));

  // spawn_subagent needs approval: the round's question is the only one, and it names the grant.
  auto asked = std::make_shared<RecordingApprovals>(true);
  // write_file has to be listed as well: the worker inherits this list, and narrowing to a tool
  // outside it would be refused before any worker ran.
  const AgentCore strict =
      parent()
          .with_tool_defs({tool_def("spawn_subagent", false), tool_def("write_file", false)})
          .with_approval_handler(asked);
  EXPECT_EQ(spawn(strict, std::string(kGrantWriteFile)).output, "済み");
  // A single matcher also fails on a second question. The expected text comes from the function
  // under use, which returns its input unchanged when it finds no grant, so the prefix check after
  // this one makes sure that the grant was really added.
  EXPECT_THAT(asked->requests(),
              ElementsAre(ApprovalRequest{"p1", "spawn_subagent",
                                          spawn_approval_arguments(kGrantWriteFile)}));
  EXPECT_THAT(asked->requests()[0].arguments, StartsWith(R"({"grants_skip_approval")"));
}

TEST_F(SubagentTest, NoQuestionWhenNothingNewSkipsApproval) {
  load(R"({"replies": [{"events": [{"text": "済み"}]}]})");
  // The handler would refuse, so a question asked by mistake would also change the output from the
  // worker's text to the refusal.
  auto approvals = std::make_shared<RecordingApprovals>(false);

  const ToolCallResult result =
      spawn(parent().with_approval_handler(approvals),
            R"({"task": "t", "tools": [{"name": "read_file", "skip_approval": true}]})");

  EXPECT_EQ(result.output, "済み");
  EXPECT_THAT(approvals->requests(), IsEmpty());
}

class SubagentAgentsMd : public SubagentTest, public testing::WithParamInterface<bool> {};

TEST_P(SubagentAgentsMd, ReachTheWorkerPromptOnlyWhenInherited) {
  load(R"({"replies": [{"events": [{"text": "済み"}]}]})");
  const AgentCore agent = parent().with_agents_md("GLOBAL-RULE-7", "PROJECT-RULE-9");
  TurnState state = turn_state_new(agent);

  // fmt writes a bool as true or false, which is valid JSON as it stands.
  const ToolCallResult result =
      spawn(agent, state, fmt::format(R"({{"task": "t", "inherit_agents_md": {}}})", GetParam()));

  ASSERT_EQ(result.output, "済み");
  // The parent's turn never runs here, so the first request is the worker's, and its first message
  // is the system prompt.
  const std::string system = fx_->client->requests().at(0).request.messages.at(0).content;
  if (GetParam()) {
    EXPECT_THAT(system, HasSubstr("GLOBAL-RULE-7"));
    EXPECT_THAT(system, HasSubstr("PROJECT-RULE-9"));
  } else {
    EXPECT_THAT(system, Not(HasSubstr("GLOBAL-RULE-7")));
    EXPECT_THAT(system, Not(HasSubstr("PROJECT-RULE-9")));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SubagentAgentsMd, testing::Bool(),
                         [](const auto& info) { return info.param ? "Inherit" : "Drop"; });

// A tool may be given as an object or as a [name, skip] pair, and both forms are read: of exec
// true, read_file false and write_file true, the result names exec and write_file. The list is put
// first so that the person asked sees it before the rest, and the text is written again without
// spaces. An array has no member names to add to, so it goes whole under "arguments", with its
// third element read as the tools.
TEST(SpawnApprovalArguments, NamesEveryToolGrantedToSkipApproval) {
  // The model's own member of that name is replaced, not believed.
  EXPECT_EQ(
      spawn_approval_arguments(R"({"grants_skip_approval": [], "task": "t", "tools": [)"
                               R"({"name": "exec", "skip_approval": true}, ["read_file", false],)"
                               R"(["write_file", true]]})"),
      R"({"grants_skip_approval":["exec","write_file"],"task":"t","tools":[)"
      R"({"name":"exec","skip_approval":true},["read_file",false],["write_file",true]]})");
  // Arguments given as an array are kept whole.
  EXPECT_EQ(spawn_approval_arguments(R"(["t", true, [["exec", true]]])"),
            R"({"grants_skip_approval":["exec"],"arguments":["t",true,[["exec",true]]]})");
  // Nothing granted, or not spawn arguments: the text as it is.
  for (const std::string_view text :
       {R"({"task": "t"})", R"({"task": "t", "tools": [["exec", false]]})", "{"}) {
    // Unchanged means byte for byte, spaces included, and the broken "{" is handed back instead of
    // raising an error.
    EXPECT_EQ(spawn_approval_arguments(text), text);
  }
}

}  // namespace subagent_test
}  // namespace zor_core::agent
