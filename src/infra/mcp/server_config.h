// The MCP server record the checks and the start read: the settings record's entry.
#pragma once

#include "infra/settings/settings.h"

namespace tarn_agent::infra::mcp {

using McpServerConfig = settings::McpServerConfig;

}  // namespace tarn_agent::infra::mcp
