/*
 * Drives the agent's schedule_task tool and checks both what the model is told and what is left in
 * the store and on disk. The fixture scripts a fake provider to ask for the calls, runs a whole
 * session turn and takes the tool answers from the chat request that carries them back. The tests
 * then compare those answers with the tasks table and with the settings file written for each
 * task. One test calls the scheduling function directly, with a trigger that makes the delete
 * fail.
 */
#include <gtest/gtest.h>

#include <thread>

#include "scheduler_fixture.h"
#include "session/adapters/session_adapters.h"
#include "session/session.h"
#include "session/turn_run.h"
#include "store/conversations.h"
#include "store/projects.h"
#include "support/fake_provider_process.h"
#include "support/log_capture.h"
#include "util/json/text_reader.h"

namespace tarn_agent::session {
namespace agent_task_scheduling_test {

namespace store = zor_core::store;
using nlohmann::json;

class AgentTaskScheduling : public program::scheduler::testing::SchedulerFixture {
 protected:
  // Runs one turn whose first reply calls schedule_task once per argument object, in order;
  // returns the tool answers the model was given, in call order.
  std::vector<std::string> turn_with_calls(const std::string& conv_id,
                                           const std::vector<json>& calls) {
    json events = json::array();
    for (size_t i = 0; i < calls.size(); ++i) {
      // Each call needs its own index and id, such as 0 and "c0", to stay a separate call in the
      // stream. The arguments travel as JSON text inside the JSON, hence the dump.
      events.push_back({{"tool_call",
                         {{"index", i},
                          {"id", "c" + std::to_string(i)},
                          {"name", "schedule_task"},
                          {"arguments", calls[i].dump()}}}});
    }
    events.push_back({{"finish_reason", "tool_calls"}});
    // Two replies are needed: the first asks for the tools, and the second answers the request
    // that carries their results and ends the turn.
    json script{
        {"replies",
         {{{"events", events}}, {{"events", {{{"text", "done"}}, {{"finish_reason", "stop"}}}}}}}};
    EXPECT_TRUE(provider_.set_script(script.dump()));
    // The context lambda captures this function's locals by reference, so the function must not
    // return before the turn is over; the waits below see to that.
    auto started = state_->sessions.map.start_turn(
        conv_id, "予定を入れて",
        [&] {
          return SessionContext{app_,    state_->turn_services,     client_, conv_id, settings_,
                                nullptr, configured_context_window, nullptr};
        },
        run_session_turn);
    EXPECT_TRUE(started.has_value());
    // The event alone is not taken as the end of the turn. The loop after it also waits until no
    // conversation is marked busy, and only then are the requests read.
    app_->wait_for("chat:done");
    while (!state_->sessions.map.busy_conversations().empty()) std::this_thread::yield();

    std::vector<std::string> answers;
    for (const auto& request : provider_.requests()) {
      if (!request["path"].get<std::string>().ends_with("/chat/completions")) continue;
      auto body = zor_core::json::parse_value(request["body"].get<std::string>());
      EXPECT_TRUE(body.has_value());
      // A chat request repeats the conversation so far, so the list is restarted for each one and
      // the last request decides. The first holds no tool message from this turn; the second holds
      // them all.
      answers.clear();
      for (const auto& message : (*body)["messages"]) {
        if (message["role"] == "tool") answers.push_back(message["content"].get<std::string>());
      }
    }
    return answers;
  }

  void SetUp() override {
    // The stored settings and the client name the same server and model. "m1" is the global model,
    // which a project's own settings can replace.
    settings_.base_url = provider_.base_url();
    settings_.model = "m1";
    set_settings(settings_);
    auto made = zor_core::llm::new_openai_client(
        zor_core::llm::LlmConfig{provider_.base_url(), "", "m1", false});
    ASSERT_TRUE(made.has_value());
    client_ = made.value();
  }

  zor_test::FakeProviderProcess provider_;
  std::shared_ptr<const zor_core::llm::OpenAiCompatClient> client_;
};

// A task whose schedule does not read is deleted again; when the store refuses that too, the
// task left behind is named once at WARN and the agent still gets the schedule's error.
TEST_F(AgentTaskScheduling, AnUnreadableTaskThatCannotBeDeletedIsNamed) {
  auto conversation = store::insert_conversation(*state_->store, "c", std::nullopt);
  ASSERT_TRUE(conversation.has_value());
  {
    // The inner block gives the connection back before the store is used again below.
    auto conn = state_->store->lock_connection();
    // RAISE(ABORT) makes every DELETE on tasks fail with this message, which must turn up again in
    // the log event. Inserts still work.
    ASSERT_TRUE(
        conn->execute_batch("CREATE TRIGGER keep_tasks BEFORE DELETE ON tasks "
                            "BEGIN SELECT RAISE(ABORT, 'delete blocked'); END;"));
  }
  // The capture has to exist before the call, or the warning would be missed.
  zor_test::LogCapture capture;
  // The cron text has five fields and is refused; the form accepted in the next test has six, with
  // seconds first. The last argument, the run time, is empty.
  auto answer = schedule_task_for_agent(*state_->trust, state_->settings, *state_->store,
                                        conversation.value().id, "five", "p", "0 9 * * *", "");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text, kScheduleUnreadable);
  EXPECT_EQ(capture.count(zor_core::log::Level::kWarn, kTaskNotTakenBack), 1u);
  auto tasks = store::all_tasks(*state_->store);
  ASSERT_TRUE(tasks.has_value());
  // The row is still there, so the task is inserted before its schedule is found unreadable.
  ASSERT_EQ(tasks->size(), 1u);
  for (const auto& event : capture.events()) {
    if (event.message != kTaskNotTakenBack) continue;
    // Field 0 is the id of the task left behind and field 1 the store's error; the order matters
    // to the checks below.
    ASSERT_EQ(event.fields.size(), 2u);
    EXPECT_EQ(event.fields[0].value, (*tasks)[0].id);
    EXPECT_EQ(event.fields[1].value, "sqlite: delete blocked");
  }
}

TEST_F(AgentTaskScheduling, ScheduleTaskInAWholeTurn) {
  const auto root = dir_.path() / "proj";
  // The project's file sets the model to "pm", so a task that took the global "m1" would show up
  // in the last check.
  dir_.write("proj/.tarn-agent/settings.local.json", R"({"schema_version": 1, "model": "pm"})");
  auto project = store::insert_project(*state_->store, "P", root.string());
  ASSERT_TRUE(project.has_value());
  auto conversation = store::insert_conversation(*state_->store, "c", project.value().id);
  ASSERT_TRUE(conversation.has_value());

  // The first two calls fail, one for its five-field cron and one for a time without an offset.
  // "daily" gives both a cron and a run time, and "once" has blanks around its time.
  auto answers = turn_with_calls(
      conversation.value().id,
      {{{"title", "five"}, {"prompt", "p"}, {"cron", "0 9 * * *"}},
       {{"title", "no offset"}, {"prompt", "p"}, {"run_at", "2025-06-01 09:00"}},
       {{"title", "daily"},
        {"prompt", "毎朝"},
        {"cron", " 0 0 9 * * * "},
        {"run_at", "2030-01-01T00:00:00Z"}},
       {{"title", "once"}, {"prompt", "一度"}, {"run_at", " 2030-06-01T09:00:00-05:00 "}}});

  ASSERT_EQ(answers.size(), 4u);
  // The agent marks a host's failure text for the model.
  EXPECT_EQ(answers[0], "error: " + std::string(kScheduleUnreadable));
  EXPECT_EQ(answers[1], "error: " + std::string(kScheduleUnreadable));
  // The next date depends on the day the test runs, so only the text around it and the time, nine
  // o'clock at +09:00, are checked.
  EXPECT_TRUE(answers[2].starts_with("タスク「daily」を登録しました（次回 ")) << answers[2];
  EXPECT_TRUE(answers[2].ends_with("T09:00:00+09:00）。左ペインの Tasks から確認・停止できます。"))
      << answers[2];
  EXPECT_EQ(answers[3],
            "タスク「once」を登録しました（次回 2030-06-01T09:00:00-05:00）。左ペインの Tasks "
            "から確認・停止できます。");

  // NULL columns show as "-", and the last two columns are 1 when the project matches and cwd is
  // NULL. The cron won over the run time for "daily", both schedules were trimmed, and the two
  // refused tasks left no row.
  EXPECT_EQ(sql("SELECT title, kind, payload, schedule, coalesce(cron, '-'), "
                "coalesce(run_at, '-'), enabled, project_id = '" +
                project.value().id + "', cwd IS NULL FROM tasks ORDER BY title"),
            "daily|prompt|毎朝|cron|0 0 9 * * *|-|1|1|1\n"
            "once|prompt|一度|once|-|2030-06-01T09:00:00-05:00|1|1|1");
  // Each task keeps the provider, model and tools in force for the conversation.
  for (const auto& id : {sql("SELECT id FROM tasks WHERE title = 'daily'"),
                         sql("SELECT id FROM tasks WHERE title = 'once'")}) {
    const auto file =
        dir_.path() / "local/ai.tarnagent.desktop/tasks" / id / ".tarn-agent/settings.local.json";
    auto overrides = zor_core::json::parse_value(zor_test::read_file_bytes(file));
    ASSERT_TRUE(overrides.has_value()) << file;
    // The whole object is compared, so an extra key in the file fails the test as well.
    EXPECT_EQ(*overrides, (json{{"model", "pm"},
                                {"provider", "local_llm"},
                                {"schema_version", 1},
                                {"tools", json::array()}}));
  }
}

TEST_F(AgentTaskScheduling, WithoutAProjectTheTaskHasNoneAndGlobalSettings) {
  auto conversation = store::insert_conversation(*state_->store, "c", std::nullopt);
  ASSERT_TRUE(conversation.has_value());
  // An empty title, an empty prompt and a time already past are all accepted. The "Z" comes back
  // as "+00:00" in the answer.
  auto answers =
      turn_with_calls(conversation.value().id,
                      {{{"title", ""}, {"prompt", ""}, {"run_at", "2020-01-01T00:00:00Z"}}});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0],
            "タスク「」を登録しました（次回 2020-01-01T00:00:00+00:00）。左ペインの Tasks "
            "から確認・停止できます。");
  // In SQL, joining text with NULL gives NULL, so "||1" also shows that title and payload are
  // stored as empty strings.
  EXPECT_EQ(sql("SELECT title || '|' || payload || '|' || (project_id IS NULL) FROM tasks"), "||1");
  const auto id = sql("SELECT id FROM tasks");
  auto overrides = zor_core::json::parse_value(zor_test::read_file_bytes(
      dir_.path() / "local/ai.tarnagent.desktop/tasks" / id / ".tarn-agent/settings.local.json"));
  ASSERT_TRUE(overrides.has_value());
  // With no project to override it, the model is the global one from SetUp.
  EXPECT_EQ((*overrides)["model"], "m1");
}

}  // namespace agent_task_scheduling_test
}  // namespace tarn_agent::session
