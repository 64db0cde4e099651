/*
 * Starts long-running work on the worker pool and later stops MCP servers within a time limit.
 * Settings and registry handles are copied out under their locks first, so connecting or stopping
 * servers never happens while one is held. The sound player instead goes back to the live settings
 * for each cue.
 */
#include "app/background.h"

#include <future>
#include <thread>
#include <utility>

#include "infra/log_forward.h"
#include "infra/runtime_workspace/runtime_env.h"
#include "infra/scheduler/scheduler.h"

namespace tarn_agent::app {

void start_configured_mcp_servers(std::shared_ptr<infra::mcp::McpRegistry> registry,
                                  std::vector<infra::settings::McpServerConfig> servers,
                                  infra::runtime_workspace::RuntimeEnv env) {
  infra::mcp::connect_mcp_servers(*registry, servers, env, std::nullopt);
}

void start_background_tasks(infra::AppState& state, infra::WorkerPool& runtime,
                            std::shared_ptr<ipc::AppHandle> app,
                            zor_core::sync::Receiver<std::string> log_lines) {
  // Both values come from one lock hold, so the server list and the environment match. Settings
  // saved later do not reach this task.
  auto [servers, env] = state.settings.with([](const infra::settings::Settings& settings) {
    return std::make_pair(settings.mcp_servers,
                          infra::runtime_workspace::build_runtime_env(settings));
  });
  // The closure is mutable because it moves its captures out, so it can run only once.
  runtime.spawn([registry = state.mcp_registry, servers = std::move(servers),
                 env = std::move(env)](std::stop_token) mutable {
    start_configured_mcp_servers(std::move(registry), std::move(servers), std::move(env));
  });
  // Through the shared pointer the closure can be copied without copying the receiver, and the
  // const lambda can still move the receiver out.
  auto lines = std::make_shared<zor_core::sync::Receiver<std::string>>(std::move(log_lines));
  runtime.spawn([app, lines](std::stop_token stop) {
    infra::logging::forward_log_lines(app, std::move(*lines), stop);
  });
  runtime.spawn([app](std::stop_token stop) {
    infra::scheduler::IntervalTicker ticker(zor_core::time::system_clock());
    infra::scheduler::scheduler_loop(app, zor_core::time::system_clock(), ticker, stop);
  });
}

void end_mcp_connections(infra::AppState& state, std::chrono::milliseconds limit) {
  // The second value is the project id, or nullopt for the global registry. Copied handles keep a
  // registry alive even if its scope is dropped meanwhile.
  std::vector<std::pair<std::shared_ptr<infra::mcp::McpRegistry>, std::optional<std::string>>>
      registries;
  if (state.mcp_registry) registries.emplace_back(state.mcp_registry, std::nullopt);
  state.project_mcp.with([&](auto& scopes) {
    for (auto& [project_id, scope] : scopes) {
      if (scope.registry) registries.emplace_back(scope.registry, project_id);
    }
  });
  if (registries.empty()) return;
  auto stop = std::make_shared<std::stop_source>();
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  // Detached: a server that does not stop in time is left to the end of the process.
  std::thread([registries = std::move(registries), stop, done] {
    for (auto& [registry, project_id] : registries) {
      // An empty server list leaves the registry nothing to run. Registries are stopped one after
      // another, so a slow one uses up the time of those behind it.
      infra::mcp::connect_mcp_servers(*registry, {}, {}, project_id, stop->get_token());
    }
    done->set_value();
  }).detach();
  // With a limit of 2000 ms and three registries needing 900 ms each, the wait ends during the
  // third and requests a stop. The function then returns without joining; the thread owns its
  // captures, so nothing it uses lives on this stack.
  if (finished.wait_for(limit) != std::future_status::ready) stop->request_stop();
}

std::shared_ptr<infra::sound::SoundPlayer> start_sound_player(infra::AppState& state) {
  // The callback holds a reference to the state, so the state must outlive the player.
  auto player = std::make_shared<infra::sound::SoundPlayer>(infra::sound::SoundPlayer{
      infra::sound::spawn_sound_thread(), std::make_shared<infra::sound::SystemSounds>(),
      [&state](bool approval) {
        return state.settings.with([approval](const infra::settings::Settings& settings) {
          return approval ? settings.sound_approval : settings.sound_turn_end;
        });
      }});
  return player;
}

}  // namespace tarn_agent::app
