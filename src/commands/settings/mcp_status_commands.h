// The MCP servers panel's two commands: the live state of every configured server, and one
// trial start of a configuration being edited. Neither writes the settings, the registries or
// their status maps. Thread-safe; run on the worker pool (the trial waits on a child program).
#pragma once

#include "main/command_table.h"

namespace tarn_agent::commands::settings {

// One status per server of the global settings' mcp_servers, in list order: the app-wide
// registry's record, else "stopped". Project registries are not consulted. Never fails.
main::BodyResult get_mcp_statuses(const main::CommandContext& context, main::CommandArgs& args);
// Starts `config` as given (its enabled flag is not consulted) with the saved settings'
// runtime environment and stops it again before replying: "ready" with the server's name,
// version and tool count, or "error" with the start's failure text. A failed start is a reply,
// not a rejection.
main::BodyResult test_mcp_server(const main::CommandContext& context, main::CommandArgs& args);

}  // namespace tarn_agent::commands::settings
