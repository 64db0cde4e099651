// Replacing the global settings as a whole (the settings screen's save, the agent's edit): the
// provider normalised, the MCP list checked, the update markers kept from the stored record,
// the file written and the memory replaced from the same record under the settings lock (the
// only lock held, and only for that), then, with no lock held, the sessions retired, the model in
// use set, and the client rebuilt and the MCP servers restarted only when their fields changed.
// Blocks while MCP servers restart.
#pragma once

#include <string>

#include "app/global_settings.h"
#include "app/mcp_servers.h"
#include "app/model_connection.h"
#include "infra/data_paths.h"
#include "infra/secrets/credential_store.h"
#include "infra/settings/settings.h"
#include "infra/settings/trust_record.h"
#include "util/result.h"

namespace tarn_agent::app {

// What a save of the global settings changes besides the record: the file in the data folder,
// the sessions, the model connection (rebuilt with the stored key) and the MCP servers.
struct SettingsSaveTargets {
  const infra::DataPaths& paths;
  GlobalSettings& settings;
  ModelConnection& model;
  infra::secrets::CredentialStore& credentials;
  RetireSessions retire_sessions;
  McpServers& mcp;
  const infra::runtime_workspace::RuntimeWorkspace& workspace;
  infra::settings::TrustRecord& trust;  // what the user trusted; the save keeps it
};

// The first failing step's text; what earlier steps did stays done (after the write the file
// holds the new record even when the client rebuild fails).
zor_core::Result<void, std::string> save_global_settings(const SettingsSaveTargets& to,
                                                         infra::settings::Settings next);

}  // namespace tarn_agent::app
