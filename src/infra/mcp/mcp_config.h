// The checks one MCP server configuration must pass before it is started or saved. Pure.
#pragma once

#include <string>

#include "infra/mcp/server_config.h"
#include "util/result.h"

namespace tarn_agent::infra::mcp {

// The first failing check, in this order, as its text: an empty id (trimmed); an id with other
// than ASCII letters, digits, "_" and "-"; an empty command (trimmed); a NUL in the command, an
// argument or the working folder; a NUL in an env name or value; a secret_env name that holds
// a NUL or is blank.
zor_core::Result<void, std::string> validate_mcp_config(const McpServerConfig& config);

}  // namespace tarn_agent::infra::mcp
