// The MCP servers of the process: the global registry (the settings' server list) and the scopes
// of the projects whose settings change the server list or the runtime paths. The scope map has a
// lock of its own, held only to look up, insert or take out a scope; a registry is connected and
// stopped outside it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "infra/locked.h"
#include "infra/runtime_workspace/runtime_workspace.h"
#include "infra/secrets/credential_store.h"
#include "infra/settings/settings.h"
#include "store/projects.h"

namespace tarn_agent::infra::mcp {
class McpRegistry;
}

namespace tarn_agent::app {

// A project's own MCP servers: made by a chat start or a task run when the project's settings
// change the server list or the runtime paths, dropped by reconnect_mcp_servers.
struct ProjectMcpScope {
  std::vector<infra::settings::McpServerConfig> servers;
  std::shared_ptr<infra::mcp::McpRegistry> registry;
  std::map<std::string, std::string> runtime_paths;
};

class McpServers {
 public:
  // The registries read the servers' secrets from `credentials`.
  explicit McpServers(std::shared_ptr<infra::secrets::CredentialStore> credentials);
  ~McpServers();
  McpServers(const McpServers&) = delete;
  McpServers& operator=(const McpServers&) = delete;

  const std::shared_ptr<infra::mcp::McpRegistry> global;
  infra::Locked<std::map<std::string, ProjectMcpScope>> projects;  // project id -> scope
  const std::shared_ptr<infra::secrets::CredentialStore> credentials;
};

// Drops the project's MCP scope and stops its servers (waiting for that); no scope: nothing.
void reconnect_mcp_servers(McpServers& mcp, const std::string& project_id);

// The MCP registry a new session of a conversation uses. Without a project, or when its overrides
// touch neither mcp_servers nor runtime_paths: the global registry, nothing connected. Otherwise
// the project's scope when its servers (every field, in order) and runtime paths equal those of
// `settings`; else a new registry connected from `settings` (outside every lock, waiting for the
// servers), which then replaces the project's scope. Never fails: a server that does not start
// is an error status inside the registry.
std::shared_ptr<infra::mcp::McpRegistry> mcp_registry_for(
    McpServers& mcp, const infra::runtime_workspace::RuntimeWorkspace& workspace,
    const std::optional<zor_core::store::Project>& project, bool local_mcp_or_runtime,
    const infra::settings::Settings& settings);

}  // namespace tarn_agent::app
