/*
 * Creates, lists and configures scheduled tasks through the dispatcher, then checks the replies,
 * the rows in the store and the settings file kept in each task's folder. Arguments start from one
 * valid set in which a test changes only what it is about. Where no command fits, such as
 * recording a finished run, the test writes to the store directly and reads the result back
 * through a command. The last test stands apart and calls the time formatter itself.
 */
#include "commands/tasks/task_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>

#include "infra/logging.h"
#include "infra/secrets/memory_credential_store.h"
#include "infra/settings/settings_codec.h"
#include "infra/settings/settings_file.h"
#include "main/dispatcher.h"
#include "program/app_state.h"
#include "store/projects.h"
#include "store/tasks.h"
#include "support/scoped_env.h"
#include "support/store_files.h"
#include "support/temp_dir.h"
#include "util/json/text_reader.h"
#include "util/sync.h"
#include "util/time.h"

namespace tarn_agent::commands::tasks {
namespace task_commands_test {

namespace fs = std::filesystem;
namespace store = zor_core::store;
using ipc::CallReply;
using Kind = CallReply::Kind;
using nlohmann::json;

// A well-formed id that no test creates. It serves as an unknown project, task or conversation
// alike, so refusals can't be blamed on its form.
constexpr const char* kUnknownUlid = "01ARZ3NDEKTSV4RRFFQ69G5FAV";

// Gives an empty string for a file that doesn't exist, and otherwise the exact bytes, which the
// tests on layout and key order rely on.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TaskCommands : public testing::Test {
 protected:
  TaskCommands() {
    // The sender is copied, not moved: lines_ keeps both ends, so the log channel stays open as
    // long as the fixture lives.
    sink_ = std::make_shared<infra::logging::LogSink>(lines_.first);
    state_ = std::make_unique<program::AppState>(
        paths_, std::make_shared<store::Store>(zor_test::open_test_store(dir_.path())), sink_,
        std::make_shared<infra::secrets::MemoryCredentialStore>(),
        program::AppStateParts{
            .settings = infra::settings::load_settings_from(paths_.settings_json_path(),
                                                            infra::settings::LoadMode::kReadOnly)});
    app_ = std::make_shared<ipc::RecordingAppHandle>();
  }

  CallReply invoke(std::string name, json args) {
    // A std::promise can't be copied, so the lambda shares it with this function, which waits
    // below until the reply is set.
    auto promise = std::make_shared<std::promise<CallReply>>();
    auto future = promise->get_future();
    ipc::Call call{std::move(name), std::move(args), app_,
                   ipc::ReplySender([promise](CallReply r) { promise->set_value(std::move(r)); })};
    EXPECT_TRUE(main::invoke_handler(call, pool_, *state_));
    return future.get();
  }
  // The reply's value, read back; a rejection fails the test.
  json value_of(std::string name, json args) {
    CallReply reply = invoke(std::move(name), std::move(args));
    EXPECT_EQ(reply.kind, Kind::kValue) << reply.text;
    // Leaves early so that a rejection's message isn't parsed as JSON and reported as a second
    // failure.
    if (reply.kind != Kind::kValue) return nullptr;
    auto value = zor_core::json::parse_value(reply.text);
    EXPECT_TRUE(value) << reply.text;
    return value ? *value : json();
  }
  std::string rejection_of(std::string name, json args) {
    CallReply reply = invoke(std::move(name), std::move(args));
    EXPECT_EQ(reply.kind, Kind::kRejection) << reply.text;
    return reply.text;
  }

  // A valid "once" task. Both runAt and cron are present whatever the schedule, because the
  // command refuses a call that lacks either key; extra entries replace the defaults.
  static json create_args(json extra) {
    json args{{"title", "t"},
              {"kind", "prompt"},
              {"payload", "p"},
              {"schedule", "once"},
              {"runAt", "2030-01-01T00:00:00Z"},
              {"cron", ""}};
    for (auto& [key, value] : extra.items()) args[key] = value;
    return args;
  }

  fs::path data_dir() const { return dir_.path() / "local" / "ai.tarnagent.desktop"; }
  fs::path task_file(const std::string& id) const {
    return data_dir() / "tasks" / id / ".tarn-agent" / "settings.local.json";
  }
  // Reads the file afresh on each call, so the expected value doesn't come from the state under
  // test.
  json global_settings_value() const {
    return infra::settings::settings_to_value(infra::settings::load_settings_from(
        paths_.settings_json_path(), infra::settings::LoadMode::kReadOnly));
  }

  // paths_ is computed from dir_ and must follow it, and sink_ is made from lines_. pool_ is
  // destroyed first, before the state its jobs work on.
  zor_test::TempDir dir_;
  const tarn_agent::infra::DataPaths paths_ =
      tarn_agent::infra::DataPaths::in(dir_.path() / "local" / tarn_agent::infra::kAppIdentifier);
  std::pair<zor_core::sync::Sender<std::string>, zor_core::sync::Receiver<std::string>> lines_ =
      zor_core::sync::unbounded<std::string>();
  std::shared_ptr<infra::logging::LogSink> sink_;
  std::unique_ptr<program::AppState> state_;
  std::shared_ptr<ipc::RecordingAppHandle> app_;
  infra::WorkerPool pool_{1};
};

TEST_F(TaskCommands, CreateChecksInOrderAndReadsItsChoices) {
  // The first case has both title and payload blank and gets the title's message, so the title is
  // checked first. The ideographic and the no-break space count as blank too. Only the exact word
  // "cron" selects a cron schedule: "Cron" and "weekly" are treated as "once", so a blank run time
  // is refused even where a good cron expression is given.
  struct Case {
    json args;
    std::string want;  // the rejection, or "" for a created task
  } cases[] = {
      {{{"title", " \u3000"}, {"payload", "\t"}}, kBlankTitle},
      {{{"payload", " \u00a0"}}, kBlankPayload},
      {{{"schedule", "cron"}, {"cron", "  "}}, kBlankCron},
      {{{"schedule", "Cron"}, {"runAt", " "}, {"cron", "0 0 9 * * *"}}, kBlankRunAt},
      {{{"schedule", "weekly"}, {"runAt", ""}}, kBlankRunAt},
      {{{"schedule", "once"}, {"runAt", "\n"}}, kBlankRunAt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rejection_of("create_task", create_args(c.args)), c.want) << c.args.dump();
  }
  // None of the refused calls may have left a row behind.
  EXPECT_TRUE(store::all_tasks(*state_->store)->empty());

  // A missing key is a different error from a blank value, and it is reported for cron even though
  // a "once" task makes no use of it.
  json args = create_args({});
  args.erase("runAt");
  EXPECT_EQ(rejection_of("create_task", args), "command create_task missing required key runAt");
  args = create_args({});
  args.erase("cron");
  EXPECT_EQ(rejection_of("create_task", args), "command create_task missing required key cron");

  const json tool = value_of("create_task", create_args({{"kind", "tool"}}));
  EXPECT_EQ(tool["kind"], "tool");
  // The kind is matched exactly, so "Tool" becomes a prompt. The title is trimmed. A blank cwd
  // becomes empty, but " a " in the call below keeps its spaces, since they may belong to a
  // folder's name.
  const json prompt =
      value_of("create_task", create_args({{"kind", "Tool"}, {"title", " t "}, {"cwd", " \t "}}));
  EXPECT_EQ(prompt["kind"], "prompt");
  EXPECT_EQ(prompt["title"], "t");
  EXPECT_EQ(prompt["cwd"], "");
  EXPECT_EQ(value_of("create_task", create_args({{"cwd", " a "}}))["cwd"], " a ");
}

TEST_F(TaskCommands, RepliesCarryTheScheduleAndTheNextRunInUtc) {
  // Tokyo is nine hours ahead of UTC all year, so nine in the morning there is midnight in UTC.
  // The date depends on the day of the run, which is why only the end of the text is checked.
  zor_test::ScopedEnv tz("TZ", "Asia/Tokyo");
  const json cron =
      value_of("create_task",
               create_args({{"schedule", "cron"}, {"cron", " 0 0 9 * * * "}, {"runAt", "x"}}));
  EXPECT_EQ(cron["cron"], "0 0 9 * * *");
  // The run time "x" was sent along, but a cron task drops it unread.
  EXPECT_EQ(cron["run_at"], "");
  ASSERT_TRUE(cron["next_run_at"].is_string());
  const std::string next = cron["next_run_at"];
  EXPECT_TRUE(next.ends_with("T00:00:00+00:00")) << next;
  EXPECT_EQ(cron["project_id"], nullptr);
  EXPECT_EQ(cron["last_run_at"], nullptr);
  EXPECT_EQ(cron["enabled"], true);

  // An expression that can't be read doesn't stop the task from being created; it merely has no
  // next run.
  const json unreadable =
      value_of("create_task", create_args({{"schedule", "cron"}, {"cron", "every day"}}));
  EXPECT_EQ(unreadable["next_run_at"], nullptr);

  // run_at keeps the text and offset it was given, while next_run_at is the same instant in UTC:
  // 09:00 at +09:00 is 00:00.
  const json once = value_of("create_task", create_args({{"runAt", "2030-01-01T09:00:00+09:00"}}));
  EXPECT_EQ(once["cron"], "");
  EXPECT_EQ(once["run_at"], "2030-01-01T09:00:00+09:00");
  EXPECT_EQ(once["next_run_at"], "2030-01-01T00:00:00+00:00");

  // After its run a once task has no next run and keeps its run time.
  ASSERT_TRUE(store::touch_task_last_run(*state_->store, once["id"].get<std::string>(),
                                         "2030-01-01T09:00:01+09:00"));
  // Three tasks were created and the "once" task last, so it comes first in the list.
  const json listed = value_of("list_tasks", json::object());
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["id"], once["id"]);
  EXPECT_EQ(listed[0]["next_run_at"], nullptr);
  EXPECT_EQ(listed[0]["run_at"], "2030-01-01T09:00:00+09:00");
}

TEST_F(TaskCommands, ListOfAProjectHoldsOnlyItsTasksNewestFirst) {
  auto project = store::insert_project(*state_->store, "p", dir_.path().string());
  ASSERT_TRUE(project);
  const json first = value_of("create_task", create_args({{"projectId", project->id}}));
  // Belongs to no project and lies between the two that do, so it would show up in the list if the
  // filter failed.
  value_of("create_task", create_args({}));
  const json second = value_of("create_task", create_args({{"projectId", project->id}}));

  const json listed = value_of("list_tasks", {{"projectId", project->id}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], second["id"]);
  EXPECT_EQ(listed[1]["id"], first["id"]);
  EXPECT_EQ(listed[0]["project_id"], project->id);
  // An unknown project gives an empty list, not a rejection. A null projectId means no filter and
  // returns the tasks of the project as well as the one without.
  EXPECT_EQ(value_of("list_tasks", {{"projectId", kUnknownUlid}}), json::array());
  EXPECT_EQ(value_of("list_tasks", {{"projectId", nullptr}}).size(), 3u);
}

TEST_F(TaskCommands, RunsOfATaskWithoutTheTaskId) {
  EXPECT_EQ(value_of("task_runs", {{"taskId", kUnknownUlid}}), json::array());
  const json task = value_of("create_task", create_args({}));
  const std::string id = task["id"];
  // The run is recorded straight in the store, so its status and output are known without running
  // a task.
  auto run = store::start_task_run(*state_->store, id);
  ASSERT_TRUE(run);
  ASSERT_TRUE(store::finish_task_run(*state_->store, run->id, "ok", std::nullopt, "done"));
  const json runs = value_of("task_runs", {{"taskId", id}});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["id"], run->id);
  EXPECT_EQ(runs[0]["status"], "ok");
  EXPECT_EQ(runs[0]["output"], "done");
  EXPECT_EQ(runs[0]["conversation_id"], nullptr);
  EXPECT_FALSE(runs[0].contains("task_id"));
}

TEST_F(TaskCommands, FromAnUnknownConversationWritesTheGlobalChoices) {
  const json task = value_of("create_task", create_args({{"fromConvId", kUnknownUlid}}));
  const std::string id = task["id"];
  // The text is kept beside the parsed value because the order of keys can be seen only there:
  // nlohmann's json sorts them when it parses.
  const std::string text = read_file(task_file(id));
  auto written = zor_core::json::parse_value(text);
  ASSERT_TRUE(written) << text;
  // An unknown conversation is no error. The new task takes its model, provider and tools from the
  // global settings instead.
  const json global = global_settings_value();
  EXPECT_EQ(*written, (json{{"model", global["model"]},
                            {"provider", global["provider"]},
                            {"schema_version", 1},
                            {"tools", global["tools"]}}));
  // Keys in byte order in the file itself.
  EXPECT_LT(text.find("\"model\""), text.find("\"provider\""));
  EXPECT_LT(text.find("\"schema_version\""), text.find("\"tools\""));
}

TEST_F(TaskCommands, SaveWritesTheObjectAndRepliesTheSettingsInForce) {
  const json task = value_of("create_task", create_args({}));
  const std::string id = task["id"];

  EXPECT_EQ(
      rejection_of("save_task_local_settings", {{"taskId", id}, {"overrides", json::array()}}),
      kOverridesNotObject);

  // With no overrides the file holds nothing but its schema version. The reply leaves that key out
  // of "overrides", and the settings in force equal the global ones.
  const json saved =
      value_of("save_task_local_settings", {{"taskId", id}, {"overrides", json::object()}});
  EXPECT_EQ(read_file(task_file(id)), "{\n  \"schema_version\": 1\n}");
  EXPECT_EQ(saved["task_id"], id);
  EXPECT_EQ(saved["path"], task_file(id).string());
  EXPECT_EQ(saved["overrides"], json::object());
  EXPECT_EQ(saved["effective"], global_settings_value());

  const json with_model =
      value_of("save_task_local_settings", {{"taskId", id}, {"overrides", {{"model", "m-task"}}}});
  EXPECT_EQ(with_model["overrides"], (json{{"model", "m-task"}}));
  EXPECT_EQ(with_model["effective"]["model"], "m-task");
  // Reading the settings back must give the same reply as saving them did, path and effective
  // values included.
  EXPECT_EQ(value_of("get_task_local_settings", {{"taskId", id}}), with_model);

  // A refused key leaves the file as it was.
  const std::string before = read_file(task_file(id));
  EXPECT_EQ(rejection_of("save_task_local_settings",
                         {{"taskId", id}, {"overrides", {{"no_such_key", 1}}}}),
            "不明またはローカル設定不可のキーです: no_such_key");
  EXPECT_EQ(read_file(task_file(id)), before);
}

TEST_F(TaskCommands, TaskIdsMustBeWellFormed) {
  EXPECT_EQ(rejection_of("get_task_local_settings", {{"taskId", kUnknownUlid}}),
            std::string("not found: task ") + kUnknownUlid);
  // A well-formed unknown id still gets its folder and file before the not-found text.
  EXPECT_EQ(rejection_of("save_task_local_settings",
                         {{"taskId", kUnknownUlid}, {"overrides", json::object()}}),
            std::string("not found: task ") + kUnknownUlid);
  EXPECT_TRUE(fs::exists(task_file(kUnknownUlid)));

  // Joined to the tasks folder, "../x" would land in the data directory and "../../x" one level
  // higher, while an absolute path would replace the base altogether. The three checks after the
  // loop look in exactly those places. Saving names the id as invalid; reading just reports that
  // there is no such task.
  for (const std::string& bad :
       {std::string("../x"), (dir_.path() / "x").string(), std::string("../../x")}) {
    EXPECT_EQ(
        rejection_of("save_task_local_settings", {{"taskId", bad}, {"overrides", json::object()}}),
        "タスクIDが不正です: " + bad);
    EXPECT_EQ(rejection_of("get_task_local_settings", {{"taskId", bad}}), "not found: task " + bad);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "x"));
  EXPECT_FALSE(fs::exists(data_dir() / "x"));
  EXPECT_FALSE(fs::exists(dir_.path() / "local" / "x"));
}

TEST_F(TaskCommands, NextRunAtHasANumericOffsetAndFractionsInGroupsOfThree) {
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::nanoseconds;
  using zor_core::time::OffsetTime;
  using zor_core::time::TimePoint;
  const TimePoint base{std::chrono::seconds(1735787045)};  // 2025-01-02T03:04:05Z
  // The fraction takes as few groups of three digits as hold it exactly: 120 ms gives ".120", 1000
  // ns gives ".000001", and 123456700 ns needs all nine digits. A zero fraction is left out. The
  // offset moves the clock time and not the instant: 03:04:05 less five and a half hours is
  // 21:34:05 on the day before.
  struct Case {
    OffsetTime t;
    const char* want;
  } cases[] = {
      {{base, {}}, "2025-01-02T03:04:05+00:00"},
      {{base + nanoseconds(120'000'000), {}}, "2025-01-02T03:04:05.120+00:00"},
      {{base + nanoseconds(1'000), {}}, "2025-01-02T03:04:05.000001+00:00"},
      {{base + nanoseconds(1), {}}, "2025-01-02T03:04:05.000000001+00:00"},
      {{base + nanoseconds(123'456'700), {}}, "2025-01-02T03:04:05.123456700+00:00"},
      {{base, hours(9)}, "2025-01-02T12:04:05+09:00"},
      {{base, -(hours(5) + minutes(30))}, "2025-01-01T21:34:05-05:30"},
  };
  for (const Case& c : cases) EXPECT_EQ(zor_core::time::format_rfc3339_numeric(c.t), c.want);
}

}  // namespace task_commands_test
}  // namespace tarn_agent::commands::tasks
