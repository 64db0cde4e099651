// What the conversation commands need of the application state beyond its store: a copy of the
// global settings, the one operation that empties the session map, and the release of a
// project's MCP registry. The state grows these as the session host and the state's own
// settings land; until then the commands reach them through this one set of hooks, which start
// at the stand-ins below and which the start-up code (or a test) replaces as a whole.
//
// Defaults: the settings are read from settings.json as start-up reads them (no file moved
// aside); cancelling a turn, emptying the session map and releasing a project's MCP registry do
// nothing, since no session or project registry exists yet.
//
// install_state_hooks and state_hooks are thread-safe; a hook is called without any lock held.
#pragma once

#include <functional>
#include <string>

#include "infra/settings/settings.h"

namespace tarn_agent::commands::conversations {

struct StateHooks {
  std::function<infra::settings::Settings()> global_settings;
  // Drops every session (busy ones finish their turn first); the next turn opens a new one.
  std::function<void()> empty_session_map;
  // Stops and forgets the project's own MCP registry, if it has one; never fails.
  std::function<void(const std::string& project_id)> reconnect_mcp_servers;
  // Stops the running turn of the conversation's session, if it has one; never fails.
  std::function<void(const std::string& conv_id)> cancel_turn;
};

StateHooks default_state_hooks();
// Replaces every hook; an empty one falls back to its default.
void install_state_hooks(StateHooks hooks);
// A copy of the hooks in force.
StateHooks state_hooks();

}  // namespace tarn_agent::commands::conversations
