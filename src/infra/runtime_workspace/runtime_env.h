// The runtime environment of child processes, built afresh for each command, job, server start
// or turn: the folders to put in front of PATH, the user's configured runtime programs and the
// runtime workspace's own programs. Every child finds its program with resolve_program and its
// PATH with runtime_first_path (infra/child_env/child_env.h). Pure values; building reads the
// workspace folders and starts nothing. Thread-safe.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "infra/runtime_workspace/runtime_workspace.h"
#include "infra/settings/settings.h"

namespace tarn_agent::infra::runtime_workspace {

struct RuntimeEnv {
  RuntimeWorkspace workspace{};  // the one it was built from: the managers' variables, the cwd
  // No folder twice (compared as lexically normal paths); each keeps its first place.
  std::vector<std::filesystem::path> path_dirs{};
  std::map<std::string, std::string> runtime_paths{};  // runtime name -> configured program
  std::map<std::string, std::string> managed{};        // the workspace's managed_executables()
  std::map<std::string, std::string> extra{};          // empty when built
  friend bool operator==(const RuntimeEnv&, const RuntimeEnv&) = default;
};

// path_dirs: the workspace's path_dirs(), then the folder of each configured program, then the
// folder of each managed program (a bare name has no folder and adds none). Never fails. Scans
// the workspace's folders for the managed programs, so it is never called under a lock.
RuntimeEnv build_runtime_env(const RuntimeWorkspace& workspace,
                             const std::map<std::string, std::string>& runtime_paths);
// The same over the settings' runtime_paths (a record the caller copied).
RuntimeEnv build_runtime_env(const RuntimeWorkspace& workspace, const settings::Settings& settings);

// The program to start for `program`: its runtime_paths entry when not blank (as stored), else
// the managed program of exactly that name, else `program` itself for the usual PATH lookup.
std::string resolve_program(const RuntimeEnv& env, std::string_view program);

}  // namespace tarn_agent::infra::runtime_workspace
