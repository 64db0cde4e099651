// Starting one MCP server: check its configuration, find its program, spawn it with its own
// environment (stdin and stdout piped, stderr the application's own), run the initialize
// handshake and fetch its whole tool list. The result is a running McpConnection or one failure
// text; nothing is recorded or logged here besides the child environment's own events. A failure
// after the spawn ends the child's whole process group. Secrets named by the configuration are
// read from `store`. Thread-safe: starts are independent.
#pragma once

#include <unistd.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "infra/mcp/mcp_records.h"
#include "infra/mcp/server_config.h"
#include "infra/runtime_workspace/runtime_env.h"
#include "infra/secrets/credential_store.h"
#include "util/result.h"

namespace tarn_agent::infra::mcp {

inline constexpr std::string_view kInitializeTimedOut = "MCP initialize timed out";
inline constexpr std::string_view kInitializeFailed = "MCP initialize failed: ";
inline constexpr std::string_view kToolsListTimedOut = "MCP tools/list timed out";
inline constexpr std::string_view kToolsListFailed = "MCP tools/list failed: ";
inline constexpr std::string_view kSpawnFailed = "failed to start MCP server: ";
inline constexpr std::string_view kNoSuchWorkingDirectory = "working directory does not exist: ";
inline constexpr std::string_view kCannotFindBinary = "cannot find binary path";

// The fixed limits of a start; tests shorten them and send the server's stderr to a file.
struct McpStartOptions {
  std::chrono::milliseconds initialize_limit = std::chrono::seconds(15);
  std::chrono::milliseconds list_limit = std::chrono::seconds(15);
  int stderr_fd = STDERR_FILENO;
};

zor_core::Result<McpConnection, std::string> start_mcp_server(
    secrets::CredentialStore& store, const McpServerConfig& config,
    const runtime_workspace::RuntimeEnv& env, const std::optional<std::string>& project_id,
    const McpStartOptions& options = {}, std::stop_token stop = {});

}  // namespace tarn_agent::infra::mcp
