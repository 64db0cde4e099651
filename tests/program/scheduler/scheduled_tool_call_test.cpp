/*
 * Checks tool tasks, whose payload names one tool and its arguments and which run without a
 * conversation. The parser is tested alone first, including its exact error texts. Then each
 * payload is stored as a task and sent through run_scheduled_task, and the run row, the log and
 * the side effects are compared. Nobody can answer an approval during such a run, so a tool that
 * needs one ends in an error.
 */
#include "program/scheduler/scheduled_tool_call.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/chat_client.h"
#include "program/scheduler/scheduled_run.h"
#include "program/scheduler/texts.h"
#include "scheduler_fixture.h"
#include "support/log_capture.h"

namespace tarn_agent::program::scheduler {
namespace scheduled_tool_call_test {

namespace store = zor_core::store;
using zor_core::log::Level;

class ScheduledToolCall : public testing::SchedulerFixture {};

TEST_F(ScheduledToolCall, PayloadsReadStrictly) {
  struct Case {
    const char* payload;
    std::optional<TaskToolSpec> spec;
    std::string error;
  };
  // Absent or null args become "{}"; other values are written back compactly with sorted keys, so
  // "n" comes before "path". Unknown keys are ignored, and a name keeps its spaces unless it is
  // wholly blank. Columns count from 1: in the duplicate case, column 18 is the closing quote of
  // the second "name"; in the trailing case, column 14 is the "x".
  const std::vector<Case> cases{
      {R"({"name":"x"})", TaskToolSpec{"x", "{}"}, ""},
      {R"({"name":"x","args":null})", TaskToolSpec{"x", "{}"}, ""},
      {R"({"name":"x","args":"a b"})", TaskToolSpec{"x", R"("a b")"}, ""},
      {R"({"name":" x ","args":{"path":"/w","n":[1,2]},"note":true})",
       TaskToolSpec{" x ", R"({"n":[1,2],"path":"/w"})"}, ""},
      {R"({"name":" \t"})", std::nullopt, "ツール名が空です"},
      {R"({"name":"a","name":"b"})", std::nullopt,
       "ツール指定を JSON として読めません: duplicate field `name` at line 1 column 18"},
      {R"({"name":"a"} x)", std::nullopt,
       "ツール指定を JSON として読めません: trailing characters at line 1 column 14"},
      {R"({"args":{}})", std::nullopt,
       "ツール指定を JSON として読めません: missing field `name` at line 1 column 11"},
      {"list_dir", std::nullopt,
       "ツール指定を JSON として読めません: expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto parsed = parse_task_tool_spec(c.payload);
    // The ASSERT lines end the test before value() or error() is called on the wrong alternative.
    if (c.spec) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_EQ(parsed.value(), *c.spec);
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

TEST_F(ScheduledToolCall, OneCallThroughEveryGateWithEveryApprovalRefused) {
  const std::string work = work_root_.string();
  struct Case {
    const char* name;
    nlohmann::json payload;
    // Left null where the fixture's settings already fit the case.
    std::function<void(infra::settings::Settings&)> adjust;
    std::string status;
    std::string output;  // exact; a leading "~" asks only that the output contains the rest
  };
  // The cases stop at different gates: payload, key, tool lookup, approval. Marking the tool list
  // as configured while it is empty disables even list_dir, which the first case runs
  // successfully.
  const std::vector<Case> cases{
      {"list_dir",
       {{"name", "list_dir"}, {"args", {{"path", work}}}},
       nullptr,
       "ok",
       "f a.txt (1 B)"},
      {"write_file needs approval",
       {{"name", "write_file"}, {"args", {{"path", work + "/b.txt"}, {"content", "x"}}}},
       nullptr,
       "error",
       "ユーザーが実行を承認しませんでした（user denied approval）"},
      {"exec without exec_enabled",
       {{"name", "exec"}, {"args", {{"program", "true"}, {"args", nlohmann::json::array()}}}},
       nullptr,
       "error",
       "~ツール `exec` は存在しません（またはこのセッションでは無効です）"},
      {"no API key",
       {{"name", "list_dir"}, {"args", {{"path", work}}}},
       [](infra::settings::Settings& s) {
         s.provider = "opencode_zen";
         s.requires_auth = true;
       },
       "error",
       std::string(app::kMissingApiKey)},
      {"blank name before the settings",
       {{"name", " "}},
       [](infra::settings::Settings& s) {
         // These are the settings that fail for want of a key in the case above. Getting the
         // blank-name error instead shows that the payload is checked first.
         s.provider = "opencode_zen";
         s.requires_auth = true;
       },
       "error",
       "ツール名が空です"},
      {"configured empty tool list",
       {{"name", "list_dir"}, {"args", {{"path", work}}}},
       [](infra::settings::Settings& s) { s.tools_configured = true; },
       "error",
       "~（このセッションで使えるツールはありません）（unknown tool: list_dir）"},
  };
  // set_settings overwrites settings_, so each case has to start from this copy or it would
  // inherit the previous adjustments.
  const infra::settings::Settings base = settings_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    infra::settings::Settings s = base;
    // Calling an empty std::function would throw.
    if (c.adjust) c.adjust(s);
    set_settings(s);
    sql("DELETE FROM task_runs; DELETE FROM tasks;");
    auto task = add_task(store::TaskKind::kTool, c.payload.dump(),
                         {store::TaskSchedule::Kind::kOnce, "2025-01-01T00:00:00Z"});
    zor_test::LogCapture logs;
    run_scheduled_task(app_, state_->turn_services, task, "2025-06-01T09:00:00+09:00", {});

    // The second column is 1 when no conversation is linked, which holds for successful and failed
    // tool runs alike.
    EXPECT_EQ(sql("SELECT status || '|' || (conversation_id IS NULL) FROM task_runs"),
              c.status + "|1");
    const std::string output = sql("SELECT output FROM task_runs");
    if (c.output.starts_with("~")) {
      EXPECT_NE(output.find(c.output.substr(1)), std::string::npos) << output;
    } else {
      EXPECT_EQ(output, c.output);
    }
    auto events = logs.events();
    // Success is silent. A failure logs one error that repeats the stored output after its prefix.
    if (c.status == "ok") {
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].level, Level::kError);
      EXPECT_EQ(events[0].target, "tarn_agent::infra::scheduler");
      EXPECT_EQ(events[0].message, "タスクの実行に失敗: " + output);
    }
  }
  // The refused write_file must not have touched the disk.
  EXPECT_FALSE(std::filesystem::exists(work_root_ / "b.txt"));
  // Counts cannot be negative, so a sum of 0 means both tables are empty after all the cases.
  EXPECT_EQ(sql("SELECT (SELECT count(*) FROM tool_events) + (SELECT count(*) FROM conversations)"),
            "0");
  // No event reached the application handle, so no approval was put to the user either.
  EXPECT_TRUE(app_->emitted().empty());
}

TEST_F(ScheduledToolCall, DenyAllApprovalsRefusesAtOnce) {
  DenyAllApprovals deny;
  // The answer comes back on the calling thread, with no other thread there to give one.
  EXPECT_FALSE(deny.request_approval("c", "write_file", "{}", {}));
}

}  // namespace scheduled_tool_call_test
}  // namespace tarn_agent::program::scheduler
