/*
 * Checks the plan and the usage counters kept for a conversation: absent at first, replaced as a
 * whole by each upsert, and refused for a conversation that doesn't exist. Damaged values are put
 * in with raw SQL, and the two kinds of state answer differently: an undecodable plan list reads
 * as empty, while a bad counter fails the whole read.
 */
#include <gtest/gtest.h>

#include "store/plan.h"
#include "store/usage.h"
#include "support/store_files.h"
#include "support/store_rows.h"
#include "support/temp_dir.h"

namespace zor_core::store {
namespace plan_usage_test {

class PlanUsageTest : public testing::Test {
 protected:
  // The conversation row must exist first, as both tables refer to it by foreign key.
  void SetUp() override { zor_test::add_conversation_row(store_, "C1"); }

  // Runs without a WHERE in these tests, which is enough since only C1 has a row. The lock ends on
  // return, before the test reads through the store again.
  void set_column(std::string_view sql) {
    auto conn = store_.lock_connection();
    ASSERT_TRUE(conn->execute(sql).has_value());
  }

  zor_test::TempDir dir_;
  Store store_ = zor_test::open_test_store(dir_.path());
};

TEST_F(PlanUsageTest, PlanIsAbsentUntilWrittenThenReadsBackExactly) {
  auto none = plan_state_of(store_, "C1");
  // Two layers: the read itself succeeds, and the optional inside it is empty because there is no
  // plan yet.
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  ASSERT_TRUE(upsert_plan_state(store_, "C1", "goal", {}, {}).has_value());
  EXPECT_EQ(plan_state_of(store_, "C1").value(), (PlanState{"goal", {}, {}}));

  const std::vector<std::string> steps = {"say \"hi\"", "back\\slash", "two\nlines",
                                          "日本語の手順"};
  const std::vector<bool> done = {true, false};  // lengths are the callers' affair
  ASSERT_TRUE(upsert_plan_state(store_, "C1", "目標", steps, done).has_value());
  EXPECT_EQ(plan_state_of(store_, "C1").value(), (PlanState{"目標", steps, done}));
  // Looks at the raw columns, which hold JSON arrays: quotes, backslashes and newlines are
  // escaped, Japanese text is stored as it is, and the bar separates the two columns.
  EXPECT_EQ(
      zor_test::sqlite3_shell(dir_.path() / "zor.db",
                              "SELECT steps, done FROM plan_state WHERE conversation_id='C1'"),
      "[\"say \\\"hi\\\"\",\"back\\\\slash\",\"two\\nlines\",\"日本語の手順\"]|[true,false]");
}

TEST_F(PlanUsageTest, UndecodableListsReadAsEmptyBesideTheOtherFields) {
  ASSERT_TRUE(upsert_plan_state(store_, "C1", "g", {"a"}, {true}).has_value());
  struct Case {
    const char* sql;
    PlanState want;
  };
  // The cases build on each other, as the row is not reset between them. The fourth repairs steps
  // while breaking done, and the fifth relies on those repaired steps. One element of the wrong
  // type empties the whole list: ["a", 1] does not keep "a".
  const Case cases[] = {
      {"UPDATE plan_state SET steps='not json'", {"g", {}, {true}}},
      {"UPDATE plan_state SET steps='{\"a\":1}'", {"g", {}, {true}}},
      {"UPDATE plan_state SET steps='[\"a\", 1]'", {"g", {}, {true}}},
      {"UPDATE plan_state SET steps='[\"a\"]', done='[1, 0]'", {"g", {"a"}, {}}},
      {"UPDATE plan_state SET done='[true] x'", {"g", {"a"}, {}}},
  };
  for (const Case& c : cases) {
    set_column(c.sql);
    EXPECT_EQ(plan_state_of(store_, "C1").value(), c.want) << c.sql;
  }
}

TEST_F(PlanUsageTest, WritesForAMissingConversationFailOnTheForeignKey) {
  auto plan = upsert_plan_state(store_, "nope", "g", {}, {});
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().display(), "sqlite: FOREIGN KEY constraint failed");
  auto usage = upsert_usage_state(store_, "nope", {});
  ASSERT_FALSE(usage.has_value());
  EXPECT_EQ(usage.error().kind, StoreError::Kind::kSqlite);
}

TEST_F(PlanUsageTest, UsageReplacesEveryCounter) {
  EXPECT_FALSE(usage_state_of(store_, "C1").value().has_value());

  ASSERT_TRUE(upsert_usage_state(store_, "C1", {}).has_value());
  EXPECT_EQ(usage_state_of(store_, "C1").value(), UsageState{});

  // 4294967295 is 2^32 - 1, the largest value a 32-bit unsigned counter holds.
  const UsageState full{1, 2, 3, 4, 4294967295u};
  ASSERT_TRUE(upsert_usage_state(store_, "C1", full).has_value());
  EXPECT_EQ(usage_state_of(store_, "C1").value(), full);

  // The missing counters must come back missing: an upsert that kept old values would still show
  // the 2 and the 4 from before.
  const UsageState partial{10, std::nullopt, 30, std::nullopt, std::nullopt};
  ASSERT_TRUE(upsert_usage_state(store_, "C1", partial).has_value());
  EXPECT_EQ(usage_state_of(store_, "C1").value(), partial);
}

TEST_F(PlanUsageTest, StoredCounterOutsideItsRangeFailsTheRead) {
  ASSERT_TRUE(upsert_usage_state(store_, "C1", {}).has_value());
  // One below the range, one above it (2^32), a text and a fraction.
  for (const char* value : {"-1", "4294967296", "'twelve'", "1.5"}) {
    set_column(std::string("UPDATE usage_state SET cached_tokens=") + value);
    auto usage = usage_state_of(store_, "C1");
    ASSERT_FALSE(usage.has_value()) << value;
    EXPECT_EQ(usage.error().kind, StoreError::Kind::kSqlite) << value;
  }
}

}  // namespace plan_usage_test
}  // namespace zor_core::store
