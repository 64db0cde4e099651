// The environment of child processes. Every child gets a PATH that starts with the runtime
// folders (runtime_first_path). An MCP server's child gets nothing else of this process's
// environment but an allow-list: its environment is built from nothing in five layers, a later
// one replacing a variable of the same (exactly compared) name: (1) empty; (2) PATH; (3) the
// allow-list, each variable copied when set in this process's own environment (never from the
// `.env` file) and valid UTF-8; (4) the configured `env` through
// resolve_env_values; (5) the `secret_env` secrets, read from "mcp/<id>/<name>". Secret values
// are never logged; events name only variables and accounts (target kLogTarget). Never fails.
// Thread-safe as the credential store is; reads this process's environment.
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

namespace tarn_agent::infra::mcp {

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

// The PATH for a child: the environment's folders, then every entry of this process's PATH
// (split at ":", empty entries kept in place), joined with ":". None when there are no
// folders, or a folder holds ":" and cannot be written into PATH: the caller leaves PATH as it
// would be.
std::optional<std::string> runtime_first_path(const runtime_workspace::RuntimeEnv& env);

// The configured variables with their values resolved: an empty value is left out; a value
// "$NAME" is the secret NAME (the project's, then the app-wide one), else this process's
// variable NAME, left out when neither has a non-empty value; any other value stays as
// written. Only a whole value beginning with "$" names a secret, and only that one "$" goes.
std::map<std::string, std::string> resolve_env_values(secrets::CredentialStore& store,
                                                      const std::map<std::string, std::string>& env,
                                                      std::optional<std::string_view> project_id);

// The five-layer environment of an MCP server's child, as "NAME=value" entries. A name that
// holds "=" or is empty cannot be an environment variable and is left out.
std::vector<std::string> build_mcp_child_env(secrets::CredentialStore& store,
                                             const McpServerConfig& config,
                                             const runtime_workspace::RuntimeEnv& env,
                                             std::optional<std::string_view> project_id);

}  // namespace tarn_agent::infra::mcp
