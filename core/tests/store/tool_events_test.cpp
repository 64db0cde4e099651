/*
 * Checks how tool events, their traces, error events and round traces are written to the store and
 * read back. Rows go in through the insert functions under a hand-moved clock, so the expected
 * timestamps are exact. They come back through the query functions, or through a sqlite3 shell on
 * the database file. The clock is advanced between inserts to give later times; events made
 * without an advance share one timestamp and must be ordered by id.
 */
#include "store/tool_events.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/manual_clock.h"
#include "support/store_files.h"
#include "support/store_rows.h"
#include "support/temp_dir.h"

namespace zor_core::store {
namespace tool_events_test {

class ToolEventsTest : public testing::Test {
 protected:
  // Events, traces and rounds refer to these rows by foreign key, so they must exist before a test
  // inserts anything. C2 has no message and serves to show that queries keep to one conversation.
  void SetUp() override {
    store_.set_clock(clock_);
    zor_test::add_conversation_row(store_, "C1");
    zor_test::add_conversation_row(store_, "C2");
    zor_test::add_message_row(store_, "M1", "C1", "最初の依頼");
  }

  std::string event(std::string_view name, std::optional<std::string_view> turn = std::nullopt,
                    std::optional<std::string_view> parent = std::nullopt,
                    std::string_view conversation = "C1") {
    // A failed insert is recorded and yields an empty id, so the test goes on to its own checks
    // instead of stopping here.
    auto id = insert_tool_event(store_, conversation, name, turn, parent);
    EXPECT_TRUE(id.has_value()) << id.error().display();
    return id.value_or("");
  }

  std::vector<std::string> ids(const std::vector<ToolHistoryEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
  }

  zor_test::TempDir dir_;
  zor_test::ManualClock clock_{"2025-03-04T05:06:07Z"};
  // Declared last because it opens inside dir_ and is given clock_; members are destroyed in
  // reverse order, so the store goes first.
  Store store_ = zor_test::open_test_store(dir_.path());
};

TEST_F(ToolEventsTest, HistoryJoinsTraceAndTurnTextAndListsUnfinishedCalls) {
  const std::string done = event("read_file", "M1");
  ASSERT_TRUE(
      insert_tool_trace(store_, "C1", done, "{\"path\":\"a\"}", "error: gone", true).has_value());
  clock_.advance(std::chrono::seconds{1});
  // A call that has no trace yet, with the first event as its parent and no turn.
  const std::string open = event("exec", std::nullopt, done);

  auto history = recent_tool_history(store_, "C1", 10);
  ASSERT_TRUE(history.has_value()) << history.error().display();
  ASSERT_EQ(history->size(), 2u);
  // The unfinished call is still listed, with empty arguments and output and no error flag. Its
  // time is one second after the clock's start.
  EXPECT_EQ((*history)[0], (ToolHistoryEntry{open, "exec", "", "", false, "2025-03-04T05:06:08Z",
                                             done, std::nullopt, std::nullopt}));
  EXPECT_EQ((*history)[1],
            (ToolHistoryEntry{done, "read_file", "{\"path\":\"a\"}", "error: gone", true,
                              "2025-03-04T05:06:07Z", std::nullopt, "M1", "最初の依頼"}));

  EXPECT_EQ(tool_trace_by_id(store_, "C1", done).value(),
            (ToolTrace{"read_file", "{\"path\":\"a\"}", "error: gone", true, "2025-03-04T05:06:07Z",
                       std::nullopt}));
  EXPECT_FALSE(tool_trace_by_id(store_, "C1", open).value().has_value());  // no trace yet
  EXPECT_FALSE(tool_trace_by_id(store_, "C2", done).value().has_value());  // other conversation
}

TEST_F(ToolEventsTest, HistoryIsNewestFirstWithTiesByIdDescendingAndLimited) {
  std::vector<std::string> same_time = {event("a"), event("b"), event("c")};
  clock_.advance(std::chrono::milliseconds{1500});
  const std::string newest = event("d");
  event("other", std::nullopt, std::nullopt, "C2");

  // Sorting through reverse iterators leaves the vector in descending order, the order wanted for
  // ids that share a timestamp.
  std::sort(same_time.rbegin(), same_time.rend());
  std::vector<std::string> want = {newest};
  want.insert(want.end(), same_time.begin(), same_time.end());
  EXPECT_EQ(ids(recent_tool_history(store_, "C1", 10).value()), want);
  // The limit applies after the ordering: of four events the newest remains, then the largest of
  // the three tied ids.
  EXPECT_EQ(ids(recent_tool_history(store_, "C1", 2).value()),
            (std::vector<std::string>{want[0], want[1]}));
  EXPECT_TRUE(recent_tool_history(store_, "C1", 0).value().empty());
  zor_test::add_conversation_row(store_, "C3");
  EXPECT_TRUE(recent_tool_history(store_, "C3", 10).value().empty());

  // 2^63 is one above the largest signed 64-bit integer SQLite can bind. It must fail, since
  // wrapped to a negative number it would mean no limit at all.
  auto too_big = recent_tool_history(store_, "C1", uint64_t{1} << 63);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().kind, StoreError::Kind::kSqlite);
}

TEST_F(ToolEventsTest, ChildrenAreThoseOfTheParentOldestFirstWithTiesAscending) {
  const std::string parent = event("spawn_agent");
  const std::string other_parent = event("spawn_agent");
  std::vector<std::string> children = {event("x", std::nullopt, parent),
                                       event("y", std::nullopt, parent)};
  // Same time but another parent, so it must not show up among the children.
  event("z", std::nullopt, other_parent);
  clock_.advance(std::chrono::seconds{1});
  const std::string later = event("w", std::nullopt, parent);

  // x and y share a timestamp and so come in ascending id order; w is a second later and follows
  // them whatever its id.
  std::sort(children.begin(), children.end());
  children.push_back(later);
  EXPECT_EQ(ids(child_tool_events(store_, "C1", parent).value()), children);
  EXPECT_TRUE(child_tool_events(store_, "C2", parent).value().empty());
}

TEST_F(ToolEventsTest, WritersRefuseMissingRowsAndASecondTrace) {
  const std::string id = event("a");
  ASSERT_TRUE(insert_tool_trace(store_, "C1", id, "", "", false).has_value());
  // The trace is stored under its event's id, so an event can have one trace at most.
  auto again = insert_tool_trace(store_, "C1", id, "", "", false);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().display(), "sqlite: UNIQUE constraint failed: tool_traces.id");

  // Fits the writers that return nothing. insert_tool_event returns an id, so its result is
  // checked by hand below.
  const auto foreign_key = [](const StoreResult<void>& r) {
    return !r.has_value() && r.error().display() == "sqlite: FOREIGN KEY constraint failed";
  };
  EXPECT_TRUE(foreign_key(insert_tool_trace(store_, "C1", "no-event", "", "", false)));
  EXPECT_TRUE(foreign_key(insert_error_event(store_, "nope", "boom")));
  EXPECT_TRUE(foreign_key(insert_round_trace(store_, "C1", "no-message", 0, "reasoning", "x")));
  auto event_result = insert_tool_event(store_, "C1", "a", std::nullopt, "no-parent");
  ASSERT_FALSE(event_result.has_value());
  EXPECT_EQ(event_result.error().display(), "sqlite: FOREIGN KEY constraint failed");

  ASSERT_TRUE(insert_error_event(store_, "C1", "接続できません").has_value());
  // The id is made by the store and not known here, so its length stands in for it.
  EXPECT_EQ(zor_test::sqlite3_shell(dir_.path() / "zor.db",
                                    "SELECT conversation_id, message, created_at, length(id) "
                                    "FROM error_events"),
            "C1|接続できません|2025-03-04T05:06:07Z|26");
}

TEST_F(ToolEventsTest, PlanIssueEventsAreExactlyThoseTwoNames) {
  const std::string plan = event("set_plan");
  ASSERT_TRUE(insert_tool_trace(store_, "C1", plan, "{\"goal\":\"g\"}", "ok", false).has_value());
  // Near misses: a prefix match would let in the first, a match that ignores case the second.
  event("set_plans");
  event("SET_ISSUE");
  clock_.advance(std::chrono::seconds{1});
  event("set_issue");
  event("set_plan", std::nullopt, std::nullopt, "C2");

  // Oldest first, unlike the history. set_issue has no trace, so its arguments are empty.
  EXPECT_EQ(plan_issue_events(store_, "C1").value(),
            (std::vector<PlanIssueEvent>{{"set_plan", "{\"goal\":\"g\"}", "2025-03-04T05:06:07Z"},
                                         {"set_issue", "", "2025-03-04T05:06:08Z"}}));
}

TEST_F(ToolEventsTest, RoundTraceKeepsAHundredThousandCharactersAndNotesTheCut) {
  std::string exact;
  for (int i = 0; i < 100000; ++i) exact += "考";  // three bytes each: the cap counts characters
  EXPECT_EQ(cap_round_trace(exact), exact);
  // One character over the cap: the first 100000 stay, the x goes and the notice is added after
  // them.
  EXPECT_EQ(cap_round_trace(exact + "x"),
            exact + "\n…（100000 文字を超えたため保存時に切りました）");
  EXPECT_EQ(cap_round_trace(""), "");

  ASSERT_TRUE(insert_round_trace(store_, "C1", "M1", 3, "reasoning", exact + "xy").has_value());
  ASSERT_TRUE(insert_round_trace(store_, "C1", std::nullopt, 0, "reasoning", "short").has_value());
  // The notice is 28 characters with its line break, so the stored length is 100000 + 28 and the
  // last 30 characters are two kept ones plus the notice. The missing turn prints as an empty
  // column.
  EXPECT_EQ(zor_test::sqlite3_shell(
                dir_.path() / "zor.db",
                "SELECT turn_id, round, kind, length(content), substr(content, -30) FROM "
                "round_traces ORDER BY round DESC"),
            "M1|3|reasoning|100028|考考\n…（100000 文字を超えたため保存時に切りました）\n"
            "|0|reasoning|5|short");
}

}  // namespace tool_events_test
}  // namespace zor_core::store
