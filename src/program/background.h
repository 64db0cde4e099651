// The program's long-lived work around the window, owned by one object: the set-up hook's three
// tasks (start the configured MCP servers, forward log lines to the page, the task scheduler),
// the sound thread, and their end. Each runs on a thread of the object's own group; stop_and_join
// ends them all through their stop token and joins them by a deadline. Thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "infra/mcp/registry.h"
#include "infra/sound/sound.h"
#include "infra/thread_group.h"
#include "ipc/app_handle.h"
#include "program/app_state.h"
#include "util/sync.h"

namespace tarn_agent::program {

// Connects the configured servers on the registry and ends; failures are the registry's.
void start_configured_mcp_servers(std::shared_ptr<infra::mcp::McpRegistry> registry,
                                  std::vector<infra::settings::McpServerConfig> servers,
                                  infra::runtime_workspace::RuntimeEnv env,
                                  std::stop_token stop = {});

class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  // Stops and joins what still runs.
  ~BackgroundTasks() = default;
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  // The set-up hook's tasks: first the task runs an earlier process left going are closed
  // (scheduler::end_interrupted_runs), then, each on a thread of its own and in this order,
  // start_configured_mcp_servers with the global server list and runtime environment copied
  // under the settings lock (once the start-up's key read has finished, when a server's
  // environment names a secret), forward_log_lines with the log-line receiver, and the scheduler
  // loop (system clock, a tick every 30 seconds, the first at once).
  void start(program::AppState& state, std::shared_ptr<ipc::AppHandle> app,
             zor_core::sync::Receiver<std::string> log_lines);

  // The sound thread and the player the application handle plays cues through; each cue's
  // setting is read under the settings lock at play time.
  std::shared_ptr<infra::sound::SoundPlayer> start_sound_player(program::AppState& state);

  // load_startup_key on a thread of the group: the window shows meanwhile, and the page's key
  // state answers when the keyring does. Only when something needs the keyring (the provider's
  // key, or a secret an MCP server's environment names); else the read finishes at once unread.
  void read_startup_key(program::AppState& state);

  // Stops every MCP server of the state (the global registry and each project's) on a thread of
  // the group, waiting at most until the deadline; the stop token then ends what still stops.
  void end_mcp_connections(program::AppState& state,
                           std::chrono::steady_clock::time_point deadline);

  // Stops every thread and joins those that end by the deadline; true when all did.
  bool stop_and_join(std::chrono::steady_clock::time_point deadline) {
    return threads_.stop_and_join(deadline);
  }

 private:
  infra::ThreadGroup threads_;
};

}  // namespace tarn_agent::program
