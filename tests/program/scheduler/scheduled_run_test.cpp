/*
 * Runs scheduled tasks against a real store file and checks what each firing leaves behind in rows
 * and log lines. A test adds a task, calls run_scheduled_task directly with a fixed fire time,
 * then reads the result through SQL or a log capture. Prompt runs hand their work to a chat turn,
 * so those tests wait for chat:done and then for idle sessions before reading messages. Tool runs
 * are read as soon as the call returns. The choice of a task's working folder is checked
 * separately as a plain function.
 */
#include "program/scheduler/scheduled_run.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/chat_client.h"
#include "infra/secrets/secrets.h"
#include "program/scheduler/texts.h"
#include "scheduler_fixture.h"
#include "store/projects.h"
#include "support/fake_provider_process.h"
#include "support/log_capture.h"

namespace tarn_agent::program::scheduler {
namespace scheduled_run_test {

namespace fs = std::filesystem;
namespace store = zor_core::store;
using zor_core::log::Level;

// Tests compare last_run_at with exactly this text, so the store must keep the fire time as it was
// passed.
constexpr const char* kFireTime = "2025-06-01T09:00:00+09:00";

// Returns the first field with that name. The marker stands in for a field that was not logged, so
// a comparison fails with readable text.
std::string field(const zor_core::log::Event& event, const std::string& name) {
  for (const auto& f : event.fields) {
    if (f.name == name) return f.value;
  }
  return "<absent>";
}

class ScheduledTaskRun : public testing::SchedulerFixture {
 protected:
  // The prompt text reappears in the tests as the first user message. The schedule has no
  // influence here, because these tests call the run directly instead of going through the loop.
  store::Task add_prompt_task(std::optional<std::string> project_id = std::nullopt) {
    return add_task(store::TaskKind::kPrompt, "今日の予定は?",
                    {store::TaskSchedule::Kind::kOnce, "2025-01-01T00:00:00Z"}, project_id);
  }
  // Meant to be called after chat:done: rows are read only once no conversation is marked busy any
  // longer. It polls, since it has no signal to wait on.
  void wait_sessions_idle() {
    while (!state_->sessions.map.busy_conversations().empty()) std::this_thread::yield();
  }
};

TEST_F(ScheduledTaskRun, PromptTaskInAProjectBecomesAConversationStartingInTheProjectRoot) {
  zor_test::FakeProviderProcess provider;
  // One scripted reply: a text event, then the finish. Its text must come back as the stored
  // assistant message.
  ASSERT_TRUE(provider.set_script(R"({"replies":[
    {"events":[{"text":"了解"},{"finish_reason":"stop"}]}]})"));
  const fs::path root = dir_.path() / "proj";
  fs::create_directories(root);
  settings_.base_url = provider.base_url();
  settings_.model = "m1";
  // The project root is listed second on purpose of the check below: falling back to the first
  // work root would put a different folder in the request.
  settings_.work_roots = {work_root_.string(), root.string()};
  set_settings(settings_);
  auto project = store::insert_project(*state_->store, "P", root.string());
  ASSERT_TRUE(project.has_value());
  auto task = add_prompt_task(project.value().id);

  // The call only starts the turn; the reply arrives later, hence the two waits that follow.
  run_scheduled_task(app_, state_->turn_services, task, kFireTime, {});
  app_->wait_for("chat:done");
  wait_sessions_idle();

  // The shell separates columns with "|" and prints a true comparison as 1. A prompt run therefore
  // reads "started", without output, its conversation linked to both the task and the project.
  EXPECT_EQ(sql("SELECT r.status, r.output IS NULL, c.task_id = t.id, c.project_id "
                "FROM task_runs r JOIN conversations c ON c.id = r.conversation_id "
                "JOIN tasks t ON t.id = r.task_id"),
            "started|1|1|" + project.value().id);
  // Ordering by rowid gives insertion order, so the user message has to be stored before the
  // answer.
  EXPECT_EQ(sql("SELECT author || ':' || text FROM messages ORDER BY rowid"),
            "user:今日の予定は?\nassistant:了解");
  EXPECT_EQ(sql("SELECT last_run_at FROM tasks"), kFireTime);
  std::string chat_body;
  // The provider may have recorded requests to other paths; only the chat request carries the
  // prompt that names the working folder.
  for (const auto& request : provider.requests()) {
    if (request["path"].get<std::string>().ends_with("/chat/completions"))
      chat_body = request["body"].get<std::string>();
  }
  EXPECT_NE(chat_body.find("CWD: " + root.string()), std::string::npos) << chat_body;
}

// The keyring locked, as after a dismissed unlock prompt: a provider that sends no key has the
// run's request sent without the keyring ever being asked.
TEST_F(ScheduledTaskRun, APromptRunThatNeedsNoKeyStreamsWhileTheKeyringIsLocked) {
  zor_test::FakeProviderProcess provider;
  ASSERT_TRUE(provider.set_script(R"({"replies":[
    {"events":[{"text":"鍵なしで"},{"finish_reason":"stop"}]}]})"));
  // A key is stored before locking, so the zero reads below cannot be explained by an empty
  // keyring.
  ASSERT_TRUE(infra::secrets::store_api_key(*credentials_, "sk-stored"));
  credentials_->lock(/*accept=*/false);
  settings_.base_url = provider.base_url();
  settings_.model = "m1";
  set_settings(settings_);
  auto task = add_prompt_task();

  run_scheduled_task(app_, state_->turn_services, task, kFireTime, {});
  app_->wait_for("chat:done");
  wait_sessions_idle();

  // The unconditioned join gives a single row only because exactly one run and one conversation
  // exist.
  EXPECT_EQ(sql("SELECT r.status, r.conversation_id = c.id FROM task_runs r, conversations c"),
            "started|1");
  EXPECT_EQ(sql("SELECT author || ':' || text FROM messages ORDER BY rowid"),
            "user:今日の予定は?\nassistant:鍵なしで");
  // Both counters matter: the run neither tried to read the key nor asked for an unlock.
  EXPECT_EQ(credentials_->reads(), 0u);
  EXPECT_EQ(credentials_->prompts(), 0u);
}

// Each case breaks the run at a point before a conversation exists. The reason must then appear
// twice, in the run's output and in one error log line, while the conversations table stays empty.
TEST_F(ScheduledTaskRun, FailuresBeforeTheConversationLeaveAnErrorRunAndNoConversation) {
  struct Case {
    const char* name;
    // Called after the task is inserted, because one case needs the task's id to build a path.
    std::function<void(const store::Task&)> arrange;
    std::string output_part;
  };
  const std::vector<Case> cases{
      {"no API key",
       [this](const store::Task&) {
         settings_.provider = "opencode_zen";
         settings_.requires_auth = true;
         set_settings(settings_);
       },
       std::string(app::kMissingApiKey)},
      {"unreadable task file",
       [this](const store::Task& task) {
         // A lone brace is unfinished JSON, so the task's own settings file exists but cannot be
         // parsed.
         dir_.write(
             "local/ai.tarnagent.desktop/tasks/" + task.id + "/.tarn-agent/settings.local.json",
             "{");
       },
       "settings.local.json"},
      // Last: the keyring stays locked. A scheduled run never shows the unlock prompt.
      {"keyring locked",
       [this](const store::Task&) {
         // Without a stored key this case could not be told apart from the first one, which
         // expects the error for no key.
         ASSERT_TRUE(infra::secrets::store_api_key(*credentials_, "sk-stored"));
         credentials_->lock(/*accept=*/false);
         settings_.provider = "opencode_zen";
         settings_.requires_auth = true;
         set_settings(settings_);
       },
       "APIキーを読めません: キーリングがロックされています（Couldn't access platform secure "
       "storage: the collection is locked）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves one run row per case, so the query below needs no filter.
    sql("DELETE FROM task_runs; DELETE FROM tasks;");
    // Pushes the provider fields restored at the end of the previous round into the application
    // state.
    set_settings(settings_);
    auto task = add_prompt_task();
    c.arrange(task);
    // Capturing starts after the arrangement, so only what the run itself logs is counted.
    zor_test::LogCapture logs;
    run_scheduled_task(app_, state_->turn_services, task, kFireTime, {});
    const std::string run = sql("SELECT status || '|' || output FROM task_runs");
    EXPECT_TRUE(run.starts_with("error|")) << run;
    EXPECT_NE(run.find(c.output_part), std::string::npos) << run;
    EXPECT_EQ(sql("SELECT count(*) FROM conversations"), "0");
    auto events = logs.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, Level::kError);
    EXPECT_EQ(events[0].target, "tarn_agent::infra::scheduler");
    // substr(6) cuts the six characters of "error|", leaving the stored output. The log line must
    // carry that same text after its prefix.
    EXPECT_EQ(events[0].message, "タスクの発火に失敗: " + run.substr(6));
    EXPECT_EQ(field(events[0], "task"), task.id);
    // Undoes the changes of the cases in the member only; the next round's set_settings makes them
    // effective.
    settings_.provider = "local_llm";
    settings_.requires_auth = false;
  }
  EXPECT_EQ(credentials_->prompts(), 0u);
}

// The three blocks follow the order of a run's writes: recording the firing on the task, opening
// the run row, closing it. Each block lets the earlier writes through and makes the next one fail.
TEST_F(ScheduledTaskRun, StoreRefusalsAreLoggedWithTheTaskAndTheError) {
  // Deleted after the tick read the list: nothing is recorded.
  {
    auto task = add_list_dir_task();
    ASSERT_TRUE(store::delete_task_row(*state_->store, task.id).has_value());
    zor_test::LogCapture logs;
    run_scheduled_task(app_, state_->turn_services, task, kFireTime, {});
    auto events = logs.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, Level::kWarn);
    EXPECT_EQ(events[0].message, kFiringNotRecorded);
    EXPECT_EQ(field(events[0], "task"), task.id);
    EXPECT_EQ(field(events[0], "error"), "not found: task " + task.id);
    EXPECT_EQ(sql("SELECT count(*) FROM task_runs"), "0");
  }
  // A run record that cannot be opened: the firing stays recorded.
  {
    auto task = add_list_dir_task();
    // The trigger refuses only inserts into task_runs, so the earlier update of the task row still
    // succeeds.
    sql("CREATE TRIGGER refuse_runs BEFORE INSERT ON task_runs "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    zor_test::LogCapture logs;
    run_scheduled_task(app_, state_->turn_services, task, kFireTime, {});
    auto events = logs.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, kRunNotOpened);
    EXPECT_NE(field(events[0], "error").find("refused"), std::string::npos);
    // The fire time is kept although no run row exists, which shows it is written before the run
    // is opened.
    EXPECT_EQ(sql("SELECT last_run_at FROM tasks WHERE id = '" + task.id + "'"), kFireTime);
    // The next block needs its insert to succeed.
    sql("DROP TRIGGER refuse_runs");
  }
  // A run record that cannot be closed stays "running", and says so in the log.
  {
    auto task = add_list_dir_task();
    // Refusing updates lets the row be inserted with its first status but blocks the change to a
    // final one.
    sql("CREATE TRIGGER refuse_finish BEFORE UPDATE ON task_runs "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    zor_test::LogCapture logs;
    run_scheduled_task(app_, state_->turn_services, task, kFireTime, {});
    auto events = logs.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, Level::kWarn);
    EXPECT_EQ(events[0].message, kRunNotClosed);
    EXPECT_EQ(field(events[0], "task"), task.id);
    EXPECT_NE(field(events[0], "error").find("refused"), std::string::npos);
    EXPECT_EQ(sql("SELECT status FROM task_runs WHERE task_id = '" + task.id + "'"), "running");
  }
}

// The order is the task's own folder, the project's root, then the first work root, and no folder
// if none of these applies.
TEST_F(ScheduledTaskRun, TaskCwdThenProjectRootThenFirstWorkRoot) {
  store::Project project;
  project.root_path = "/projects/p";
  store::Task task;
  // Default settings, for which the last case expects no folder.
  infra::settings::Settings none;
  struct Case {
    std::optional<std::string> cwd;
    bool with_project;
    const infra::settings::Settings* settings;
    std::optional<fs::path> want;
  };
  // A blank folder, " \t" or "", counts as not set, yet " /own " comes back with its spaces:
  // trimming decides only whether it is blank. The work root comes back in canonical form, so the
  // expected value has to be canonical as well.
  const std::vector<Case> cases{
      {" /own ", true, &settings_, fs::path(" /own ")},
      {" \t", true, &settings_, fs::path("/projects/p")},
      {std::nullopt, true, &settings_, fs::path("/projects/p")},
      {"", false, &settings_, fs::canonical(work_root_)},
      {std::nullopt, false, &none, std::nullopt},
  };
  for (const auto& c : cases) {
    task.cwd = c.cwd;
    EXPECT_EQ(
        resolve_task_cwd(task, c.with_project ? std::optional(project) : std::nullopt, *c.settings),
        c.want)
        << c.cwd.value_or("<none>") << " " << c.with_project;
  }
}

}  // namespace scheduled_run_test
}  // namespace tarn_agent::program::scheduler
