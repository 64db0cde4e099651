// The application state that the package commands use, as far as AppState does not hold it
// yet: the settings with their lock, the package-job lock, the global MCP registry, the project
// registries and the runtime-detection cache. One per AppState, made on first use and kept for
// the state's life. When AppState carries these members itself, this file goes.
//
// package_job_lock is a try-lock: a job that cannot take it at once is refused, never queued.
// Every other member is guarded by its own mutex, held only to copy or replace a value.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "infra/app_state.h"
#include "infra/mcp/registry.h"
#include "infra/runtimes/runtime_detection.h"
#include "infra/settings/settings.h"

namespace tarn_agent::commands::packages {

struct PackageState {
  std::mutex package_job_lock;

  std::mutex settings_mu;
  infra::settings::Settings settings;  // Guarded by settings_mu.

  std::shared_ptr<infra::mcp::McpRegistry> mcp_registry;  // set once when made

  std::mutex project_registries_mu;
  // Guarded by project_registries_mu.
  std::map<std::string, std::shared_ptr<infra::mcp::McpRegistry>> project_registries;

  std::mutex detected_mu;
  std::optional<std::vector<infra::runtimes::DetectedRuntime>> detected_runtimes;  // Guarded.
};

// The package state of this AppState (made with default settings and an empty registry on
// first use).
PackageState& package_state(infra::AppState& state);

// Drops the package state of this AppState (when the state goes).
void release_package_state(infra::AppState& state);

// A copy of the settings, taken under their lock.
infra::settings::Settings settings_snapshot(infra::AppState& state);
void replace_settings(infra::AppState& state, infra::settings::Settings settings);

// The runtime rows; with `force`, probed again and the cache replaced. Never fails.
std::vector<infra::runtimes::DetectedRuntime> detect_runtimes(infra::AppState& state, bool force);

// Takes the project's registry out of the map and stops its servers; nothing when it has none.
void reconnect_mcp_servers(infra::AppState& state, const std::string& project_id);

}  // namespace tarn_agent::commands::packages
