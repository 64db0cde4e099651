/*
 * Runs the project functions on a store opened in a temporary directory and reads the results
 * back. Projects and conversations go in through the store's own functions, while tasks and their
 * runs are written and counted by plain SQL. The fixture hands the store a test clock before each
 * test body, and the checks on order and timestamps depend on how that clock moves. The last test
 * covers deletion, where conversations and tasks that point at the project must be detached or
 * removed.
 */
#include "store/projects.h"

#include <gtest/gtest.h>

#include "store/conversations.h"
#include "support/store_files.h"
#include "support/temp_dir.h"

namespace zor_core::store {
namespace projects_test {

using zor_test::query_int;

class ProjectsTest : public ::testing::Test {
 protected:
  void SetUp() override { store_.set_clock(clock_); }
  int64_t count(const std::string& sql) { return query_int(store_, sql); }
  // Adds a task and one run for it, so that a delete can be checked in both tables. An empty
  // project is stored as NULL. A failed ASSERT leaves only this helper, not the calling test.
  void add_task(const std::string& id, std::optional<std::string> project) {
    auto conn = store_.lock_connection();
    ASSERT_TRUE(conn->execute(
        "INSERT INTO tasks(id, title, kind, payload, schedule, created_at, updated_at, "
        "project_id) VALUES (?1, 't', 'prompt', 'x', 'once', '1', '1', ?2)",
        id, project));
    ASSERT_TRUE(conn->execute(
        "INSERT INTO task_runs(id, task_id, started_at, status) VALUES (?1, ?2, '1', 'ok')",
        "run-" + id, id));
  }

  zor_test::StoreTestClock clock_;
  // The directory must be declared before the store: members are built in this order, and the
  // store needs its path.
  zor_test::TempDir dir_;
  Store store_ = zor_test::open_test_store(dir_.path());
};

TEST_F(ProjectsTest, NewProjectReadsBackAtTheHeadOfTheList) {
  const Project first = insert_project(store_, "一つ目", "/work/one").value();
  const Project second = insert_project(store_, "二つ目", "/work/two").value();
  EXPECT_EQ(second.created_at, second.updated_at);
  EXPECT_EQ(project_by_id(store_, second.id).value(), second);
  EXPECT_EQ(all_projects(store_).value(), (std::vector<Project>{second, first}));
}

TEST_F(ProjectsTest, ProjectsOfTheSameInstantListTheLaterInsertedFirst) {
  // With no time between inserts, created_at cannot decide the order, so the list must fall back
  // on insertion order, newest first.
  zor_test::StoreTestClock frozen(std::chrono::nanoseconds(0));
  store_.set_clock(frozen);
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(insert_project(store_, "p", "/p").value().id);
  std::vector<std::string> listed;
  const auto projects = all_projects(store_).value();
  for (const auto& p : projects) listed.push_back(p.id);
  EXPECT_EQ(listed, (std::vector<std::string>(ids.rbegin(), ids.rend())));
}

TEST_F(ProjectsTest, UpdateMovesUpdatedAtAndKeepsCreatedAt) {
  const Project p = insert_project(store_, "旧", "/old").value();
  ASSERT_TRUE(update_project_row(store_, p.id, "新", "/new"));
  const Project changed = project_by_id(store_, p.id).value();
  EXPECT_EQ(changed.name, "新");
  EXPECT_EQ(changed.root_path, "/new");
  EXPECT_EQ(changed.created_at, p.created_at);
  // Strictly greater, so the clock has to advance between the insert and the update.
  EXPECT_GT(changed.updated_at, p.updated_at);
}

TEST_F(ProjectsTest, UnknownIdIsNotFound) {
  const std::string missing = "01JNOPROJECT00000000000000";
  // The transform drops the project from the third result, giving it the same type as the two
  // others so that one list can hold them.
  for (auto result : {update_project_row(store_, missing, "n", "/r"),
                      delete_project_cascade(store_, missing, true),
                      project_by_id(store_, missing).transform([](auto) {})}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "not found: project " + missing);
  }
}

TEST_F(ProjectsTest, DeletingKeepsConversationsAndTasksUnlessAsked) {
  for (bool delete_tasks : {false, true}) {
    SCOPED_TRACE(delete_tasks ? "with tasks" : "without tasks");
    const Project p = insert_project(store_, "消す", "/gone").value();
    const Project other = insert_project(store_, "残す", "/kept").value();
    // Both passes share one store; the tag keeps their task ids apart, as in 'wo-own' and 'w-own'.
    const std::string tag = delete_tasks ? "w" : "wo";
    const Conversation c = insert_conversation(store_, std::nullopt, p.id).value();
    add_task(tag + "-own", p.id);
    add_task(tag + "-other", other.id);
    add_task(tag + "-none", std::nullopt);

    ASSERT_TRUE(delete_project_cascade(store_, p.id, delete_tasks));
    EXPECT_TRUE(project_by_id(store_, p.id).error().is_not_found());
    EXPECT_FALSE(conversation_by_id(store_, c.id).value().project_id.has_value());
    const std::string own = "'" + tag + "-own'";
    EXPECT_EQ(count("SELECT count(*) FROM tasks WHERE id = " + own), delete_tasks ? 0 : 1);
    EXPECT_EQ(count("SELECT count(*) FROM task_runs WHERE task_id = " + own), delete_tasks ? 0 : 1);
    // A task that survives must also have lost its project: 1 row when tasks are kept, 0 when they
    // went too.
    EXPECT_EQ(count("SELECT count(*) FROM tasks WHERE id = " + own + " AND project_id IS NULL"),
              delete_tasks ? 0 : 1);
    EXPECT_EQ(
        count("SELECT count(*) FROM tasks WHERE id IN ('" + tag + "-other', '" + tag + "-none')"),
        2);
    EXPECT_EQ(count("SELECT count(*) FROM task_runs WHERE task_id IN ('" + tag + "-other', '" +
                    tag + "-none')"),
              2);
  }
}

}  // namespace projects_test
}  // namespace zor_core::store
