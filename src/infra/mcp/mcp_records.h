// What an MCP server start produces and the registry keeps: the running connection, its tools,
// each configured server's status, and the rule that names a server's tool for the model.
// Plain values; the status's JSON form belongs to the command replies. Thread-safe (no state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agent::infra::mcp {

// The running MCP client of one server (the client module). Cancelling it ends the server's task.
class McpClient;

inline constexpr size_t kToolNameLimit = 64;
inline constexpr std::string_view kDefaultToolDescription = "MCP tool";

struct McpTool {
  std::string name;         // offered to the model: mcp_tool_route_name, unique within its server
  std::string tool_name;    // as the server knows it, sent back on a call
  std::string description;  // the server's, or kDefaultToolDescription
  nlohmann::json input_schema = nlohmann::json::object();
  friend bool operator==(const McpTool&, const McpTool&) = default;
};

struct McpConnection {
  std::vector<McpTool> tools{};  // in the server's order
  std::optional<std::string> server_name{};
  std::optional<std::string> server_version{};
  // Shared by the registry and every call in flight, so a call outlives a registry that drops
  // the connection meanwhile.
  std::shared_ptr<McpClient> client{};
  bool skip_approval_all = false;
};

enum class McpServerState { kStopped, kConnecting, kReady, kError };

// "stopped", "connecting", "ready", "error".
std::string_view mcp_server_state_text(McpServerState state);

struct McpServerStatus {
  std::string id;
  McpServerState state = McpServerState::kStopped;
  std::optional<std::string> server_name{};     // kReady only
  std::optional<std::string> server_version{};  // kReady only
  uint64_t tool_count = 0;                      // kReady only
  std::optional<std::string> error{};           // kError only

  static McpServerStatus stopped(std::string id);
  static McpServerStatus connecting(std::string id);
  static McpServerStatus ready(std::string id, const McpConnection& connection);
  static McpServerStatus failed(std::string id, std::string error);
  friend bool operator==(const McpServerStatus&, const McpServerStatus&) = default;
};

// "mcp__" + S(server id) + "__" + S(tool name), cut to kToolNameLimit characters, where S
// replaces every character but ASCII letters, digits, "_" and "-" by "_" and then strips
// leading and trailing "_". The result is ASCII.
std::string mcp_tool_route_name(std::string_view server_id, std::string_view tool_name);

}  // namespace tarn_agent::infra::mcp
