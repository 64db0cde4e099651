/*
 * Checks the adapters through which an agent run reports plans, issues, folder changes and context
 * cuts to the session. Each report is emitted as an event; plans and issues also go to the store,
 * while the working folder and learned windows are remembered outside the adapter. The tests
 * compare events, stored state and log records, and show that a refused write never holds back its
 * event.
 */
#include <gtest/gtest.h>

#include "session/adapters/session_adapters.h"
#include "session_fixture.h"
#include "store/plan.h"
#include "support/log_capture.h"

namespace tarn_agent::session {
namespace observers_test {

using zor_core::log::Level;

class SessionObservers : public testing::SessionFixture {
 protected:
  // The result has two layers: the outer one fails when the read fails, the inner one is empty
  // when there is no plan.
  std::vector<bool> stored_done() {
    auto plan = zor_core::store::plan_state_of(*store_, conv_id_);
    EXPECT_TRUE(plan.has_value() && plan.value().has_value());
    return plan.value() ? plan.value()->done : std::vector<bool>{};
  }
  StoreAdapter adapter() { return StoreAdapter(app_, services_, conv_id_); }
};

TEST_F(SessionObservers, CheckedStepIsStoredAndShown) {
  auto observer = adapter();
  observer.plan_changed("goal", {"a", "b", "c"}, {});
  // Steps count from 0, so index 1 marks "b".
  observer.step_checked(1, {});
  EXPECT_EQ(stored_done(), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "session:plan {\"conv_id\":\"" + conv_id_ +
                              R"(","goal":"goal","steps":["a","b","c"]})",
                          "session:step_checked {\"conv_id\":\"" + conv_id_ + R"(","index":1})"}));
  // A new plan replaces the old one, and its steps start unchecked.
  observer.plan_changed("new", {"x", "y"}, {});
  EXPECT_EQ(stored_done(), (std::vector<bool>{false, false}));
}

TEST_F(SessionObservers, IndexPastThePlanOrNoPlanWritesNothingWithoutWarning) {
  zor_test::LogCapture logs;
  auto observer = adapter();
  // With no plan stored, the check must not create one.
  observer.step_checked(0, {});
  EXPECT_EQ(zor_core::store::plan_state_of(*store_, conv_id_).value(), std::nullopt);
  observer.plan_changed("goal", {"a", "b", "c"}, {});
  // Three steps end at index 2, so 7 changes no flag, yet the event still goes out with the index
  // as given.
  observer.step_checked(7, {});
  EXPECT_EQ(stored_done(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(events().back(), "session:step_checked {\"conv_id\":\"" + conv_id_ + R"(","index":7})");
  EXPECT_EQ(logs.count(Level::kWarn), 0u);
}

TEST_F(SessionObservers, RefusedWritesWarnAfterTheEvent) {
  zor_test::LogCapture logs;
  StoreAdapter observer(app_, services_, "no-such-conversation");
  observer.current_issue_changed("i1", "題", {});
  observer.plan_changed("g", {"a"}, {});
  // Both events are out although the store refused both writes for this unknown conversation.
  EXPECT_EQ(events().size(), 2u);
  EXPECT_EQ(logs.count(Level::kWarn, kIssueNotSaved), 1u);
  EXPECT_EQ(logs.count(Level::kWarn, kPlanNotSaved), 1u);
  bool has_issue_id = false;
  for (const auto& event : logs.events()) {
    // The fields of all captured records are searched, so this shows that the id was logged, not
    // by which record.
    for (const auto& field : event.fields) has_issue_id |= field.name == "issue_id";
  }
  EXPECT_TRUE(has_issue_id);
}

TEST_F(SessionObservers, CwdChangeIsRememberedAndShown) {
  SessionAdapter observer(app_, services_, conv_id_);
  observer.cwd_changed("/tmp/x", {});
  EXPECT_EQ(state_.sessions.cwd(conv_id_), "/tmp/x");
  EXPECT_EQ(events(), (std::vector<std::string>{"session:cwd {\"conv_id\":\"" + conv_id_ +
                                                R"(","cwd":"/tmp/x"})"}));
}

TEST_F(SessionObservers, ACutOfTheRequestIsShownWithTheWindowInForce) {
  SessionAdapter observer(app_, services_, conv_id_);
  // An unknown window is sent as null, so the key is there in both forms of the event.
  observer.messages_left_out(12, false, std::nullopt, {});
  observer.messages_left_out(30, true, 8192, {});
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "session:context_cut {\"conv_id\":\"" + conv_id_ +
                              R"(","left_out":12,"after_refusal":false,"window":null})",
                          "session:context_cut {\"conv_id\":\"" + conv_id_ +
                              R"(","left_out":30,"after_refusal":true,"window":8192})"}));
}

// What a refusal taught is kept for the run under the provider and model, for the next turn's
// adapter to give back, and for that model only.
TEST_F(SessionObservers, ALearnedWindowOutlivesTheTurnForItsModelOnly) {
  const app::LearnedWindowKey key{"local_llm", "http://127.0.0.1:1/v1", "m"};
  // Writer and reader are separate temporary adapters, so the value can only survive outside them,
  // as it must between turns.
  SessionAdapter(app_, services_, conv_id_, key).window_learned({8192, 1.25, true});
  EXPECT_EQ(SessionAdapter(app_, services_, conv_id_, key).learned_window(),
            (zor_core::agent::LearnedWindow{8192, 1.25, true}));
  // Only the model differs from the key above, which is enough to find nothing.
  EXPECT_EQ(
      SessionAdapter(app_, services_, conv_id_, {"local_llm", "http://127.0.0.1:1/v1", "other"})
          .learned_window(),
      std::nullopt);
}

TEST_F(SessionObservers, RuntimeInstallLinesGoOutAsTheyAre) {
  // Takes the app alone, so the event names no conversation.
  emit_runtime_install(*app_, "npm: added 3 packages");
  EXPECT_EQ(events(),
            (std::vector<std::string>{R"(runtime:install {"line":"npm: added 3 packages"})"}));
}

}  // namespace observers_test
}  // namespace tarn_agent::session
