#include "session/adapters/approval.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/global_settings.h"
#include "ipc/event_payloads.h"
#include "session/sessions.h"

namespace tarn_agent::session {
namespace approval_test {

class ToolApproval : public ::testing::Test {
 protected:
  // Starts a request on its own thread; the future holds its answer.
  std::future<bool> ask(std::string conv_id, std::string call_id, std::stop_token stop = {}) {
    return std::async(std::launch::async, [this, conv_id, call_id, stop] {
      return request_tool_approval(app_, sessions_.approvals, settings_, conv_id, call_id,
                                   "write_file", R"({"path":"a"})", stop);
    });
  }
  // The emitted tool:approval events' call ids, once `count` of them exist. The event is sent
  // after the entry is parked, so an answer to a seen key always finds it.
  void wait_for_events(size_t count) {
    while (app_.emitted().size() < count) std::this_thread::yield();
  }

  // Approvals touch no store and no file: the sessions' tables and the settings are all.
  Sessions sessions_;
  app::GlobalSettings settings_;
  ipc::RecordingAppHandle app_;
};

TEST_F(ToolApproval, AnswerUnderTheSentKeyDecides) {
  auto allowed = ask("c1", "call_0");
  wait_for_events(1);
  while (app_.sounds().empty()) std::this_thread::yield();
  const auto event = app_.emitted()[0];
  EXPECT_EQ(event.event, "tool:approval");
  EXPECT_EQ(
      event.payload_json,
      R"({"conv_id":"c1","call_id":"c1/call_0","name":"write_file","args":"{\"path\":\"a\"}"})");
  respond_tool_approval(app_, sessions_.approvals, "c1/call_0", true);
  EXPECT_TRUE(allowed.get());
  EXPECT_EQ(app_.notifications().at(0).title, "tarn-agent 承認待ち");
  EXPECT_EQ(app_.notifications().at(0).body, "ツール「write_file」の実行には承認が必要です");
  EXPECT_EQ(app_.sounds(), (std::vector<std::string>{"approval", "stop"}));
  EXPECT_EQ(sessions_.approvals.size(), 0u);
}

TEST_F(ToolApproval, TwoConversationsWithTheSameCallIdGetTheirOwnAnswers) {
  auto first = ask("c1", "call_0");
  wait_for_events(1);
  auto second = ask("c2", "call_0");
  wait_for_events(2);
  respond_tool_approval(app_, sessions_.approvals, "c2/call_0", false);
  respond_tool_approval(app_, sessions_.approvals, "c1/call_0", true);
  EXPECT_TRUE(first.get());
  EXPECT_FALSE(second.get());
}

TEST_F(ToolApproval, SecondRequestUnderAWaitingKeyEndsTheFirstWithFalse) {
  auto first = ask("c1", "call_0");
  wait_for_events(1);
  auto second = ask("c1", "call_0");
  EXPECT_FALSE(first.get());
  wait_for_events(2);
  EXPECT_EQ(sessions_.approvals.size(), 1u);
  respond_tool_approval(app_, sessions_.approvals, "c1/call_0", true);
  EXPECT_TRUE(second.get());
}

TEST_F(ToolApproval, UnknownOrRepeatedAnswersDoNothing) {
  respond_tool_approval(app_, sessions_.approvals, "c1/none", true);
  auto allowed = ask("c1", "call_0");
  wait_for_events(1);
  respond_tool_approval(app_, sessions_.approvals, "c1/call_0", false);
  respond_tool_approval(app_, sessions_.approvals, "c1/call_0", true);
  EXPECT_FALSE(allowed.get());
  EXPECT_EQ(sessions_.approvals.size(), 0u);
}

TEST_F(ToolApproval, StoppedWaitRemovesItsEntry) {
  std::stop_source stop;
  auto allowed = ask("c1", "call_0", stop.get_token());
  wait_for_events(1);
  stop.request_stop();
  EXPECT_FALSE(allowed.get());
  EXPECT_EQ(sessions_.approvals.size(), 0u);
}

TEST_F(ToolApproval, NotificationsOffStillEmitAndPlay) {
  auto settings = settings_.copy();
  settings.notifications_enabled = false;
  settings_.replace(settings);
  auto allowed = ask("c1", "call_0");
  wait_for_events(1);
  respond_tool_approval(app_, sessions_.approvals, "c1/call_0", true);
  EXPECT_TRUE(allowed.get());
  EXPECT_TRUE(app_.notifications().empty());
  // The answer's stop may come before the request's play: the emit is all the test waits for.
  EXPECT_THAT(app_.sounds(), ::testing::Contains("approval"));
}

}  // namespace approval_test
}  // namespace tarn_agent::session
