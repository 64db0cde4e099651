/*
 * Gives a conversation the global registry or its project's own, reusing the latter while the
 * settings it was connected from still match. mcp_registry_for asks matching_registry first, and
 * on a miss connects a new registry and stores it with put_scope; reconnect_mcp_servers takes the
 * scope out, so the next such call connects afresh. The map's methods hand out shared pointers or
 * moved-out scopes, so the slow registry work runs after the lock is released.
 */
#include "app/mcp_servers.h"

#include <utility>

#include "infra/mcp/registry.h"
#include "infra/runtime_workspace/runtime_env.h"

namespace tarn_agent::app {

// Members are initialised in declaration order, so global copies the pointer before credentials
// moves it away; declared the other way round, the registry would get a null store.
McpServers::McpServers(std::shared_ptr<infra::secrets::CredentialStore> credential_store)
    : global(std::make_shared<infra::mcp::McpRegistry>(credential_store)),
      credentials(std::move(credential_store)),
      projects_("project_mcp lock") {}

McpServers::~McpServers() = default;

std::optional<ProjectMcpScope> McpServers::take_scope(const std::string& project_id) {
  return projects_.with([&](auto& scopes) {
    std::optional<ProjectMcpScope> taken;
    auto it = scopes.find(project_id);
    if (it == scopes.end()) return taken;
    // Moved out before the erase, which destroys the map's element; the registry reference then
    // leaves with the caller instead of being dropped under the lock.
    taken = std::move(it->second);
    scopes.erase(it);
    return taken;
  });
}

std::shared_ptr<infra::mcp::McpRegistry> McpServers::matching_registry(
    const std::string& project_id, const infra::settings::Settings& settings) const {
  return projects_.with([&](const auto& scopes) -> std::shared_ptr<infra::mcp::McpRegistry> {
    auto it = scopes.find(project_id);
    if (it == scopes.end() || !it->second.registry) return nullptr;
    if (it->second.servers != settings.mcp_servers) return nullptr;
    if (it->second.runtime_paths != settings.runtime_paths) return nullptr;
    // The returned reference keeps the registry alive if another thread replaces or takes out the
    // scope right after.
    return it->second.registry;
  });
}

ProjectMcpScope McpServers::put_scope(const std::string& project_id, ProjectMcpScope scope) {
  // operator[] inserts an empty scope for a project that has none, so the exchange then returns
  // one with a null registry.
  return projects_.with(
      [&](auto& scopes) { return std::exchange(scopes[project_id], std::move(scope)); });
}

std::vector<std::string> McpServers::scoped_projects() const {
  return projects_.with([](const auto& scopes) {
    std::vector<std::string> ids;
    for (const auto& [id, scope] : scopes) ids.push_back(id);
    return ids;
  });
}

std::vector<std::pair<std::string, std::shared_ptr<infra::mcp::McpRegistry>>>
McpServers::project_registries() const {
  return projects_.with([](const auto& scopes) {
    std::vector<std::pair<std::string, std::shared_ptr<infra::mcp::McpRegistry>>> registries;
    for (const auto& [id, scope] : scopes) {
      if (scope.registry) registries.emplace_back(id, scope.registry);
    }
    return registries;
  });
}

void reconnect_mcp_servers(McpServers& mcp, const std::string& project_id) {
  std::optional<ProjectMcpScope> scope = mcp.take_scope(project_id);
  if (!scope || !scope->registry) return;
  // Others may still share this registry, so dropping the scope alone might not end it; connecting
  // an empty server list stops its servers whoever holds it.
  infra::mcp::connect_mcp_servers(*scope->registry, {}, infra::runtime_workspace::RuntimeEnv{},
                                  std::nullopt);
}

std::shared_ptr<infra::mcp::McpRegistry> mcp_registry_for(
    McpServers& mcp, const infra::runtime_workspace::RuntimeWorkspace& workspace,
    const std::optional<zor_core::store::Project>& project, bool local_mcp_or_runtime,
    const infra::settings::Settings& settings) {
  if (!project || !local_mcp_or_runtime) return mcp.global;
  if (auto reused = mcp.matching_registry(project->id, settings)) return reused;
  auto registry = std::make_shared<infra::mcp::McpRegistry>(mcp.credentials);
  infra::mcp::connect_mcp_servers(*registry, settings.mcp_servers,
                                  infra::runtime_workspace::build_runtime_env(workspace, settings),
                                  project->id);
  // Dropped here, outside the lock.
  ProjectMcpScope replaced = mcp.put_scope(
      project->id, ProjectMcpScope{settings.mcp_servers, registry, settings.runtime_paths});
  return registry;
}

}  // namespace tarn_agent::app
