/*
 * Builds the environment of an MCP server's child process as NAME=value strings.
 * build_mcp_child_env fills one EnvBlock in layers: a PATH with the runtime folders first, the
 * allow-listed process variables, the configured env with its $NAME references resolved, then the
 * secret_env entries. A name set again by a later layer takes the later value, so the order of the
 * layers is their priority. Log lines carry key and account names, not the secret values.
 */
#include "infra/mcp/mcp_child_env.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>
#include <utility>

#include "infra/runtime_workspace/runtime_workspace.h"
#include "infra/secrets/secrets.h"
#include "util/env_overlay.h"
#include "util/log.h"
#include "util/text.h"

namespace tarn_agent::infra::mcp {
namespace {

namespace log = zor_core::log;
using runtime_workspace::path_text;

constexpr std::string_view kInjecting = "MCP secret_env injection (legacy)";
constexpr std::string_view kSecretFound = "legacy secret found — injecting";
constexpr std::string_view kSecretMissing = "legacy secret NOT found in keyring — skipping";

// `$NAME` values: this process's variable, else the `.env` file's.
std::optional<std::string> system_variable(std::string_view name) {
  auto value = zor_core::env::lookup(name);
  // A value that is not valid UTF-8 counts as unset.
  if (!value || !zor_core::text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// The allow-list: the real environment only. A `.env` must not choose a server's temporary
// folder, user or profile folders.
std::optional<std::string> process_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !zor_core::text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Variables in the order they were first set; a later set replaces the value in place.
class EnvBlock {
 public:
  void set(std::string_view name, std::string value) {
    // Such a name would not survive the NAME=value form: "A=B" set to "c" would give "A=B=c",
    // which reads as A with the value "B=c".
    if (name.empty() || name.find('=') != std::string_view::npos) return;
    for (auto& [have, old] : vars_) {
      if (have == name) {
        old = std::move(value);
        return;
      }
    }
    vars_.emplace_back(std::string(name), std::move(value));
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& [name, value] : vars_) out.push_back(name + "=" + value);
    return out;
  }

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
};

}  // namespace

std::optional<std::string> runtime_first_path(const runtime_workspace::RuntimeEnv& env) {
  if (env.path_dirs.empty()) return std::nullopt;
  std::vector<std::string> entries;
  for (const auto& folder : env.path_dirs) {
    std::string entry = path_text(folder);
    // PATH has no escape for a colon, so one such folder gives up the whole result, not just its
    // own entry.
    if (entry.find(':') != std::string::npos) return std::nullopt;
    entries.push_back(std::move(entry));
  }
  // An empty PATH lists no folder; an empty entry between others stays where it is.
  if (const char* inherited = std::getenv("PATH"); inherited != nullptr && *inherited != '\0') {
    std::string_view rest = inherited;
    // Takes the pieces that end in a colon; the last piece is added after the loop. With "/a::/b"
    // the loop adds "/a" and an empty entry, then "/b" follows, so a runtime folder "/rt" gives
    // "/rt:/a::/b".
    for (size_t colon; (colon = rest.find(':')) != std::string_view::npos;) {
      entries.push_back(zor_core::text::lossy_utf8(rest.substr(0, colon)));
      rest.remove_prefix(colon + 1);
    }
    entries.push_back(zor_core::text::lossy_utf8(rest));
  }
  return fmt::format("{}", fmt::join(entries, ":"));
}

std::map<std::string, std::string> resolve_env_values(secrets::CredentialStore& store,
                                                      const std::map<std::string, std::string>& env,
                                                      std::optional<std::string_view> project_id) {
  std::map<std::string, std::string> resolved;
  for (const auto& [name, value] : env) {
    if (value.empty()) continue;
    if (value.front() != '$') {
      resolved[name] = value;
      continue;
    }
    // Everything after the '$' is the name, with no expansion inside a longer text: "$A/b" looks
    // up "A/b".
    const std::string_view secret_name = std::string_view(value).substr(1);
    std::optional<std::string> found = secrets::read_secret(store, project_id, secret_name);
    // Only a missing secret falls back to the variable; an empty one does not, and the check below
    // then leaves the name out.
    if (!found) found = system_variable(secret_name);
    // An unresolved reference adds no entry, so a value an earlier layer set for that name stays
    // in the block.
    if (found && !found->empty()) resolved[name] = std::move(*found);
  }
  return resolved;
}

std::vector<std::string> build_mcp_child_env(secrets::CredentialStore& store,
                                             const McpServerConfig& config,
                                             const runtime_workspace::RuntimeEnv& env,
                                             std::optional<std::string_view> project_id) {
  EnvBlock block;
  // Without a runtime PATH, this step leaves PATH unset in the block.
  if (auto path = runtime_first_path(env)) block.set("PATH", std::move(*path));
  for (std::string_view name : kChildEnvAllowList) {
    if (auto value = process_variable(name)) block.set(name, std::move(*value));
  }
  for (auto& [name, value] : resolve_env_values(store, config.env, project_id)) {
    block.set(name, std::move(value));
  }
  if (!config.secret_env.empty()) {
    log::debug(kLogTarget, kInjecting,
               {log::text("server_id", config.id),
                log::display("secret_keys", fmt::format("{}", config.secret_env))});
    // A key found here replaces the same name from the configured env; a missing one is only
    // logged and leaves the block as it was.
    for (const std::string& key : config.secret_env) {
      const std::string account = secrets::mcp_secret_name(config.id, key);
      if (auto value = secrets::secret_entry(store, account)) {
        log::debug(kLogTarget, kSecretFound,
                   {log::text("server_id", config.id), log::text("key", key)});
        block.set(key, std::move(*value));
      } else {
        log::warn(kLogTarget, kSecretMissing,
                  {log::text("server_id", config.id), log::text("key", key),
                   log::text("account", account)});
      }
    }
  }
  return block.entries();
}

}  // namespace tarn_agent::infra::mcp
