// Projects: named folders in which the user works (table projects). Conversations and tasks may
// point at a project; deleting the project leaves them without one (ON DELETE SET NULL), and its
// tasks go only when asked. Projects are neither indexed for search nor mirrored.
// Each operation takes the store lock once. A missing project is kNotFound "project <id>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "store/error.h"

namespace zor_core::store {

struct Project {
  std::string id;
  std::string name;
  std::string root_path;  // as given; the store does not look at the file system
  std::string created_at;
  std::string updated_at;
  bool operator==(const Project&) const = default;
};

Project project_from_row(Row& row);

StoreResult<Project> insert_project(Store& store, std::string_view name,
                                    std::string_view root_path);
StoreResult<Project> project_by_id(Store& store, std::string_view id);
// Newest first; projects of the same instant with the later-inserted one first.
StoreResult<std::vector<Project>> all_projects(Store& store);
StoreResult<void> update_project_row(Store& store, std::string_view id, std::string_view name,
                                     std::string_view root_path);
// With delete_tasks, the project's tasks (and their runs) go first, and stay deleted even when
// the project row then fails or is not found. No transaction spans the two.
StoreResult<void> delete_project_cascade(Store& store, std::string_view id, bool delete_tasks);

}  // namespace zor_core::store
