// Stand-ins for the records and helpers the MCP start and registry build on, until the settings,
// runtime-workspace and MCP-records modules land; each keeps the name and shape those modules
// give it, so only this file (and its .cpp) goes when they do. What they do not have here:
// secrets (`$NAME` values read only the application's own variables, and `secret_env` injects
// nothing) and the managed-program scan of the workspace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agent::infra::settings {

struct McpServerConfig {
  std::string id;
  std::string name;
  bool enabled = false;
  std::string command;
  std::vector<std::string> args;
  std::string cwd;
  bool skip_approval_all = false;
  std::map<std::string, std::string> env;
  std::vector<std::string> secret_env;
  friend bool operator==(const McpServerConfig&, const McpServerConfig&) = default;
};

}  // namespace tarn_agent::infra::settings

namespace tarn_agent::infra::runtime_workspace {

struct RuntimeEnv {
  std::vector<std::filesystem::path> path_dirs;
  std::map<std::string, std::string> runtime_paths;
  std::map<std::string, std::string> managed;
  std::map<std::string, std::string> extra;
};

// The configured path when not blank, else the workspace's program, else the name itself.
std::string resolve_program(const RuntimeEnv& env, std::string_view name);
// The workspace folders under <data>/runtime; ensure_runtime_workspace creates them.
std::vector<std::filesystem::path> runtime_path_dirs();
void ensure_runtime_workspace();
// path_dirs from the workspace folders and the configured programs' folders.
RuntimeEnv build_runtime_env(const std::map<std::string, std::string>& runtime_paths);

}  // namespace tarn_agent::infra::runtime_workspace

namespace tarn_agent::infra::mcp {

class McpClient;

struct McpTool {
  std::string name;
  std::string tool_name;
  std::string description;
  nlohmann::json input_schema;
};

struct McpConnection {
  std::vector<McpTool> tools;
  std::optional<std::string> server_name;
  std::optional<std::string> server_version;
  std::shared_ptr<McpClient> client;
  bool skip_approval_all = false;
};

enum class McpServerState { kStopped, kConnecting, kReady, kError };
std::string_view mcp_server_state_text(McpServerState state);

struct McpServerStatus {
  std::string id;
  McpServerState state = McpServerState::kStopped;
  std::optional<std::string> server_name;
  std::optional<std::string> server_version;
  uint64_t tool_count = 0;
  std::optional<std::string> error;
  friend bool operator==(const McpServerStatus&, const McpServerStatus&) = default;
};
// The six keys in order, absent values as null.
nlohmann::ordered_json mcp_server_status_json(const McpServerStatus& status);

std::optional<std::string> validate_mcp_config(const settings::McpServerConfig& config);
std::optional<std::string> runtime_first_path(const runtime_workspace::RuntimeEnv& env);
// The child's whole environment as "NAME=value" entries.
std::vector<std::string> mcp_child_env(const settings::McpServerConfig& config,
                                       const runtime_workspace::RuntimeEnv& env,
                                       const std::optional<std::string>& project_id);
std::string mcp_tool_route_name(std::string_view server_id, std::string_view tool_name);

}  // namespace tarn_agent::infra::mcp
