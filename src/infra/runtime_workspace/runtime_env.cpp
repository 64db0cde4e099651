/*
 * Merges the program folders of three sources into one ordered list and picks the program to start
 * for a name. Building copies the workspace, the configured programs and the result of one folder
 * scan into the value, so resolve_program is a pure map lookup that reads no disk. The folders of
 * all three sources pass through add_folder with one shared `seen` list, so the earlier source
 * decides a folder's place.
 */
#include "infra/runtime_workspace/runtime_env.h"

#include <algorithm>

#include "infra/runtime_workspace/runtime_workspace.h"
#include "util/text.h"

namespace tarn_agent::infra::runtime_workspace {
namespace {

namespace fs = std::filesystem;

// "/a/b/", "/a/./b" and "/a/b" are one folder.
fs::path comparable(const fs::path& folder) {
  fs::path normal = folder.lexically_normal();
  // Normalizing keeps a trailing slash as an empty filename: "/a/b/" becomes "/a/b" through its
  // parent, while "/" has no relative part and stays.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

void add_folder(std::vector<fs::path>& folders, std::vector<fs::path>& seen,
                const fs::path& folder) {
  // A bare name such as "node" has an empty parent path, and an empty PATH entry would mean the
  // current folder.
  if (folder.empty()) return;
  fs::path key = comparable(folder);
  if (std::find(seen.begin(), seen.end(), key) != seen.end()) return;
  seen.push_back(std::move(key));
  folders.push_back(folder);
}

}  // namespace

RuntimeEnv build_runtime_env(const RuntimeWorkspace& workspace,
                             const std::map<std::string, std::string>& runtime_paths) {
  RuntimeEnv env;
  env.workspace = workspace;
  env.runtime_paths = runtime_paths;
  env.managed = workspace.managed_executables();
  std::vector<fs::path> seen;
  for (const fs::path& folder : workspace.path_dirs()) add_folder(env.path_dirs, seen, folder);
  for (const auto& [name, program] : env.runtime_paths) {
    if (zor_core::text::is_blank(program)) continue;
    add_folder(env.path_dirs, seen, fs::path(program).parent_path());
  }
  for (const auto& [name, program] : env.managed) {
    add_folder(env.path_dirs, seen, fs::path(program).parent_path());
  }
  return env;
}

RuntimeEnv build_runtime_env(const RuntimeWorkspace& workspace,
                             const settings::Settings& settings) {
  return build_runtime_env(workspace, settings.runtime_paths);
}

std::string resolve_program(const RuntimeEnv& env, std::string_view program) {
  const std::string name(program);
  if (auto it = env.runtime_paths.find(name);
      it != env.runtime_paths.end() && !zor_core::text::is_blank(it->second)) {
    return it->second;
  }
  if (auto it = env.managed.find(name); it != env.managed.end()) return it->second;
  return name;
}

}  // namespace tarn_agent::infra::runtime_workspace
