/*
 * Keeps one process-wide set of hooks behind a mutex. Installing fills the gaps with defaults and
 * then replaces the whole set; reading hands out a copy, so the caller runs a hook after the lock
 * is released.
 */
#include "commands/conversations/state_hooks.h"

#include <mutex>
#include <utility>

#include "infra/settings/settings_file.h"

namespace tarn_agent::commands::conversations {

namespace {

std::mutex& hooks_mutex() {
  static std::mutex mu;
  return mu;
}

StateHooks& installed() {
  // Built on first use, so a read before any install finds the defaults.
  static StateHooks hooks = default_state_hooks();  // Guarded by hooks_mutex().
  return hooks;
}

}  // namespace

StateHooks default_state_hooks() {
  return {[] { return infra::settings::load_settings(infra::settings::LoadMode::kReadOnly); },
          [] {}, [](const std::string&) {}, [](const std::string&) {}};
}

void install_state_hooks(StateHooks hooks) {
  // Gaps are filled before the lock is taken: calling an empty std::function would throw
  // std::bad_function_call.
  StateHooks defaults = default_state_hooks();
  if (!hooks.global_settings) hooks.global_settings = std::move(defaults.global_settings);
  if (!hooks.empty_session_map) hooks.empty_session_map = std::move(defaults.empty_session_map);
  if (!hooks.reconnect_mcp_servers) {
    hooks.reconnect_mcp_servers = std::move(defaults.reconnect_mcp_servers);
  }
  if (!hooks.cancel_turn) hooks.cancel_turn = std::move(defaults.cancel_turn);
  std::lock_guard lock(hooks_mutex());
  installed() = std::move(hooks);
}

StateHooks state_hooks() {
  std::lock_guard lock(hooks_mutex());
  return installed();
}

}  // namespace tarn_agent::commands::conversations
