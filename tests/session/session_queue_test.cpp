/*
 * Checks how a conversation's turns queue up, run in order, get cancelled and carry on across a
 * settings change, with a runner that blocks instead of asking a model. A test submits text
 * through the session map, or straight to a spawned session's sender; the runner then notes the
 * turn as "marker:text" and holds it until a release or a stop. The marker travels in the system
 * instruction, so "old:two" tells which context the turn ran with. Where a test depends on a turn
 * being the running one and not a queued one, it waits for the start first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "session/session.h"
#include "session_fixture.h"
#include "store/conversations.h"
#include "store/messages.h"
#include "support/store_files.h"

namespace tarn_agent::session {
namespace session_queue_test {

// A turn runner that holds every turn until the test releases it, and records what ran.
class HeldTurns {
 public:
  // Releases are counted, not signalled, so one given before its turn starts is not lost. A turn
  // may go on while released_ is above finished_: with one release and two turns, the first passes
  // at 1 > 0 and the second stays held at 1 > 1.
  TurnRunner runner() {
    return [this](const SessionContext& context, const TurnRequest& request, std::stop_token stop) {
      std::unique_lock lock(mu_);
      started_.push_back(context.settings.system_instruction + ":" + request.text);
      changed_.notify_all();
      // Returns on a stop request too, even when nothing was released, so a cancelled turn needs
      // no release to end.
      changed_.wait(lock, stop, [&] { return released_ > finished_; });
      if (stop.stop_requested()) cancelled_.push_back(request.text);
      // A cancelled turn counts here as well and so uses up a release. Tests must add one for it
      // before a later turn can pass.
      ++finished_;
      changed_.notify_all();
    };
  }
  void wait_started(size_t count) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return started_.size() >= count; });
  }
  // The count runs over the whole test, not from the last call, and includes cancelled turns.
  void wait_finished(int count) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return finished_ >= count; });
  }
  void release(int count = 1) {
    std::lock_guard lock(mu_);
    released_ += count;
    changed_.notify_all();
  }
  std::vector<std::string> started() {
    std::lock_guard lock(mu_);
    return started_;
  }
  std::vector<std::string> cancelled() {
    std::lock_guard lock(mu_);
    return cancelled_;
  }

 private:
  std::mutex mu_;
  // The _any variant is needed for the wait that takes a stop token; std::condition_variable has
  // none.
  std::condition_variable_any changed_;
  std::vector<std::string> started_;    // Guarded by mu_.
  std::vector<std::string> cancelled_;  // Guarded by mu_.
  int released_ = 0;                    // Guarded by mu_.
  int finished_ = 0;                    // Guarded by mu_.
};

class SessionQueue : public testing::SessionFixture {
 protected:
  // The marker is stored as the system instruction, which the runner reads back. The model client
  // is null because the held runner never uses it.
  SessionContext context(std::string marker) {
    infra::settings::Settings settings;
    settings.system_instruction = std::move(marker);
    return SessionContext{
        app_, services_, nullptr, conv_id_, settings, nullptr, configured_context_window, nullptr};
  }
  zor_core::Result<void, std::string> start(const std::string& text, const std::string& marker) {
    return start_in(conv_id_, text, marker);
  }
  zor_core::Result<void, std::string> start_in(const std::string& conv_id, const std::string& text,
                                               const std::string& marker) {
    return state_.sessions.map.start_turn(
        conv_id, text,
        [&] {
          SessionContext made = context(marker);
          // context() fills in the fixture's conversation, so the id has to be replaced for a turn
          // in another one.
          made.conv_id = conv_id;
          return made;
        },
        held_.runner());
  }
  int64_t user_rows() {
    return zor_test::query_int(*store_, "SELECT count(*) FROM messages WHERE author='user'");
  }
  // The session counts a turn as over only after the runner returned; wait for that state.
  void wait_sessions(size_t count) {
    while (state_.sessions.map.size() != count) std::this_thread::yield();
  }
  std::vector<std::string> accepted() {
    std::vector<std::string> out;
    for (const auto& e : app_->emitted())
      if (e.event == "session:accepted") out.push_back(e.payload_json);
    return out;
  }

  // Destroyed before the base class's state_ and its session map, while the runner points into it.
  // A test therefore waits for its turns to finish before it returns.
  HeldTurns held_;
};

TEST_F(SessionQueue, QueuedTurnsAreStoredAtOnceAndRunInOrder) {
  ASSERT_TRUE(start("one", "s").has_value());
  held_.wait_started(1);
  ASSERT_TRUE(start("two", "s").has_value());
  ASSERT_TRUE(start("three", "s").has_value());
  EXPECT_EQ(user_rows(), 4);  // the fixture's message and the three
  // Only the running turn has been announced; the two queued ones are stored but get their event
  // when their own run begins.
  EXPECT_EQ(accepted().size(), 1u);
  EXPECT_EQ(state_.sessions.map.busy_conversations(), std::vector<std::string>{conv_id_});
  held_.release(3);
  held_.wait_finished(3);
  EXPECT_EQ(held_.started(), (std::vector<std::string>{"s:one", "s:two", "s:three"}));
  EXPECT_EQ(accepted().size(), 3u);
}

TEST_F(SessionQueue, SixtyFifthWaitingTurnHasNoCapacityAndStoresNothing) {
  ASSERT_TRUE(start("running", "s").has_value());
  // Once the turn runs it no longer takes a waiting place, so all 64 are free for the loop.
  // Without this wait one of the 64 could be refused.
  held_.wait_started(1);
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(start("q" + std::to_string(i), "s").has_value()) << i;
  const int64_t rows = user_rows();
  auto refused = start("one too many", "s");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "no available capacity");
  EXPECT_EQ(user_rows(), rows);
  // One release for the running turn and 64 for the queued ones.
  held_.release(65);
  held_.wait_finished(65);
}

TEST_F(SessionQueue, StoreFailureGivesItsTextAndKeepsTheQueueLength) {
  auto handle = spawn_session(context("s"), held_.runner());
  ASSERT_TRUE(submit_turn(*store_, handle.turn_sender, conv_id_, "running").has_value());
  held_.wait_started(1);
  // The foreign key on the conversation refuses this row. The 64 accepted submissions after it
  // show that the failed one kept no place in the queue.
  auto failed = submit_turn(*store_, handle.turn_sender, "no-such-conversation", "x");
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("FOREIGN KEY"), std::string::npos) << failed.error();
  for (int i = 0; i < 64; ++i)
    ASSERT_TRUE(submit_turn(*store_, handle.turn_sender, conv_id_, "q").has_value()) << i;
  EXPECT_EQ(submit_turn(*store_, handle.turn_sender, conv_id_, "q").error(),
            "no available capacity");
  held_.release(65);
  held_.wait_finished(65);
}

// On a full disk the message is neither stored nor queued, and the text says so.
TEST_F(SessionQueue, FullDatabaseRefusesTheMessageWithTheSaveError) {
  auto handle = spawn_session(context("s"), held_.runner());
  zor_test::fill_database(*store_);
  // The text is 64 KiB so that it needs new database pages; a short message might still fit into a
  // page that has room.
  auto failed = submit_turn(*store_, handle.turn_sender, conv_id_, std::string(64 * 1024, 'q'));
  zor_test::unfill_database(*store_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "メッセージを保存できませんでした: sqlite: database or disk is full");
  EXPECT_EQ(zor_test::query_int(*store_, "SELECT count(*) FROM messages WHERE length(text) > 1000"),
            0);
  ASSERT_TRUE(submit_turn(*store_, handle.turn_sender, conv_id_, "after").has_value());
  held_.release();
  held_.wait_finished(1);
  // Only the later message ran, so the refused one was not left in the queue.
  EXPECT_EQ(held_.started(), (std::vector<std::string>{"s:after"}));
}

TEST_F(SessionQueue, CancelWithoutARunningTurnDoesNotTouchTheNext) {
  EXPECT_FALSE(state_.sessions.map.cancel_turn("unknown"));
  ASSERT_TRUE(start("one", "s").has_value());
  held_.release();
  held_.wait_finished(1);
  // True because the conversation still has a session, though its turn has finished its work. The
  // runner is already past its stop check, so "one" is not noted as cancelled either.
  EXPECT_TRUE(state_.sessions.map.cancel_turn(conv_id_));
  ASSERT_TRUE(start("two", "s").has_value());
  held_.release();
  held_.wait_finished(2);
  EXPECT_TRUE(held_.cancelled().empty());
}

TEST_F(SessionQueue, CancelStopsOnlyTheRunningTurn) {
  ASSERT_TRUE(start("one", "s").has_value());
  held_.wait_started(1);
  ASSERT_TRUE(start("two", "s").has_value());
  ASSERT_TRUE(start("three", "s").has_value());
  // Cancelling before the release makes sure "one" sees the stop when it wakes, even if the
  // release has arrived by then.
  EXPECT_TRUE(state_.sessions.map.cancel_turn(conv_id_));
  held_.release(3);
  held_.wait_finished(3);
  EXPECT_EQ(held_.started(), (std::vector<std::string>{"s:one", "s:two", "s:three"}));
  EXPECT_EQ(held_.cancelled(), std::vector<std::string>{"one"});
}

TEST_F(SessionQueue, EndingAConversationCancelsItsTurnAndDropsTheQueued) {
  ASSERT_TRUE(start("one", "old").has_value());
  held_.wait_started(1);
  ASSERT_TRUE(start("two", "old").has_value());
  ASSERT_TRUE(start("three", "old").has_value());
  state_.sessions.map.end_conversation(conv_id_);
  // Nothing has been released yet, so the turn can only have ended through the stop request.
  held_.wait_finished(1);
  wait_sessions(0);
  EXPECT_EQ(held_.started(), std::vector<std::string>{"old:one"});
  EXPECT_EQ(held_.cancelled(), std::vector<std::string>{"one"});
  EXPECT_EQ(accepted().size(), 1u);
  // The next message starts a new session.
  ASSERT_TRUE(start("four", "new").has_value());
  // The cancelled turn left finished_ at 1 with no release given. "four" needs 2 > 1; a single
  // release would leave it held at 1 > 1.
  held_.release(2);
  held_.wait_finished(2);
  EXPECT_EQ(held_.started().back(), "new:four");
}

TEST_F(SessionQueue, AnEndedSessionTakesNoMessageWhileItsTurnWindsDown) {
  std::promise<void> wound_down;
  std::shared_future<void> done = wound_down.get_future().share();
  std::atomic<bool> running = false;
  // Ignores its stop token, which keeps the ended session winding down until the promise is set.
  TurnRunner deaf = [&](const SessionContext&, const TurnRequest&, std::stop_token) {
    running = true;
    done.wait();
  };
  ASSERT_TRUE(state_.sessions.map
                  .start_turn(
                      conv_id_, "one", [&] { return context("s"); }, deaf)
                  .has_value());
  while (!running) std::this_thread::yield();
  state_.sessions.map.end_conversation(conv_id_);
  const int64_t rows = user_rows();
  auto refused = state_.sessions.map.start_turn(
      conv_id_, "late", [&] { return context("s"); }, deaf);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "channel closed");
  EXPECT_EQ(user_rows(), rows);
  wound_down.set_value();
  // The runner refers to locals of this test, so they must not go away before the session has.
  wait_sessions(0);
}

TEST_F(SessionQueue, EmptyingRetiresABusySessionWhichStaysCancellable) {
  ASSERT_TRUE(start("stalled", "old").has_value());
  held_.wait_started(1);
  // The running turn is not stopped by this: its conversation still counts as busy and the cancel
  // below still reaches it.
  state_.sessions.map.empty_session_map();
  EXPECT_EQ(state_.sessions.map.busy_conversations(), std::vector<std::string>{conv_id_});
  EXPECT_TRUE(state_.sessions.map.cancel_turn(conv_id_));
  held_.wait_finished(1);
  EXPECT_EQ(held_.cancelled(), std::vector<std::string>{"stalled"});
  // Idle with nothing queued, the retired session leaves; the next message starts anew.
  wait_sessions(0);
  ASSERT_TRUE(start("next", "new").has_value());
  held_.wait_started(2);
  EXPECT_EQ(held_.started().back(), "new:next");
  held_.release(2);
  held_.wait_finished(2);
}

// A message sent after a settings change while a turn runs gets the new settings; the turns
// queued before it keep the old ones, and run first.
TEST_F(SessionQueue, AfterAChangeTheNextMessageRunsWithTheNewContextOnceTheOldTurnsEnd) {
  ASSERT_TRUE(start("one", "old").has_value());
  held_.wait_started(1);
  ASSERT_TRUE(start("two", "old").has_value());
  state_.sessions.map.empty_session_map();
  // Goes to a new session made with the new context, which has to wait until both old turns are
  // over.
  ASSERT_TRUE(start("three", "new").has_value());
  EXPECT_EQ(state_.sessions.map.busy_conversations(), std::vector<std::string>{conv_id_});
  // Ends "one" only: "two" then finds 1 > 1 and stays held, ready to be cancelled.
  held_.release();
  held_.wait_started(2);
  EXPECT_EQ(held_.started(), (std::vector<std::string>{"old:one", "old:two"}));
  // The old session's turn is the one a cancel reaches.
  EXPECT_TRUE(state_.sessions.map.cancel_turn(conv_id_));
  held_.wait_finished(2);
  EXPECT_EQ(held_.cancelled(), std::vector<std::string>{"two"});
  held_.wait_started(3);
  EXPECT_EQ(held_.started().back(), "new:three");
  // "one" and the cancelled "two" make finished_ 2 against one release, so "three" needs the total
  // to reach 3.
  held_.release(2);
  held_.wait_finished(3);
  EXPECT_EQ(accepted().size(), 3u);
  // The new session is an ordinary one: its next message runs in it.
  ASSERT_TRUE(start("four", "newer").has_value());
  held_.release();
  held_.wait_finished(4);
  // The marker is "new" and not "newer": a session that is already there keeps the context it was
  // made with.
  EXPECT_EQ(held_.started().back(), "new:four");
}

TEST_F(SessionQueue, RetiringSomeConversationsLeavesTheOthersSessions) {
  auto other = zor_core::store::insert_conversation(*store_, std::nullopt, std::nullopt);
  ASSERT_TRUE(other);
  ASSERT_TRUE(start("one", "old").has_value());
  ASSERT_TRUE(start_in(other->id, "a", "old").has_value());
  held_.release(2);
  held_.wait_finished(2);
  state_.sessions.map.retire_conversations({conv_id_});
  wait_sessions(1);
  ASSERT_TRUE(start_in(other->id, "b", "new").has_value());
  ASSERT_TRUE(start("two", "new").has_value());
  held_.release(2);
  held_.wait_finished(4);
  std::vector<std::string> started = held_.started();
  // Two sessions run side by side, so the order in which "b" and "two" start is not fixed. The
  // first two entries are the earlier turns and stay out of the comparison.
  std::sort(started.begin() + 2, started.end());
  EXPECT_EQ(std::vector<std::string>(started.begin() + 2, started.end()),
            (std::vector<std::string>{"new:two", "old:b"}));
}

TEST_F(SessionQueue, EmptyingRemovesIdleSessions) {
  ASSERT_TRUE(start("one", "old").has_value());
  held_.release();
  held_.wait_finished(1);
  state_.sessions.map.empty_session_map();
  // An idle session leaves the map without any cancel or release. Waiting for that makes sure
  // "two" gets a session with the new context.
  wait_sessions(0);
  ASSERT_TRUE(start("two", "new").has_value());
  held_.release();
  held_.wait_finished(2);
  EXPECT_EQ(held_.started(), (std::vector<std::string>{"old:one", "new:two"}));
}

TEST_F(SessionQueue, ThrowingTurnIsReportedAndTheNextRuns) {
  std::atomic<int> runs = 0;
  TurnRunner runner = [&](const SessionContext&, const TurnRequest& request, std::stop_token) {
    // Counts starts, not ends, so the wait below also needs the busy flag to drop before the
    // second turn is known to be over.
    ++runs;
    // The exception leaves the runner; the session has to turn it into a chat:error event and
    // still take "fine" from the queue.
    if (request.text == "boom") throw std::runtime_error("bad");
    held_.release();
  };
  auto handle = spawn_session(context("s"), runner);
  ASSERT_TRUE(submit_turn(*store_, handle.turn_sender, conv_id_, "boom").has_value());
  ASSERT_TRUE(submit_turn(*store_, handle.turn_sender, conv_id_, "fine").has_value());
  while (runs.load() < 2 || handle.busy->load()) std::this_thread::yield();
  bool error_seen = false;
  for (const auto& e : app_->emitted()) error_seen |= e.event == "chat:error";
  EXPECT_TRUE(error_seen);
}

}  // namespace session_queue_test
}  // namespace tarn_agent::session
