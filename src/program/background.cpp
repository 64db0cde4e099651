/*
 * Starts and ends the jobs that run beside the window, all on one thread group. A job takes what
 * it needs either into its closure or by reference into the application state, so the state has to
 * outlive the group's threads. The key read and the server start meet in model.startup_key:
 * read_startup_key sees that it is finished even when no read runs, and the server job waits on it
 * before it connects servers that name secrets. end_mcp_connections needs a thread of the same
 * group, so it belongs before stop_and_join.
 */
#include "program/background.h"

#include <algorithm>
#include <future>
#include <utility>

#include "app/log_forward.h"
#include "app/model_connection.h"
#include "infra/runtime_workspace/runtime_env.h"
#include "program/scheduler/scheduler.h"
#include "program/scheduler/ticker.h"

namespace tarn_agent::program {

void start_configured_mcp_servers(std::shared_ptr<infra::mcp::McpRegistry> registry,
                                  std::vector<infra::settings::McpServerConfig> servers,
                                  infra::runtime_workspace::RuntimeEnv env, std::stop_token stop) {
  // No project id marks the servers as the global ones; end_mcp_connections passes the same empty
  // id for this registry.
  infra::mcp::connect_mcp_servers(*registry, servers, env, std::nullopt, std::move(stop));
}

namespace {

// A server whose environment names a secret: its `secret_env`, or a `$NAME` value.
bool reads_secrets(const std::vector<infra::settings::McpServerConfig>& servers) {
  // Only a leading dollar sign counts: the value "$TOKEN" makes this true, "x$TOKEN" or an empty
  // value does not. An empty server list reads no secrets.
  return std::any_of(servers.begin(), servers.end(), [](const auto& server) {
    return !server.secret_env.empty() ||
           std::any_of(server.env.begin(), server.env.end(),
                       [](const auto& entry) { return entry.second.starts_with('$'); });
  });
}

}  // namespace

void BackgroundTasks::start(program::AppState& state, std::shared_ptr<ipc::AppHandle> app,
                            zor_core::sync::Receiver<std::string> log_lines) {
  // Has to come before the scheduler thread exists, or a run that thread has just opened could be
  // closed as a leftover.
  program::scheduler::end_interrupted_runs(*state.store);
  auto [servers, runtime_paths] =
      state.settings.read([](const infra::settings::Settings& settings) {
        // make_pair copies both values, so nothing refers into the settings once the lock is
        // released.
        return std::make_pair(settings.mcp_servers, settings.runtime_paths);
      });
  // Built outside the settings lock: it scans the workspace's folders.
  auto env = infra::runtime_workspace::build_runtime_env(state.runtimes.workspace, runtime_paths);
  // The closure is mutable so that its captured copies can be moved on into the call. startup_key
  // stays a reference, since the wait must see the state's own object.
  threads_.spawn([registry = state.mcp.global, servers = std::move(servers), env = std::move(env),
                  &startup_key = state.model.startup_key](std::stop_token stop) mutable {
    // Reads never prompt: secrets wait for the start-up's unlock of a locked keyring.
    if (reads_secrets(servers)) startup_key.wait(stop);
    start_configured_mcp_servers(std::move(registry), std::move(servers), std::move(env), stop);
  });
  // The shared pointer keeps the closure copyable whatever the receiver allows. The thread moves
  // the receiver out, so the closure is good for one run.
  auto lines = std::make_shared<zor_core::sync::Receiver<std::string>>(std::move(log_lines));
  threads_.spawn(
      [app, lines](std::stop_token stop) { app::forward_log_lines(app, std::move(*lines), stop); });
  threads_.spawn([app, &services = state.turn_services](std::stop_token stop) {
    program::scheduler::IntervalTicker ticker(zor_core::time::system_clock());
    program::scheduler::scheduler_loop(app, services, zor_core::time::system_clock(), ticker, stop);
  });
}

void BackgroundTasks::end_mcp_connections(program::AppState& state,
                                          std::chrono::steady_clock::time_point deadline) {
  std::vector<std::pair<std::shared_ptr<infra::mcp::McpRegistry>, std::optional<std::string>>>
      registries;
  if (state.mcp.global) registries.emplace_back(state.mcp.global, std::nullopt);
  for (auto& [project_id, registry] : state.mcp.project_registries()) {
    registries.emplace_back(std::move(registry), std::move(project_id));
  }
  // With no registry there is nothing to wait for, and no thread is spent.
  if (registries.empty()) return;
  // Shared with the closure because this call may give up at the deadline while the thread still
  // has to set the value.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  // If the group refuses the job, nobody will set the promise, and waiting on it would use up the
  // whole time to the deadline.
  const bool started =
      threads_.spawn([registries = std::move(registries), done](std::stop_token stop) {
        for (auto& [registry, project_id] : registries) {
          // An empty server list leaves the registry with nothing to keep, which stops what it
          // runs. The registries go one after another, so a slow one takes time from those behind
          // it.
          infra::mcp::connect_mcp_servers(*registry, {}, {}, project_id, stop);
        }
        done->set_value();
      });
  // What has not stopped by then is stopped with the group, and its children killed.
  if (started) finished.wait_until(deadline);
}

std::shared_ptr<infra::sound::SoundPlayer> BackgroundTasks::start_sound_player(
    program::AppState& state) {
  // The setting callback keeps a reference to the state, so the player must not be used after the
  // state is gone.
  return std::make_shared<infra::sound::SoundPlayer>(infra::sound::SoundPlayer{
      infra::sound::spawn_sound_thread(threads_), std::make_shared<infra::sound::SystemSounds>(),
      [&state](bool approval) {
        return state.settings.read([approval](const infra::settings::Settings& settings) {
          return approval ? settings.sound_approval : settings.sound_turn_end;
        });
      }});
}

void BackgroundTasks::read_startup_key(program::AppState& state) {
  // Nothing asks for the keyring: no read, and no unlock prompt at the start.
  const bool needed = state.settings.read([](const infra::settings::Settings& settings) {
    return settings.requires_auth || reads_secrets(settings.mcp_servers);
  });
  if (!needed) {
    // Finishing without a key releases anyone who waits on startup_key, as the server job may.
    state.model.startup_key.finish(std::nullopt);
    return;
  }
  const bool started = threads_.spawn([&state](std::stop_token) {
    load_startup_key(state.model, state.settings, *state.credentials,
                     state.settings_save.retire_sessions);
  });
  // A group that is stopping runs nothing: nobody is to wait for the read then.
  if (!started) state.model.startup_key.finish(std::nullopt);
}

}  // namespace tarn_agent::program
