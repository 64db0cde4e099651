/*
 * Checks the tool-usage counters and the per-response round statistics by writing through the
 * record and insert functions and comparing what the two summaries read back. The fixture opens a
 * store in a temporary directory and gives it a clock that the tests move by hand, so timestamps
 * can be compared as exact text. Tool rows are kept per tool and signature and merged per tool on
 * reading, while round rows are kept singly and numbered.
 */
#include "store/stats.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/manual_clock.h"
#include "support/store_files.h"
#include "support/temp_dir.h"

namespace zor_core::store {
namespace stats_test {

class StatsTest : public testing::Test {
 protected:
  void SetUp() override { store_.set_clock(clock_); }

  // The ASSERT ends only this helper, so a failed write is recorded with its error text but the
  // calling test runs on.
  void ok(const StoreResult<void>& r) { ASSERT_TRUE(r.has_value()) << r.error().display(); }

  zor_test::TempDir dir_;
  zor_test::ManualClock clock_{"2025-05-01T00:00:00Z"};
  // Declared after dir_ because its initializer needs the path; members are destroyed in reverse
  // order, so the store goes before its directory.
  Store store_ = zor_test::open_test_store(dir_.path());
};

TEST_F(StatsTest, EmptyTablesGiveZerosAndEmptyLists) {
  EXPECT_TRUE(tool_usage_summary(store_).value().empty());
  const RoundStats s = round_stats_summary(store_).value();
  EXPECT_EQ(s.response_count, 0);
  EXPECT_EQ(s.total_rounds, 0);
  EXPECT_EQ(s.avg_rounds, 0.0);
  EXPECT_EQ(s.max_rounds_used, 0);
  EXPECT_EQ(s.min_rounds_used, 0);
  EXPECT_TRUE(s.recent.empty());
}

TEST_F(StatsTest, ToolSummaryAddsSignaturesAndOrdersByCallsThenLatestUse) {
  ok(record_tool_failure(store_, "exec", "sig-a", "error: b"));  // first failure: no call yet
  EXPECT_EQ(tool_usage_summary(store_).value(),
            (std::vector<ToolStat>{
                {"exec", 0, 1, "error: b", "2025-05-01T00:00:00Z", "2025-05-01T00:00:00Z"}}));

  // Two calls under sig-1 and three under sig-2 merge into one row of 5, whose first use is
  // 00:00:00 and last use 00:00:01.
  for (int i = 0; i < 2; ++i) ok(record_tool_success(store_, "read_file", "sig-1"));
  clock_.advance(std::chrono::seconds{1});
  for (int i = 0; i < 3; ++i) ok(record_tool_success(store_, "read_file", "sig-2"));
  ok(record_tool_success(store_, "exec", "sig-a"));
  ok(record_tool_success(store_, "exec", "sig-b"));
  ok(record_tool_failure(store_, "exec", "sig-b", "error: a"));
  clock_.advance(std::chrono::seconds{1});
  ok(record_tool_success(store_, "grep", "s"));
  ok(record_tool_success(store_, "grep", "s"));

  // exec and grep both have 2 calls: grep was used last.
  EXPECT_EQ(tool_usage_summary(store_).value(),
            (std::vector<ToolStat>{
                {"read_file", 5, 0, std::nullopt, "2025-05-01T00:00:00Z", "2025-05-01T00:00:01Z"},
                {"grep", 2, 0, std::nullopt, "2025-05-01T00:00:02Z", "2025-05-01T00:00:02Z"},
                // last_error is the larger text, not the latest one
                {"exec", 2, 2, "error: b", "2025-05-01T00:00:00Z", "2025-05-01T00:00:01Z"}}));

  ok(clear_tool_usage_stats(store_));
  EXPECT_TRUE(tool_usage_summary(store_).value().empty());
}

// Four threads of 50 calls update the same tool and signature, so a lost update would leave the
// count below 200.
TEST_F(StatsTest, ConcurrentCountsLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(record_tool_success(store_, "exec", "sig").has_value());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(tool_usage_summary(store_).value().at(0).call_count, 200);
}

TEST_F(StatsTest, RoundSummaryCoversAllRowsAndListsTheHundredNewest) {
  // The values 1 to 10 come up 15 times each: 15 * 55 = 825 rounds over 150 rows, an average of
  // 5.5. Row 150 holds 150 % 10 + 1 = 1, and the hundred newest ids run from 150 down to 51.
  for (int i = 1; i <= 150; ++i) ok(insert_round_stat(store_, i % 10 + 1, 20));
  const RoundStats s = round_stats_summary(store_).value();
  EXPECT_EQ(s.response_count, 150);
  EXPECT_EQ(s.total_rounds, 15 * 55);
  EXPECT_DOUBLE_EQ(s.avg_rounds, 5.5);
  EXPECT_EQ(s.max_rounds_used, 10);
  EXPECT_EQ(s.min_rounds_used, 1);
  ASSERT_EQ(s.recent.size(), 100u);
  EXPECT_EQ(s.recent.front(), (RoundStat{150, 1, 20, "2025-05-01T00:00:00Z"}));
  EXPECT_EQ(s.recent.back().id, 51);
}

TEST_F(StatsTest, AverageIsUnroundedAndIdsGrowAcrossAClear) {
  for (int rounds : {1, 2, 2}) ok(insert_round_stat(store_, rounds, 8));
  EXPECT_DOUBLE_EQ(round_stats_summary(store_).value().avg_rounds, 5.0 / 3.0);

  ok(clear_round_stats(store_));
  EXPECT_EQ(round_stats_summary(store_).value().response_count, 0);
  // Ids 1 to 3 were used before the clear, so the new row gets id 4 rather than starting again at
  // 1.
  ok(insert_round_stat(store_, 4, 8));
  const RoundStats s = round_stats_summary(store_).value();
  EXPECT_EQ(s.recent, (std::vector<RoundStat>{{4, 4, 8, "2025-05-01T00:00:00Z"}}));
}

}  // namespace stats_test
}  // namespace zor_core::store
