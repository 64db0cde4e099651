/*
 * Answers the MCP panel from two sources: the status list pairs the saved server list with the
 * global registry, while the trial start works on the configuration in the arguments. Both copy
 * what they need out of the settings first and do the rest on the copies.
 */
#include "commands/settings/mcp_status_commands.h"

#include <utility>
#include <vector>

#include "infra/mcp/registry.h"
#include "infra/runtime_workspace/runtime_env.h"
#include "ipc/replies.h"
#include "program/app_state.h"

namespace tarn_agent::commands::settings {

// TestMcpServerArgs::fields() refers to this object when it builds its table on first call, so
// that call must not come before this file's statics are initialised.
const ipc::RecordReader<infra::settings::McpServerConfig> kMcpServerConfigRecord{
    "McpServerConfig",
    [](const nlohmann::json& value) { return infra::settings::read_mcp_server_config(value); }};

Reply<std::vector<infra::mcp::McpServerStatus>> get_mcp_statuses(app::GlobalSettings& settings,
                                                                 app::McpServers& mcp) {
  const std::vector<infra::settings::McpServerConfig> servers =
      settings.read([](const infra::settings::Settings& s) { return s.mcp_servers; });
  return infra::mcp::mcp_status_list(servers, *mcp.global);
}

Reply<infra::mcp::McpServerStatus> test_mcp_server(app::GlobalSettings& settings,
                                                   const app::Runtimes& runtimes,
                                                   infra::secrets::CredentialStore& credentials,
                                                   const TestMcpServerArgs& args) {
  // Only the runtime paths come from the saved settings; the server itself need not be saved to be
  // tried.
  const auto runtime_paths =
      settings.read([](const infra::settings::Settings& s) { return s.runtime_paths; });
  // Built outside the settings lock: it scans the workspace's folders.
  const infra::runtime_workspace::RuntimeEnv env =
      infra::runtime_workspace::build_runtime_env(runtimes.workspace, runtime_paths);
  const infra::settings::McpServerConfig& config = args.config;
  // The start refuses a NUL in the command, an argument or env, which spawning would cut short.
  return infra::mcp::test_mcp_server_once(credentials, config, env);
}

}  // namespace tarn_agent::commands::settings
