// The MCP servers of the process: the global registry (the settings' server list) and the scopes
// of the projects whose settings change the server list or the runtime paths. The scope map has a
// lock of its own, held only to look up, insert or take out a scope; a registry is connected and
// stopped outside it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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
  const std::shared_ptr<infra::secrets::CredentialStore> credentials;

  // The project's scope, taken out of the map; absent when it has none.
  std::optional<ProjectMcpScope> take_scope(const std::string& project_id);
  // The registry of the project's scope when its servers (every field, in order) and runtime
  // paths equal those of `settings`; else null.
  std::shared_ptr<infra::mcp::McpRegistry> matching_registry(
      const std::string& project_id, const infra::settings::Settings& settings) const;
  // Puts `scope` in as the project's and gives the one it replaced back (empty when none), for
  // the caller to drop outside the lock: dropping a registry may stop its servers.
  ProjectMcpScope put_scope(const std::string& project_id, ProjectMcpScope scope);
  // The ids of the projects that have a scope.
  std::vector<std::string> scoped_projects() const;
  // (project id, registry) of every scope that has a registry.
  std::vector<std::pair<std::string, std::shared_ptr<infra::mcp::McpRegistry>>> project_registries()
      const;

 private:
  // Mutable so that the readers, which take the lock, can be const.
  mutable infra::Locked<std::map<std::string, ProjectMcpScope>> projects_;  // project id -> scope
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
