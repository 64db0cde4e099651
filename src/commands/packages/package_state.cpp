/*
 * Keeps one PackageState per AppState in a process-wide map keyed by the AppState's address, and
 * reads and changes the members through it. package_state() makes an entry on first use, and the
 * settings, detection and reconnect functions go through it, so none needs a setup call. states_mu
 * guards only the map; each member then has its own mutex. Slow work such as probing runs with
 * none of these locks held.
 */
#include "commands/packages/package_state.h"

#include <utility>

#include "infra/runtime_workspace/runtime_workspace.h"

namespace tarn_agent::commands::packages {

namespace {

std::mutex states_mu;
std::map<const infra::AppState*, std::unique_ptr<PackageState>>& states() {
  // Allocated once and never deleted, so no static destructor takes the map away from a caller
  // still running at exit.
  static auto* all = new std::map<const infra::AppState*, std::unique_ptr<PackageState>>();
  return *all;
}

}  // namespace

void release_package_state(infra::AppState& state) {
  // Declared before the lock so that it is destroyed after it: the state's teardown then runs with
  // states_mu already released.
  std::unique_ptr<PackageState> gone;
  std::lock_guard lock(states_mu);
  auto found = states().find(&state);
  if (found == states().end()) return;
  gone = std::move(found->second);
  states().erase(found);
}

PackageState& package_state(infra::AppState& state) {
  std::lock_guard lock(states_mu);
  std::unique_ptr<PackageState>& slot = states()[&state];
  if (!slot) {
    slot = std::make_unique<PackageState>();
    slot->mcp_registry = std::make_shared<infra::mcp::McpRegistry>(state.credentials);
  }
  // The reference outlives the lock because the state sits on the heap behind its unique_ptr;
  // other entries coming or going do not move it. It ends with release_package_state().
  return *slot;
}

infra::settings::Settings settings_snapshot(infra::AppState& state) {
  PackageState& packages = package_state(state);
  std::lock_guard lock(packages.settings_mu);
  return packages.settings;
}

void replace_settings(infra::AppState& state, infra::settings::Settings settings) {
  PackageState& packages = package_state(state);
  std::lock_guard lock(packages.settings_mu);
  packages.settings = std::move(settings);
}

std::vector<infra::runtimes::DetectedRuntime> detect_runtimes(infra::AppState& state, bool force) {
  PackageState& packages = package_state(state);
  if (!force) {
    std::lock_guard lock(packages.detected_mu);
    if (packages.detected_runtimes) return *packages.detected_runtimes;
  }
  // Neither lock is held while probing, so two callers may probe at once; the later one to finish
  // sets the cache.
  const infra::settings::Settings settings = settings_snapshot(state);
  std::vector<infra::runtimes::DetectedRuntime> rows = infra::runtimes::runtime_sources(
      infra::runtimes::probe_runtimes(), infra::runtime_workspace::managed_executables(),
      settings.runtime_paths);
  std::lock_guard lock(packages.detected_mu);
  packages.detected_runtimes = rows;
  return rows;
}

void reconnect_mcp_servers(infra::AppState& state, const std::string& project_id) {
  PackageState& packages = package_state(state);
  std::shared_ptr<infra::mcp::McpRegistry> registry;
  {
    // Only the removal needs the lock. The local shared_ptr keeps the registry alive for the call
    // below, whose empty server list leaves it nothing to run.
    std::lock_guard lock(packages.project_registries_mu);
    auto found = packages.project_registries.find(project_id);
    if (found == packages.project_registries.end()) return;
    registry = std::move(found->second);
    packages.project_registries.erase(found);
  }
  infra::mcp::connect_mcp_servers(*registry, {}, {}, std::nullopt);
}

}  // namespace tarn_agent::commands::packages
