// The program's background work around the window: the three tasks the set-up hook starts, the
// notification sounds and the help index of start-up, and the end of MCP connections before the
// process ends.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "infra/app_state.h"
#include "infra/mcp/registry.h"
#include "infra/sound/sound.h"
#include "infra/worker_pool.h"
#include "ipc/app_handle.h"
#include "util/sync.h"

namespace tarn_agent::app {

// Connects the configured servers on the registry and ends; failures are the registry's.
void start_configured_mcp_servers(std::shared_ptr<infra::mcp::McpRegistry> registry,
                                  std::vector<infra::settings::McpServerConfig> servers,
                                  infra::runtime_workspace::RuntimeEnv env);

// The set-up hook's tasks on the pool, in order, none kept: start_configured_mcp_servers with
// the global server list and runtime environment copied under the settings lock,
// forward_log_lines with the log-line receiver, then the scheduler loop.
void start_background_tasks(infra::AppState& state, infra::WorkerPool& runtime,
                            std::shared_ptr<ipc::AppHandle> app,
                            zor_core::sync::Receiver<std::string> log_lines);

// Stops every MCP server of the state (the global registry and each project's), waiting at most
// `limit` in all; servers still stopping then are left to the end of the process.
void end_mcp_connections(infra::AppState& state, std::chrono::milliseconds limit);

// The sound thread and the player the application handle plays cues through; each cue's
// setting is read under the settings lock at play time.
std::shared_ptr<infra::sound::SoundPlayer> start_sound_player(infra::AppState& state);

}  // namespace tarn_agent::app
