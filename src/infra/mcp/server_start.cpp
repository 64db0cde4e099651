/*
 * Takes a server from configuration to running connection in one straight sequence: validate, find
 * the program, prepare the child, spawn it, shake hands, list the tools. Each step returns its own
 * failure text at once, so nothing is spawned until the configuration, program and working folder
 * have been checked. The tool list is then turned into records that carry both the server's name
 * for a tool and the one offered to the model.
 */
#include "infra/mcp/server_start.h"

#include <cstdlib>
#include <map>
#include <system_error>

#include "infra/child_env/child_env.h"
#include "infra/mcp/mcp_client.h"
#include "infra/mcp/mcp_config.h"
#include "util/process.h"
#include "util/text.h"

namespace tarn_agent::infra::mcp {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string client_failure(std::string_view prefix, const McpClientError& error) {
  return std::string(prefix) + error.message;
}

// The tools in the server's order, each name unique within this server.
zor_core::Result<std::vector<McpTool>, std::string> tools_of(const std::string& server_id,
                                                             std::vector<json> listed) {
  std::vector<McpTool> tools;
  std::map<std::string, int> seen;
  for (json& tool : listed) {
    auto name = tool.is_object() ? tool.find("name") : tool.end();
    if (!tool.is_object() || name == tool.end() || !name->is_string()) {
      // One entry without a string name fails the whole start, not just that tool.
      return std::string(kToolsListFailed) + "a tool has no name";
    }
    McpTool out;
    out.tool_name = name->get<std::string>();
    out.name = mcp_tool_route_name(server_id, out.tool_name);
    int count = ++seen[out.name];
    if (count > 1) {
      std::string suffix = "_" + std::to_string(count);
      // The name is cut to make room for the suffix: 64 characters with "_2" keep the first 62.
      // Cutting by bytes is fine because route names are ASCII.
      out.name = out.name.substr(0, kToolNameLimit - suffix.size()) + suffix;
    }
    auto description = tool.find("description");
    out.description = description != tool.end() && description->is_string()
                          ? description->get<std::string>()
                          : std::string(kDefaultToolDescription);
    auto schema = tool.find("inputSchema");
    // A missing schema, or one that is not an object, becomes {"type": "object"}, which accepts
    // any object as arguments. The schema can be moved out because this entry is not read again.
    out.input_schema =
        schema != tool.end() && schema->is_object() ? std::move(*schema) : json{{"type", "object"}};
    tools.push_back(std::move(out));
  }
  return tools;
}

}  // namespace

zor_core::Result<McpConnection, std::string> start_mcp_server(
    secrets::CredentialStore& store, const McpServerConfig& config,
    const runtime_workspace::RuntimeEnv& env, const std::optional<std::string>& project_id,
    const McpStartOptions& options, std::stop_token stop) {
  if (auto checked = validate_mcp_config(config); !checked.has_value()) return checked.error();

  // Validation has refused blank commands, so the trimmed text is not empty.
  std::string command(zor_core::text::trim(config.command));
  std::string program = runtime_workspace::resolve_program(env, command);
  // getenv returns null when PATH is unset, and the lookup then gets an empty path. This is the
  // application's own PATH, not the one in the child's environment built below.
  const char* app_path = std::getenv("PATH");
  auto found = zor_core::process::find_program(program, app_path ? app_path : "");
  if (!found) {
    return "command '" + command + "' could not be resolved: " + std::string(kCannotFindBinary);
  }

  zor_core::process::ChildSpec spec;
  // Absolute, so that the child's own working folder cannot change which file runs.
  std::error_code ignored;
  spec.program = std::filesystem::absolute(*found, ignored);
  std::optional<std::string_view> project;
  // A view into project_id, which outlives the call that uses it.
  if (project_id) project = *project_id;
  spec.env = child_env::build_mcp_child_env(store, config, env, project);
  spec.args = config.args;
  std::string cwd(zor_core::text::trim(config.cwd));
  if (!cwd.empty()) {
    // A blank setting leaves spec.cwd unset. With the error_code form, a folder that cannot be
    // examined counts as missing instead of throwing.
    if (!std::filesystem::is_directory(cwd, ignored)) {
      return std::string(kNoSuchWorkingDirectory) + cwd;
    }
    spec.cwd = cwd;
  }
  spec.stderr_fd = options.stderr_fd;

  auto child = zor_core::process::Child::start(spec);
  if (!child.has_value()) return std::string(kSpawnFailed) + child.error().message;
  // The client now owns the child, and this is the only reference to it until the connection is
  // filled, so every failure return below destroys the client.
  auto client = std::make_shared<McpClient>(std::move(*child));

  // The handshake must come before any other MCP request. Each step counts its limit from its own
  // start, so with the defaults the two together may take about 30 seconds.
  auto info = client->initialize(Clock::now() + options.initialize_limit, stop);
  if (!info.has_value()) {
    if (info.error().kind == McpClientError::Kind::kTimedOut)
      return std::string(kInitializeTimedOut);
    return client_failure(kInitializeFailed, info.error());
  }
  auto listed = client->list_tools(Clock::now() + options.list_limit, stop);
  if (!listed.has_value()) {
    if (listed.error().kind == McpClientError::Kind::kTimedOut)
      return std::string(kToolsListTimedOut);
    return client_failure(kToolsListFailed, listed.error());
  }
  auto tools = tools_of(config.id, std::move(*listed));
  if (!tools.has_value()) return tools.error();

  McpConnection connection;
  connection.tools = std::move(*tools);
  connection.server_name = info->name;
  connection.server_version = info->version;
  connection.client = std::move(client);
  connection.skip_approval_all = config.skip_approval_all;
  return connection;
}

}  // namespace tarn_agent::infra::mcp
