// The environment of every program the program starts for the user: exec and custom tools (those
// a scheduled task runs included), MCP servers, package commands and runtime installs, runtime
// probes. This is the one place that holds `.env` values for them, and it holds only what the
// trust gate handed over (app/dotenv_gate.h): while the start's `.env` is not trusted, a child
// gets nothing of it, neither as a variable nor through a "$NAME" value. The program's own
// lookups of that file (infra/own_variables.h) are kept apart and name no child's variable.
//
// Every child gets a PATH that starts with the runtime folders (runtime_first_path). An MCP
// server's child gets nothing else of this process's environment but an allow-list: its
// environment is built from nothing in five layers, a later one replacing a variable of the same
// (exactly compared) name: (1) empty; (2) PATH; (3) the allow-list, each variable copied when set
// in this process's own environment (never from the `.env` file) and valid UTF-8; (4) the
// configured `env` through resolve_env_values; (5) the `secret_env` secrets, read from
// "mcp/<id>/<name>". Secret values are never logged; events name only variables and accounts
// (target kLogTarget). A name that holds "=" or is empty cannot be an environment variable and
// is left out of every environment built here. Never fails. Thread-safe as the credential store
// is; reads this process's environment.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/runtime_workspace/runtime_env.h"
#include "infra/secrets/credential_store.h"
#include "infra/settings/settings.h"

namespace tarn_agent::app {
class DotenvGate;
}  // namespace tarn_agent::app

namespace tarn_agent::infra::child_env {

using settings::McpServerConfig;

inline constexpr std::string_view kLogTarget = "tarn_agent::infra::mcp";

// The system variables an MCP child keeps: the Windows names (set only where something set
// them), then what programs need on Linux.
inline constexpr std::array<std::string_view, 20> kChildEnvAllowList{"SystemRoot",
                                                                     "SYSTEMROOT",
                                                                     "TEMP",
                                                                     "TMP",
                                                                     "COMSPEC",
                                                                     "APPDATA",
                                                                     "LOCALAPPDATA",
                                                                     "HOMEDRIVE",
                                                                     "HOMEPATH",
                                                                     "USERPROFILE",
                                                                     "HOME",
                                                                     "USER",
                                                                     "LOGNAME",
                                                                     "LANG",
                                                                     "LC_ALL",
                                                                     "TMPDIR",
                                                                     "XDG_RUNTIME_DIR",
                                                                     "XDG_CONFIG_HOME",
                                                                     "XDG_DATA_HOME",
                                                                     "XDG_CACHE_HOME"};

// Only the trust gate makes one, so `.env` values reach children through the gate alone.
class GateKey {
  friend class app::DotenvGate;
  GateKey() = default;
};

using DotenvValues = std::map<std::string, std::string, std::less<>>;

// The trusted `.env` values children get from now on, replacing those handed before; `owner`
// names the handing gate, so that withdraw() by a gate that was replaced takes nothing away.
void hand_dotenv_values(GateKey, const void* owner, DotenvValues values);
void withdraw_dotenv_values(GateKey, const void* owner);

// The PATH for a child: the environment's folders, then every entry of this process's PATH
// (split at ":", empty entries kept in place), joined with ":". None when there are no
// folders, or a folder holds ":" and cannot be written into PATH: the caller leaves PATH as it
// would be.
std::optional<std::string> runtime_first_path(const runtime_workspace::RuntimeEnv& env);

// The configured variables with their values resolved: an empty value is left out; a value
// "$NAME" is the secret NAME (the project's, then the app-wide one), else this process's
// variable NAME, else the trusted `.env` value of NAME, left out when none has a non-empty
// value; any other value stays as written. Only a whole value beginning with "$" names a
// secret, and only that one "$" goes.
std::map<std::string, std::string> resolve_env_values(secrets::CredentialStore& store,
                                                      const std::map<std::string, std::string>& env,
                                                      std::optional<std::string_view> project_id);

// This process's environment, then each trusted `.env` value it does not name: what a probe of
// a runtime's version runs with.
std::vector<std::string> inherited_environment();

// An exec or custom tool's child: inherited_environment(), then the call's additions through
// resolve_env_values (`store` null: no secrets), then the runtime PATH; a later entry of a name
// replaces an earlier one in place.
std::vector<std::string> program_child_env(const runtime_workspace::RuntimeEnv& runtime,
                                           secrets::CredentialStore* store,
                                           std::optional<std::string_view> project_id,
                                           const std::map<std::string, std::string>& additions);

// A package manager's child: inherited_environment(), then the manager's variables of the
// runtime workspace, then the command's own variables as written, then the runtime PATH.
std::vector<std::string> package_child_env(const runtime_workspace::RuntimeEnv& runtime,
                                           std::string_view manager,
                                           const std::map<std::string, std::string>& command_env);

// The five-layer environment of an MCP server's child, as "NAME=value" entries.
std::vector<std::string> build_mcp_child_env(secrets::CredentialStore& store,
                                             const McpServerConfig& config,
                                             const runtime_workspace::RuntimeEnv& env,
                                             std::optional<std::string_view> project_id);

}  // namespace tarn_agent::infra::child_env
