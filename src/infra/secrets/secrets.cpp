/*
 * Builds the names under which secrets are kept and reads, writes, deletes and lists them through
 * a CredentialStore the caller passes in. Reads meet in secret_entry or secret_state, which turn a
 * store failure into no value or into a state, while writes and deletes hand the store's Result
 * back unchanged. The API key, project and app-wide calls only choose a name and forward to these.
 * The one state kept here is the set of failure texts already logged, shared by all threads under
 * its own mutex. The listing at the end works from names alone and never asks the store.
 */
#include "infra/secrets/secrets.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "util/log.h"
#include "util/mutex.h"

namespace tarn_agent::infra::secrets {
namespace {

namespace log = zor_core::log;

constexpr std::string_view kGlobalPrefix = "global-secret/";
constexpr std::string_view kProjectPrefix = "project-secret/";
constexpr std::string_view kMcpPrefix = "mcp/";
constexpr std::string_view kReadFailedMessage =
    "secret store unreadable; the secret reads as absent";

// A locked or missing keyring fails every read the same way: say so once per reason, not once
// per read.
void warn_read_failure_once(std::string_view account, const SecretError& error) {
  static zor_core::Mutex mu;
  static std::set<std::string> seen GUARDED_BY(mu);
  std::string text = error.display();
  {
    // The lock covers only the set; the inner block ends before the log call so that other threads
    // don't wait on logging.
    zor_core::MutexLock lock(mu);
    if (!seen.insert(text).second) return;
  }
  log::warn(kLogTarget, kReadFailedMessage,
            {log::text("account", account), log::text("error", text)});
}

// Adds no separator of its own: {"mcp/", "s1", "/", "TOKEN"} gives "mcp/s1/TOKEN".
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

}  // namespace

std::string global_secret_name(std::string_view key) { return joined({kGlobalPrefix, key}); }
std::string project_secret_name(std::string_view project_id, std::string_view key) {
  return joined({kProjectPrefix, project_id, "/", key});
}
std::string mcp_secret_name(std::string_view server_id, std::string_view key) {
  return joined({kMcpPrefix, server_id, "/", key});
}

// The read has two layers: the outer result fails when the store can't answer, the inner optional
// is empty when there is no entry. Both come out as nullopt here, so a caller that must tell them
// apart uses secret_state.
std::optional<std::string> secret_entry(CredentialStore& store, std::string_view name) {
  auto value = store.read(name);
  if (!value) {
    warn_read_failure_once(name, value.error());
    return std::nullopt;
  }
  return std::move(*value);
}

Result<void, SecretError> put_secret(CredentialStore& store, std::string_view name,
                                     std::string_view value) {
  return store.write(name, value);
}

Result<void, SecretError> remove_secret(CredentialStore& store, std::string_view name) {
  return store.remove(name);
}

std::string_view secret_state_text(SecretState state) {
  switch (state) {
    case SecretState::kStored:
      return "stored";
    case SecretState::kAbsent:
      return "absent";
    case SecretState::kLocked:
      return "locked";
    case SecretState::kNoService:
      return "no_service";
    case SecretState::kUnreadable:
      return "unreadable";
  }
  // Reached only by a value outside the enumerators. With no default in the switch, compilers can
  // warn when a new state lacks its text.
  return "unreadable";
}

SecretState state_of(const SecretError& error) {
  switch (error.kind) {
    case SecretError::Kind::kLocked:
      return SecretState::kLocked;
    case SecretError::Kind::kNoService:
      return SecretState::kNoService;
    default:
      return SecretState::kUnreadable;
  }
}

// Fetches the value itself but reports only its presence, so an entry holding an empty string
// counts as stored.
SecretState secret_state(CredentialStore& store, std::string_view name) {
  auto value = store.read(name);
  if (!value) {
    warn_read_failure_once(name, value.error());
    return state_of(value.error());
  }
  return value->has_value() ? SecretState::kStored : SecretState::kAbsent;
}

std::optional<std::string> read_api_key(CredentialStore& store) {
  return secret_entry(store, kApiKeyAccount);
}
SecretState api_key_state(CredentialStore& store) { return secret_state(store, kApiKeyAccount); }
Result<void, SecretError> store_api_key(CredentialStore& store, std::string_view key) {
  return put_secret(store, kApiKeyAccount, key);
}
Result<void, SecretError> delete_api_key(CredentialStore& store) {
  return remove_secret(store, kApiKeyAccount);
}

std::optional<std::string> read_secret(CredentialStore& store,
                                       std::optional<std::string_view> project_id,
                                       std::string_view key) {
  if (project_id) {
    // For project "p1" and key "TOKEN" this tries "project-secret/p1/TOKEN", then
    // "global-secret/TOKEN". A failed project read also falls through, since secret_entry gives no
    // value for it.
    if (auto value = secret_entry(store, project_secret_name(*project_id, key))) return value;
  }
  return secret_entry(store, global_secret_name(key));
}

namespace {
// Picks exactly one scope, without the fallback read_secret has: after a project's secret is
// deleted, read_secret can still return the app-wide one of that key.
std::string scoped_name(std::optional<std::string_view> project_id, std::string_view key) {
  return project_id ? project_secret_name(*project_id, key) : global_secret_name(key);
}
}  // namespace

Result<void, SecretError> store_scoped_secret(CredentialStore& store,
                                              std::optional<std::string_view> project_id,
                                              std::string_view key, std::string_view value) {
  return put_secret(store, scoped_name(project_id, key), value);
}

Result<void, SecretError> delete_scoped_secret(CredentialStore& store,
                                               std::optional<std::string_view> project_id,
                                               std::string_view key) {
  return remove_secret(store, scoped_name(project_id, key));
}

Result<void, SecretError> remove_all_secrets(CredentialStore& store) { return store.remove_all(); }

std::vector<std::string> all_secret_names(const std::vector<std::string>& global_secret_keys,
                                          const std::vector<McpSecretKeys>& mcp_servers,
                                          const std::vector<ProjectSecretNames>& projects) {
  std::vector<std::string> names{std::string(kApiKeyAccount)};
  for (const std::string& key : global_secret_keys) names.push_back(global_secret_name(key));
  for (const McpSecretKeys& server : mcp_servers) {
    for (const std::string& key : server.keys)
      names.push_back(mcp_secret_name(server.server_id, key));
  }
  for (const ProjectSecretNames& project : projects) {
    for (const std::string& key : project.secret_keys) {
      names.push_back(project_secret_name(project.project_id, key));
    }
    // These names carry no project id, so a server id and key listed both globally or by several
    // projects give the same name more than once.
    for (const auto& [server_id, key] : project.mcp_secret_keys) {
      names.push_back(mcp_secret_name(server_id, key));
    }
  }
  // std::unique drops only neighbouring equals, so the sort must come first: "opencode",
  // "mcp/s/K", "mcp/s/K" ends as "mcp/s/K", "opencode".
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::vector<std::string> all_secret_names(const settings::Settings& settings,
                                          const std::vector<ProjectSecretNames>& projects) {
  std::vector<McpSecretKeys> servers;
  for (const settings::McpServerConfig& server : settings.mcp_servers) {
    servers.push_back({server.id, server.secret_env});
  }
  return all_secret_names(settings.global_secret_keys, servers, projects);
}

}  // namespace tarn_agent::infra::secrets
