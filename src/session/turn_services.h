// What a session's turns reach besides their own context: the data folder, the store, the
// credential store and the services of the process they read or change (the settings in force,
// the model connection, the MCP servers, the tools' shared resources, the sessions' tables).
// Built once with the application state, whose services it refers to; copied into every session,
// which the state outlives (its destructor joins the session threads first).
#pragma once

#include <memory>

#include "infra/data_paths.h"
#include "infra/runtime_workspace/runtime_workspace.h"
#include "infra/secrets/credential_store.h"
#include "infra/settings/trust_record.h"
#include "store/db.h"

namespace tarn_agent::app {
class GlobalSettings;
class ModelConnection;
class McpServers;
struct ToolResources;
}  // namespace tarn_agent::app

namespace tarn_agent::session {

class Sessions;

struct TurnServices {
  const infra::DataPaths& paths;
  std::shared_ptr<zor_core::store::Store> store;
  std::shared_ptr<infra::secrets::CredentialStore> credentials;
  app::GlobalSettings& settings;
  app::ModelConnection& model;
  app::McpServers& mcp;
  app::ToolResources& tools;
  const infra::runtime_workspace::RuntimeWorkspace& workspace;
  Sessions& sessions;
  infra::settings::TrustRecord& trust;  // the trust records the turn's settings saves change
};

}  // namespace tarn_agent::session
