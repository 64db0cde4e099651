// The system's secrets by name, over a CredentialStore: the chat API key ("opencode"), app-wide
// secrets ("global-secret/<key>"), project secrets ("project-secret/<project id>/<key>") and MCP
// server secrets ("mcp/<server id>/<key>"). Names are built from their parts unchanged, never
// escaped. Reads never fail: a missing or unreadable entry is no value; a store that cannot be
// read logs one WARN per distinct failure (account and reason, never a value). secret_state says
// which of these it was, for the screens that show it. No read prompts (credential_store.h).
// Writes and deletes give the store's error, whose display() is the text for the user.
// Thread-safe as the store is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infra/secrets/credential_store.h"
#include "infra/settings/settings.h"

namespace tarn_agent::infra::secrets {

inline constexpr std::string_view kApiKeyAccount = "opencode";
inline constexpr std::string_view kLogTarget = "tarn_agent::infra::secrets";

std::string global_secret_name(std::string_view key);
std::string project_secret_name(std::string_view project_id, std::string_view key);
std::string mcp_secret_name(std::string_view server_id, std::string_view key);

std::optional<std::string> secret_entry(CredentialStore& store, std::string_view name);
Result<void, SecretError> put_secret(CredentialStore& store, std::string_view name,
                                     std::string_view value);
// A missing entry is success.
Result<void, SecretError> remove_secret(CredentialStore& store, std::string_view name);

// An entry as a screen shows it: there, not there, or why the store cannot say.
enum class SecretState {
  kStored,
  kAbsent,
  kLocked,      // the keyring is locked
  kNoService,   // no session bus or no Secret Service on it
  kUnreadable,  // any other failure
};
// "stored", "absent", "locked", "no_service", "unreadable".
std::string_view secret_state_text(SecretState state);
// What a failed read says of the entry.
SecretState state_of(const SecretError& error);
// Reads the entry once (a failure is logged as secret_entry logs it).
SecretState secret_state(CredentialStore& store, std::string_view name);

std::optional<std::string> read_api_key(CredentialStore& store);
SecretState api_key_state(CredentialStore& store);
Result<void, SecretError> store_api_key(CredentialStore& store, std::string_view key);
Result<void, SecretError> delete_api_key(CredentialStore& store);

// With a project id the project's secret of that key, else (or when it has none) the app-wide
// one.
std::optional<std::string> read_secret(CredentialStore& store,
                                       std::optional<std::string_view> project_id,
                                       std::string_view key);
Result<void, SecretError> store_scoped_secret(CredentialStore& store,
                                              std::optional<std::string_view> project_id,
                                              std::string_view key, std::string_view value);
Result<void, SecretError> delete_scoped_secret(CredentialStore& store,
                                               std::optional<std::string_view> project_id,
                                               std::string_view key);

// Every entry of the service, listed anywhere or not (for --clear-keyring).
Result<void, SecretError> remove_all_secrets(CredentialStore& store);

// The settings' share of the names: an MCP server's id and its secret_env keys.
struct McpSecretKeys {
  std::string server_id;
  std::vector<std::string> keys;
};
// One project's share: its id, the secret key names of its local settings and the (server id,
// key) pairs of the MCP servers of its local settings.
struct ProjectSecretNames {
  std::string project_id;
  std::vector<std::string> secret_keys;
  std::vector<std::pair<std::string, std::string>> mcp_secret_keys;
};

// "opencode", the global keys, the global servers' keys, then each project's; sorted bytewise,
// each name once.
std::vector<std::string> all_secret_names(const std::vector<std::string>& global_secret_keys,
                                          const std::vector<McpSecretKeys>& mcp_servers,
                                          const std::vector<ProjectSecretNames>& projects);
// The same with the global part taken from the settings' global_secret_keys and the
// secret_env of its mcp_servers.
std::vector<std::string> all_secret_names(const settings::Settings& settings,
                                          const std::vector<ProjectSecretNames>& projects);

}  // namespace tarn_agent::infra::secrets
