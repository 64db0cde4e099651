// The application configuration: one JSON document built into the program,
// {"version": ..., "plugins": {"updater": {"endpoints": [...], "pubkey": ...}}}. The version is
// the project's; the endpoints and the key come from the build's cache values (empty in a
// developer build, so it has no update address). Thread-safe: read-mostly behind a lock.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tarn_agent::infra {

// A copy of the document in force.
nlohmann::json app_config();
// Replaces the document for the rest of the run (command-probe --app-config).
void replace_app_config(nlohmann::json config);
// The running version ("0.15.0").
std::string app_version();

}  // namespace tarn_agent::infra
