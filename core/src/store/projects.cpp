/*
 * Reads and writes rows of the projects table, each function running its SQL under the store's
 * connection lock. Reads turn rows into Project values through project_from_row, while update and
 * delete use the changed-row count to tell a missing project from success.
 */
#include "store/projects.h"

namespace zor_core::store {
namespace {

StoreError project_not_found(std::string_view id) {
  return StoreError::not_found("project " + std::string(id));
}

}  // namespace

// Columns are read by name, so the SELECT * queries do not depend on column order.
Project project_from_row(Row& row) {
  return Project{row.text("id"), row.text("name"), row.text("root_path"), row.text("created_at"),
                 row.text("updated_at")};
}

StoreResult<Project> insert_project(Store& store, std::string_view name,
                                    std::string_view root_path) {
  Project project{new_id(store), std::string(name), std::string(root_path), now_rfc3339(store), ""};
  // Both times start as the same text, matching the SQL, which binds ?4 twice, so the returned
  // value equals the stored row.
  project.updated_at = project.created_at;
  auto conn = store.lock_connection();
  TRY_VOID(
      conn->execute("INSERT INTO projects(id, name, root_path, created_at, "
                    "updated_at) VALUES (?1, ?2, ?3, ?4, ?4)",
                    project.id, name, root_path, project.created_at));
  return project;
}

StoreResult<Project> project_by_id(Store& store, std::string_view id) {
  auto conn = store.lock_connection();
  TRY(auto project,
      conn->query_optional("SELECT * FROM projects WHERE id = ?1", project_from_row, id));
  if (!project) return project_not_found(id);
  return std::move(*project);
}

StoreResult<std::vector<Project>> all_projects(Store& store) {
  auto conn = store.lock_connection();
  return conn->query_rows("SELECT * FROM projects ORDER BY created_at DESC, rowid DESC",
                          project_from_row);
}

StoreResult<void> update_project_row(Store& store, std::string_view id, std::string_view name,
                                     std::string_view root_path) {
  const std::string now = now_rfc3339(store);
  auto conn = store.lock_connection();
  TRY(int64_t changed,
      conn->execute("UPDATE projects SET name=?2, root_path=?3, updated_at=?4 WHERE id=?1", id,
                    name, root_path, now));
  // SQLite counts matched rows even when the new values equal the old, so zero means that no
  // project has this id.
  if (changed == 0) return project_not_found(id);
  return {};
}

StoreResult<void> delete_project_cascade(Store& store, std::string_view id, bool delete_tasks) {
  auto conn = store.lock_connection();
  if (delete_tasks) {
    // Tasks must go before the project: deleting the project row sets their project_id to NULL,
    // and this condition would then find none of them.
    TRY_VOID(conn->execute("DELETE FROM tasks WHERE project_id=?1", id));
  }
  TRY(int64_t deleted, conn->execute("DELETE FROM projects WHERE id=?1", id));
  if (deleted == 0) return project_not_found(id);
  return {};
}

}  // namespace zor_core::store
