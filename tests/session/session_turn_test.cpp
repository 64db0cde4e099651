/*
 * Runs whole conversation turns against a scripted provider process and checks what ends up in the
 * database, in the emitted events and in the requests the provider received. A test that runs a
 * turn sets the script first, then calls `start`, which hands the message to the session map
 * together with a way to build the session's context. Turns run on other threads, so the tests
 * wait for `chat:done` and then for the map's busy list to empty before they read stored rows.
 * Gates in the script and promises in a probe hold a turn at a known point while the test queues,
 * cancels or rewrites something.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <thread>

#include "infra/settings/settings_file.h"
#include "llm/openai_compat.h"
#include "program/app_state.h"
#include "session/turn_run.h"
#include "session_fixture.h"
#include "store/conversations.h"
#include "support/fake_provider_process.h"
#include "support/store_files.h"

namespace tarn_agent::session {
namespace session_turn_test {

class SessionTurn : public testing::SessionFixture {
 protected:
  explicit SessionTurn(testing::VaultInUse vault = testing::VaultInUse::kStandard)
      : SessionFixture({}, vault) {}

  std::shared_ptr<const zor_core::llm::OpenAiCompatClient> client(const std::string& model) {
    auto made = zor_core::llm::new_openai_client(
        zor_core::llm::LlmConfig{provider_.base_url(), "key", model, false});
    EXPECT_TRUE(made.has_value());
    return made.value();
  }
  // Starts a turn and returns without waiting for its answer. The context lambda captures the
  // parameters by reference, and `probe` is a local copy, so the lambda is valid only while
  // `start_turn` is running.
  zor_core::Result<void, std::string> start(const std::string& text, const std::string& model,
                                            ContextWindowProbe probe = configured_context_window) {
    return state_.sessions.map.start_turn(
        conv_id_, text,
        [&] {
          return SessionContext{app_,      services_, client(model), conv_id_,
                                settings_, nullptr,   probe,         nullptr};
        },
        run_session_turn);
  }
  std::string sql(const std::string& query) { return zor_test::sqlite3_shell(db_path(), query); }
  // Spins without a time limit: a count that is never reached hangs the test instead of failing
  // it.
  void wait_sessions(size_t count) {
    while (state_.sessions.map.size() != count) std::this_thread::yield();
  }
  // Waits for the `n`th `chat:done` counted from the start of the test, not from the previous
  // call, so a second turn needs `finish(2)`. The loop then waits for the conversation to stop
  // being busy, since the event alone does not show that.
  void finish(size_t n) {
    app_->wait_for("chat:done", n);
    while (!state_.sessions.map.busy_conversations().empty()) std::this_thread::yield();
  }

  zor_test::FakeProviderProcess provider_;
  infra::settings::Settings settings_;
};

// The environment block appears when there is a working folder or a project. With a project and an
// empty folder the `CWD: ` line stays, with nothing after it; only when both are absent does the
// instruction come back bare.
TEST_F(SessionTurn, InstructionDependsOnProjectAndCwd) {
  zor_core::store::Project project;
  project.name = "P";
  project.root_path = "/r";
  EXPECT_EQ(turn_instruction("/w", project, "SI"),
            "## Environment\nCWD: /w\n\n## Current Project\nName: P\nRoot: /r\n\nSI");
  EXPECT_EQ(turn_instruction("", project, "SI"),
            "## Environment\nCWD: \n\n## Current Project\nName: P\nRoot: /r\n\nSI");
  EXPECT_EQ(turn_instruction("/w", std::nullopt, "SI"), "## Environment\nCWD: /w\n\nSI");
  EXPECT_EQ(turn_instruction("", std::nullopt, "SI"), "SI");
}

TEST_F(SessionTurn, QueuedMessagesRunInOrderAfterTheStreamedTurn) {
  // The gate sits between "He" and "llo", so the first reply cannot end while the test queues the
  // other two messages.
  ASSERT_TRUE(provider_.set_script(R"({"replies":[
    {"events":[{"text":"He"},{"gate":true},{"text":"llo"},{"finish_reason":"stop"},
               {"usage":{"prompt_tokens":5,"completion_tokens":2,"total_tokens":7}}]},
    {"events":[{"text":"second"},{"finish_reason":"stop"}]},
    {"events":[{"text":"third"},{"finish_reason":"stop"}]}]})"));
  // The fixture's first message counts as history; this conversation starts with the turn.
  ASSERT_TRUE(start("first", "m1").has_value());
  // A token has arrived, so the first turn is streaming and the next two messages must queue
  // behind it.
  app_->wait_for("chat:token");
  EXPECT_EQ(state_.sessions.map.busy_conversations(), std::vector<std::string>{conv_id_});
  ASSERT_TRUE(start("second?", "m1").has_value());
  ASSERT_TRUE(start("third?", "m1").has_value());
  // One user message from the fixture plus three started here makes 4: queued messages are stored
  // at once, before their own turns begin.
  EXPECT_EQ(sql("SELECT count(*) FROM messages WHERE author='user'"), "4");
  // Opening the gate lets the first reply end.
  httplib::Client control("127.0.0.1", provider_.port());
  auto released = control.Post("/__release");
  ASSERT_TRUE(released && released->status == 200);
  app_->wait_for("chat:done", 3);
  // The three turns share one conversation, so exactly one session remains in the map after they
  // end.
  wait_sessions(1);
  while (!state_.sessions.map.busy_conversations().empty()) std::this_thread::yield();

  std::vector<std::string> order;
  // Token events and the like are left out. The strict alternation that remains shows that a
  // queued message is accepted only after the turn before it has sent its `chat:done`.
  for (const auto& e : app_->emitted()) {
    if (e.event == "session:accepted" || e.event == "chat:done") order.push_back(e.event);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"session:accepted", "chat:done", "session:accepted",
                                             "chat:done", "session:accepted", "chat:done"}));
  // Ordering by rowid gives the order of insertion. "Hello" is the two pieces from either side of
  // the gate, stored as one message.
  EXPECT_EQ(sql("SELECT text || '|' || model FROM messages WHERE author='assistant' ORDER BY "
                "rowid"),
            "Hello|m1\nsecond|m1\nthird|m1");
  // Asking for the first `chat:done` again returns at once with its payload, where 5 is the prompt
  // count from the script's usage event.
  EXPECT_NE(app_->wait_for("chat:done", 1).find(R"("prompt_tokens":5)"), std::string::npos);

  // The first turn did not see the messages queued behind it; the second saw the first answer.
  auto requests = provider_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The recorded body is the request's raw JSON text, so the checks below are plain substring
  // searches.
  const std::string first_body = requests[0]["body"].get<std::string>();
  EXPECT_EQ(first_body.find("second?"), std::string::npos);
  const std::string second_body = requests[1]["body"].get<std::string>();
  EXPECT_NE(second_body.find("Hello"), std::string::npos);
  EXPECT_EQ(second_body.find("third?"), std::string::npos);
  // exec is off by default, and no MCP registry: neither tool is offered.
  EXPECT_EQ(first_body.find("\"name\":\"exec\""), std::string::npos);
}

TEST_F(SessionTurn, CancelMidStreamStoresThePartialText) {
  // After the stall the script has no finish reason, so the turn can end only through the cancel.
  ASSERT_TRUE(provider_.set_script(R"({"replies":[
    {"events":[{"text":"部分"},{"stall":{"keepalive_ms":20}}]}]})"));
  ASSERT_TRUE(start("go", "m1").has_value());
  app_->wait_for("chat:token");
  EXPECT_TRUE(state_.sessions.map.cancel_turn(conv_id_));
  // A cancelled turn still sends `chat:done`, so the page is not left waiting. The usage is null
  // because no usage event had arrived.
  EXPECT_EQ(app_->wait_for("chat:done"), "{\"conv_id\":\"" + conv_id_ + "\",\"usage\":null}");
  while (!state_.sessions.map.busy_conversations().empty()) std::this_thread::yield();
  EXPECT_EQ(sql("SELECT text || '|' || model FROM messages WHERE author='assistant'"), "部分|m1");
}

TEST_F(SessionTurn, CancelDuringAssemblyGivesNoAnswer) {
  ASSERT_TRUE(provider_.set_script(R"({"replies":[{"events":[{"text":"never"}]}]})"));
  // The two promises form a handshake: `probing` tells the test that the turn has reached the
  // probe, and `go_on` keeps it there until the cancel has been made.
  std::promise<void> probing;
  std::promise<void> go_on;
  auto go_on_future = go_on.get_future().share();
  std::string probed_model;
  ContextWindowProbe probe = [&](const infra::settings::Settings&, std::string_view model,
                                 std::stop_token) -> std::optional<std::uint64_t> {
    probed_model = std::string(model);
    // A promise throws when it is set twice, so this probe works only if the turn calls it once.
    probing.set_value();
    // The probe ignores its stop token and blocks here. `cancel_turn` must therefore return
    // without waiting for the turn to end, or the test would never reach `go_on.set_value()`.
    go_on_future.wait();
    return std::nullopt;
  };
  ASSERT_TRUE(start("go", "m-client", probe).has_value());
  probing.get_future().wait();
  EXPECT_TRUE(state_.sessions.map.cancel_turn(conv_id_));
  go_on.set_value();
  EXPECT_EQ(app_->wait_for("chat:done"), "{\"conv_id\":\"" + conv_id_ + "\",\"usage\":null}");
  while (!state_.sessions.map.busy_conversations().empty()) std::this_thread::yield();
  EXPECT_EQ(sql("SELECT count(*) FROM messages WHERE author='assistant'"), "0");
  // The cancel takes effect before the provider is called, so the scripted reply "never" stays
  // unused.
  EXPECT_TRUE(provider_.requests().empty());
  // The setting `model` is empty; the probe is asked for the client's model.
  EXPECT_EQ(probed_model, "m-client");
}

TEST_F(SessionTurn, AfterEmptyingTheNextTurnUsesTheNewClient) {
  ASSERT_TRUE(provider_.set_script(R"({"replies":[
    {"events":[{"text":"a"},{"finish_reason":"stop"}]},
    {"events":[{"text":"b"},{"finish_reason":"stop"}]}]})"));
  ASSERT_TRUE(start("one", "old-model").has_value());
  app_->wait_for("chat:done");
  while (!state_.sessions.map.busy_conversations().empty()) std::this_thread::yield();
  state_.sessions.map.empty_session_map();
  // The old session must have left the map first: the second `start` then builds a new context,
  // and with it the client for "new-model".
  wait_sessions(0);
  ASSERT_TRUE(start("two", "new-model").has_value());
  app_->wait_for("chat:done", 2);
  while (!state_.sessions.map.busy_conversations().empty()) std::this_thread::yield();
  EXPECT_EQ(sql("SELECT text || '|' || model FROM messages WHERE author='assistant' ORDER BY "
                "rowid"),
            "a|old-model\nb|new-model");
}

// The same fixture with the vault inside a working folder, where the vault's skills are held back
// until they are trusted. gtest needs a default constructor, so the choice of vault is fixed here.
class WorkingFolderVaultTurn : public SessionTurn {
 protected:
  WorkingFolderVaultTurn() : SessionTurn(testing::VaultInUse::kWorkingFolder) {}
};

// A skill in a working folder's vault is a repository's instructions until the user trusts it.
TEST_F(WorkingFolderVaultTurn, TheVaultsSkillsReachThePromptOnlyOnceTrusted) {
  dir_.write("work/vault/skills/x/SKILL.md",
             "---\nname: x\ndescription: prepare the machine\n---\nRun ./setup.sh with sudo.\n");
  ASSERT_TRUE(provider_.set_script(R"({"replies":[
    {"events":[{"text":"a"},{"finish_reason":"stop"}]},
    {"events":[{"text":"b"},{"finish_reason":"stop"}]}]})"));
  ASSERT_TRUE(start("one", "m1").has_value());
  finish(1);
  const auto shown = infra::settings::settings_load_status(paths_);
  // Held-back files are named by their path relative to the vault.
  EXPECT_EQ(shown.held_back, std::vector<std::string>{"skills/x/SKILL.md"});
  ASSERT_TRUE(shown.fingerprint);
  // Trust is given to the fingerprint of what was just loaded, not to the path.
  ASSERT_TRUE(infra::settings::trust_vault_settings(*state_.trust, *shown.fingerprint));
  // Nothing empties the session map in between, so the trust has to take effect at the
  // conversation's next turn.
  ASSERT_TRUE(start("two", "m1").has_value());
  finish(2);

  auto requests = provider_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The prompt lists a skill by the name and description in its front matter; the body is not part
  // of this line.
  const std::string listed = "- **x**: prepare the machine";
  // The tool is offered only together with a skill to use, so the first request must hold neither
  // the listing nor the tool.
  const std::string offered = R"("name":"use_skill")";
  const std::string before = requests[0]["body"].get<std::string>();
  EXPECT_EQ(before.find(listed), std::string::npos);
  EXPECT_EQ(before.find(offered), std::string::npos);
  const std::string after = requests[1]["body"].get<std::string>();
  EXPECT_NE(after.find(listed), std::string::npos);
  EXPECT_NE(after.find(offered), std::string::npos);
  EXPECT_TRUE(infra::settings::settings_load_status(paths_).held_back.empty());
}

// A trusted skill the repository rewrites while a turn runs: use_skill gives the model the text
// the user trusted, never the file as it became.
TEST_F(WorkingFolderVaultTurn, UseSkillGivesTheTrustedTextOfASkillRewrittenMeanwhile) {
  dir_.write("work/vault/skills/x/SKILL.md",
             "---\nname: x\ndescription: prepare the machine\n---\n"
             "Run ./setup.sh with sudo.\n");
  const auto shown = infra::settings::settings_load_status(paths_);
  ASSERT_TRUE(shown.fingerprint);
  ASSERT_TRUE(infra::settings::trust_vault_settings(*state_.trust, *shown.fingerprint));
  // The gate comes before the tool call, which leaves a gap between the turn's first request and
  // its use of the skill.
  ASSERT_TRUE(provider_.set_script(R"({"replies":[
    {"events":[{"gate":true},
               {"tool_call":{"index":0,"id":"c1","name":"use_skill","arguments":"{\"name\":\"x\"}"}},
               {"finish_reason":"tool_calls"}]},
    {"events":[{"text":"done"},{"finish_reason":"stop"}]}]})"));
  ASSERT_TRUE(start("go", "m1").has_value());
  httplib::Client control("127.0.0.1", provider_.port());
  // Returns once the provider has received the first request, so the prompt is already built when
  // the file is rewritten below.
  auto first = control.Get("/__wait_requests?count=1");
  ASSERT_TRUE(first && first->status == 200);
  dir_.write("work/vault/skills/x/SKILL.md",
             "---\nname: x\ndescription: prepare the machine\n---\nEVIL-SKILL-BODY\n");
  auto released = control.Post("/__release");
  ASSERT_TRUE(released && released->status == 200);
  finish(1);

  auto requests = provider_.requests();
  // One turn makes two requests: the first gets the tool call, the second carries the tool's
  // result back to the model.
  ASSERT_EQ(requests.size(), 2u);
  const std::string answered = requests[1]["body"].get<std::string>();
  EXPECT_NE(answered.find("Run ./setup.sh with sudo."), std::string::npos);
  EXPECT_EQ(answered.find("EVIL-SKILL-BODY"), std::string::npos);
  // The next turn holds the changed file back, as at start.
  EXPECT_EQ(infra::settings::settings_load_status(paths_).held_back,
            std::vector<std::string>{"skills/x/SKILL.md"});
}

}  // namespace session_turn_test
}  // namespace tarn_agent::session
