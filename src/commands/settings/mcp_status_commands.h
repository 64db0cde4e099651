// The MCP servers panel's two commands: the live state of every configured server, and one
// trial start of a configuration being edited. Neither writes the settings, the registries or
// their status maps. Thread-safe; run on the worker pool (the trial waits on a child program).
#pragma once

#include "commands/command.h"
#include "infra/settings/settings_codec.h"

namespace tarn_agent::commands::settings {

// The record argument of test_mcp_server, read by the settings codec's server reader.
extern const ipc::RecordReader<infra::settings::McpServerConfig> kMcpServerConfigRecord;

struct TestMcpServerArgs {
  infra::settings::McpServerConfig config;
  static const ArgFields<TestMcpServerArgs>& fields() {
    static const ArgFields<TestMcpServerArgs> table{
        arg::record("config", kMcpServerConfigRecord, &TestMcpServerArgs::config)};
    return table;
  }
};

// One status per server of the global settings' mcp_servers, in list order: the app-wide
// registry's record, else "stopped". Project registries are not consulted. Never fails.
Reply<std::vector<infra::mcp::McpServerStatus>> get_mcp_statuses(app::GlobalSettings& settings,
                                                                 app::McpServers& mcp);
// Starts `config` as given (its enabled flag is not consulted) with the saved settings'
// runtime environment and stops it again before replying: "ready" with the server's name,
// version and tool count, or "error" with the start's failure text. A failed start is a reply,
// not a rejection.
Reply<infra::mcp::McpServerStatus> test_mcp_server(app::GlobalSettings& settings,
                                                   const app::Runtimes& runtimes,
                                                   infra::secrets::CredentialStore& credentials,
                                                   const TestMcpServerArgs& args);

}  // namespace tarn_agent::commands::settings
