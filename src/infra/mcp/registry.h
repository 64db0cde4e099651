// The live MCP servers of one scope (the whole application, or one project): their connections
// and the status of every configured server, in two maps keyed by server id, each behind its own
// reader-writer lock. No lock is held while a server starts, while a client is cancelled or
// while a tool call runs, and never both at once.
//
// connect_mcp_servers brings the registry in line with a server list: it stops what the
// registry holds, then starts the enabled servers one after another and records each outcome.
// Runs on one registry take turns (a mutex held for the whole run), so a run never sees or
// undoes half of another; readers and tool calls never take that mutex.
//
// The registry is the agent's McpRouter: route_tool_call finds the server's client under the
// read lock, releases it, and calls the tool (tool_routing.h). Shared between its holder and the
// turns that use it (std::shared_ptr); every member function is thread-safe. The credential
// store (shared: the registry may outlive the caller that built it) gives the servers' secrets.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agent/host_traits.h"
#include "infra/mcp/mcp_records.h"
#include "infra/mcp/server_config.h"
#include "infra/mcp/server_start.h"
#include "infra/runtime_workspace/runtime_env.h"
#include "infra/secrets/credential_store.h"
#include "tools/tool_records.h"
#include "util/mutex.h"

namespace tarn_agent::infra::mcp {

inline constexpr std::string_view kConnectionFailed = "MCP server connection failed";

// The fixed limits of the registry's starts and calls; tests shorten them.
struct McpLimits {
  McpStartOptions start{};
  std::chrono::milliseconds call_limit = std::chrono::seconds(120);
};

class McpRegistry : public zor_core::agent::McpRouter {
 public:
  explicit McpRegistry(std::shared_ptr<secrets::CredentialStore> store, McpLimits limits = {})
      : store_(std::move(store)), limits_(limits) {}
  ~McpRegistry() override;

  // The Part's call_mcp_tool: every outcome is a result, never an exception.
  zor_core::agent::ToolCallResult route_tool_call(std::string_view route,
                                                  std::string_view arguments,
                                                  std::stop_token stop) override;

  // A copy of the recorded statuses, under the statuses' read lock.
  std::map<std::string, McpServerStatus> statuses() const;

 private:
  friend void connect_mcp_servers(McpRegistry& registry,
                                  const std::vector<McpServerConfig>& servers,
                                  const runtime_workspace::RuntimeEnv& env,
                                  const std::optional<std::string>& project_id,
                                  std::stop_token stop);
  friend std::vector<zor_core::tools::McpToolEntry> mcp_tool_entries(const McpRegistry& registry);
  friend std::vector<McpServerStatus> mcp_status_list(const std::vector<McpServerConfig>& servers,
                                                      const McpRegistry& registry);

  void record(McpServerStatus status);

  const std::shared_ptr<secrets::CredentialStore> store_;
  const McpLimits limits_;
  zor_core::Mutex connect_mu_;  // held for a whole connect-all run
  mutable zor_core::SharedMutex connections_mu_;
  std::map<std::string, McpConnection> connections_ GUARDED_BY(connections_mu_);
  mutable zor_core::SharedMutex statuses_mu_;
  std::map<std::string, McpServerStatus> statuses_ GUARDED_BY(statuses_mu_);
};

// Stops every connection of the registry (cancelling each client and waiting for its reader to
// end), resets the statuses to one "stopped" per listed server, then starts each enabled server
// in list order, recording "connecting" and then "ready" or "error". A failed start is logged at
// WARN ("MCP server connection failed", server_id, error); the others still start. A server
// whose id an earlier one of the list has is not started (logged the same way, with "MCP server
// ID '{id}' is duplicated"). A ready server that later ends on its own (it exited, closed its
// output) becomes "error" with the client's reason. Never fails.
void connect_mcp_servers(McpRegistry& registry, const std::vector<McpServerConfig>& servers,
                         const runtime_workspace::RuntimeEnv& env,
                         const std::optional<std::string>& project_id, std::stop_token stop = {});

// One status per listed server id, in list order (a repeated id is listed once): the recorded
// one, else "stopped". Statuses of ids that are not listed are left out.
std::vector<McpServerStatus> mcp_status_list(
    const std::vector<McpServerConfig>& servers,
    const std::map<std::string, McpServerStatus>& statuses);
std::vector<McpServerStatus> mcp_status_list(const std::vector<McpServerConfig>& servers,
                                             const McpRegistry& registry);

// The tools of every running server, sorted by route (server id, NUL, tool name) bytewise, each
// named by unique_tool_name with one set per call, so the names a turn offers are unique.
std::vector<zor_core::tools::McpToolEntry> mcp_tool_entries(const McpRegistry& registry);

// The name cut to 64 characters, made unique within `used` by "_2", "_3", ... (the base cut so
// the result stays within 64 characters); the result is added to `used`.
std::string unique_tool_name(std::string_view name, std::set<std::string>& used);

// The settings page's connection test: one start outside any registry, stopped again at once.
// "ready" with the server's name, version and tool count, or "error" with the failure text.
McpServerStatus test_mcp_server_once(secrets::CredentialStore& store, const McpServerConfig& config,
                                     const runtime_workspace::RuntimeEnv& env,
                                     const McpStartOptions& options = {},
                                     std::stop_token stop = {});

}  // namespace tarn_agent::infra::mcp
