#include "app/mcp_servers.h"

#include <utility>

#include "infra/mcp/registry.h"
#include "infra/runtime_workspace/runtime_env.h"

namespace tarn_agent::app {

McpServers::McpServers(std::shared_ptr<infra::secrets::CredentialStore> credential_store)
    : global(std::make_shared<infra::mcp::McpRegistry>(credential_store)),
      projects("project_mcp lock"),
      credentials(std::move(credential_store)) {}

McpServers::~McpServers() = default;

void reconnect_mcp_servers(McpServers& mcp, const std::string& project_id) {
  std::optional<ProjectMcpScope> scope = mcp.projects.with([&](auto& scopes) {
    std::optional<ProjectMcpScope> taken;
    auto it = scopes.find(project_id);
    if (it == scopes.end()) return taken;
    taken = std::move(it->second);
    scopes.erase(it);
    return taken;
  });
  if (!scope || !scope->registry) return;
  infra::mcp::connect_mcp_servers(*scope->registry, {}, infra::runtime_workspace::RuntimeEnv{},
                                  std::nullopt);
}

std::shared_ptr<infra::mcp::McpRegistry> mcp_registry_for(
    McpServers& mcp, const infra::runtime_workspace::RuntimeWorkspace& workspace,
    const std::optional<zor_core::store::Project>& project, bool local_mcp_or_runtime,
    const infra::settings::Settings& settings) {
  if (!project || !local_mcp_or_runtime) return mcp.global;
  auto reused = mcp.projects.with([&](auto& scopes) -> std::shared_ptr<infra::mcp::McpRegistry> {
    auto it = scopes.find(project->id);
    if (it == scopes.end() || !it->second.registry) return nullptr;
    if (it->second.servers != settings.mcp_servers) return nullptr;
    if (it->second.runtime_paths != settings.runtime_paths) return nullptr;
    return it->second.registry;
  });
  if (reused) return reused;
  auto registry = std::make_shared<infra::mcp::McpRegistry>(mcp.credentials);
  infra::mcp::connect_mcp_servers(*registry, settings.mcp_servers,
                                  infra::runtime_workspace::build_runtime_env(workspace, settings),
                                  project->id);
  // The replaced scope goes outside the lock: dropping its registry may stop its servers.
  ProjectMcpScope replaced = mcp.projects.with([&](auto& scopes) {
    return std::exchange(scopes[project->id],
                         ProjectMcpScope{settings.mcp_servers, registry, settings.runtime_paths});
  });
  return registry;
}

}  // namespace tarn_agent::app
