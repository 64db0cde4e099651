#include "commands/settings/mcp_status_commands.h"

#include <utility>
#include <vector>

#include "app/app_state.h"
#include "infra/mcp/registry.h"
#include "infra/runtime_workspace/runtime_env.h"
#include "ipc/replies.h"

namespace tarn_agent::commands::settings {
using main::BodyResult;
using main::CommandArgs;
using main::CommandContext;
using main::ReplyJson;

BodyResult get_mcp_statuses(const CommandContext& context, CommandArgs&) {
  app::AppState& state = *context.state;
  const std::vector<infra::mcp::McpServerConfig> servers =
      state.settings.with([](const infra::settings::Settings& s) { return s.mcp_servers; });
  return ReplyJson{ipc::reply_text(infra::mcp::mcp_status_list(servers, *state.mcp_registry))};
}

BodyResult test_mcp_server(const CommandContext& context, CommandArgs& args) {
  app::AppState& state = *context.state;
  const infra::runtime_workspace::RuntimeEnv env =
      state.settings.with([](const infra::settings::Settings& s) {
        return infra::runtime_workspace::build_runtime_env(s);
      });
  const auto config = std::move(args.record<infra::mcp::McpServerConfig>("config"));
  // The start refuses a NUL in the command, an argument or env, which spawning would cut short.
  return ReplyJson{
      ipc::reply_text(infra::mcp::test_mcp_server_once(*state.credentials, config, env))};
}

}  // namespace tarn_agent::commands::settings
