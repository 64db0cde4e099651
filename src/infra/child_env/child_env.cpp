/*
 * Builds the "NAME=value" lists that child processes start with. Tool and package children begin
 * with the whole process environment, to which configured values and then the runtime PATH are
 * added; MCP children begin with nothing and receive selected variables. Each list is gathered in
 * an ordered block where a later value replaces an earlier one, so the order of the set calls
 * decides which wins. Values from a `.env` file sit in one process-wide slot, which is filled and
 * emptied through a gate key and read as an immutable snapshot.
 */
#include "infra/child_env/child_env.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <utility>

#include "infra/runtime_workspace/runtime_workspace.h"
#include "infra/secrets/memory_credential_store.h"
#include "infra/secrets/secrets.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/text.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tarn_agent::infra::child_env {
namespace {

namespace log = zor_core::log;
using runtime_workspace::path_text;

constexpr std::string_view kInjecting = "MCP secret_env injection (legacy)";
constexpr std::string_view kSecretFound = "legacy secret found — injecting";
constexpr std::string_view kSecretMissing = "legacy secret NOT found in keyring — skipping";

struct Handed {
  // Only compared as an identity, never dereferenced, so it may outlive the object it points to.
  const void* owner = nullptr;
  DotenvValues values;
};

zor_core::Mutex& handed_mutex() {
  static zor_core::Mutex mu;
  return mu;
}

// Replaced whole, so a reader keeps the copy it took.
std::shared_ptr<const Handed>& handed_slot() REQUIRES(handed_mutex()) {
  // Starts as an empty object, not null, so readers can use the pointer unchecked.
  static std::shared_ptr<const Handed> handed = std::make_shared<const Handed>();
  return handed;
}

// Only the pointer is copied under the lock. The map is then read without it, which is sound
// because a published object is const and gets replaced, not edited.
std::shared_ptr<const Handed> handed_values() {
  zor_core::MutexLock lock(handed_mutex());
  return handed_slot();
}

// This process's own variable, valid UTF-8.
std::optional<std::string> process_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !zor_core::text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// `$NAME` values: this process's variable, else the trusted `.env` value.
std::optional<std::string> child_variable(std::string_view name) {
  // Tests for presence first: a variable that is set but is not valid UTF-8 gives no value and
  // does not fall back to `.env`.
  if (std::getenv(std::string(name).c_str()) != nullptr) return process_variable(name);
  const auto handed = handed_values();
  auto it = handed->values.find(name);
  if (it == handed->values.end() || !zor_core::text::is_valid_utf8(it->second)) {
    return std::nullopt;
  }
  return it->second;
}

bool is_variable_name(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos;
}

// Variables in the order they were first set; a later set replaces the value in place.
class EnvBlock {
 public:
  void set(std::string_view name, std::string value) {
    if (!is_variable_name(name)) return;
    // Keeps the position of the first set: A=1, B=2, then A=3 gives A=3, B=2. The index stores
    // positions, not pointers, because the vector may reallocate as it grows.
    if (auto found = index_.find(name); found != index_.end()) {
      vars_[found->second].second = std::move(value);
      return;
    }
    index_.emplace(std::string(name), vars_.size());
    vars_.emplace_back(std::string(name), std::move(value));
  }
  void set_entries(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
      std::string_view line(entry);
      const size_t eq = line.find('=');
      // Splits at the first "=", so "A=b=c" gives the name A and the value "b=c". Entries without
      // "=" or with nothing before it are dropped.
      if (eq == std::string_view::npos || eq == 0) continue;
      set(line.substr(0, eq), std::string(line.substr(eq + 1)));
    }
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    out.reserve(vars_.size());
    for (const auto& [name, value] : vars_) out.push_back(name + "=" + value);
    return out;
  }

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
  std::map<std::string, size_t, std::less<>> index_;
};

}  // namespace

void hand_dotenv_values(GateKey, const void* owner, DotenvValues values) {
  // Built before locking, so the lock is not held during the allocation.
  auto next = std::make_shared<const Handed>(Handed{owner, std::move(values)});
  zor_core::MutexLock lock(handed_mutex());
  handed_slot() = std::move(next);
}

void withdraw_dotenv_values(GateKey, const void* owner) {
  auto none = std::make_shared<const Handed>();
  zor_core::MutexLock lock(handed_mutex());
  // If gate B has handed over values after gate A, a late withdrawal by A finds B as owner and
  // changes nothing.
  if (handed_slot()->owner == owner) handed_slot() = std::move(none);
}

std::optional<std::string> runtime_first_path(const runtime_workspace::RuntimeEnv& env) {
  if (env.path_dirs.empty()) return std::nullopt;
  std::vector<std::string> entries;
  for (const auto& folder : env.path_dirs) {
    std::string entry = path_text(folder);
    // One folder that holds ":" gives up the whole PATH, since a reader would split it into two
    // entries.
    if (entry.find(':') != std::string::npos) return std::nullopt;
    entries.push_back(std::move(entry));
  }
  // An empty PATH lists no folder; an empty entry between others stays where it is.
  if (const char* inherited = std::getenv("PATH"); inherited != nullptr && *inherited != '\0') {
    std::string_view rest = inherited;
    // Each pass cuts one entry off the front. "/usr/bin::/bin" yields "/usr/bin" and an empty
    // entry here, and "/bin" is added after the loop.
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
    // "$KEY" is looked up as KEY, "a$KEY" stays literal, and "$$KEY" looks up "$KEY" because a
    // single sign is removed.
    if (value.front() != '$') {
      resolved[name] = value;
      continue;
    }
    const std::string_view secret_name = std::string_view(value).substr(1);
    std::optional<std::string> found = secrets::read_secret(store, project_id, secret_name);
    // Asked only when the store has no entry, so a stored secret wins over a variable of the same
    // name.
    if (!found) found = child_variable(secret_name);
    if (found && !found->empty()) resolved[name] = std::move(*found);
  }
  return resolved;
}

std::vector<std::string> inherited_environment() {
  std::vector<std::string> out;
  std::set<std::string_view> names;
  // The pointer itself can be null, for example after clearenv.
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view line(*entry);
    out.emplace_back(line);
    // These views point into the environment's own strings and are used only within this call.
    names.insert(line.substr(0, line.find('=')));
  }
  const auto handed = handed_values();
  for (const auto& [name, value] : handed->values) {
    // A variable that is set but empty still counts as named, so `.env` does not fill it.
    if (!names.contains(name)) out.push_back(name + "=" + value);
  }
  return out;
}

std::vector<std::string> program_child_env(const runtime_workspace::RuntimeEnv& runtime,
                                           secrets::CredentialStore* store,
                                           std::optional<std::string_view> project_id,
                                           const std::map<std::string, std::string>& additions) {
  EnvBlock block;
  block.set_entries(inherited_environment());
  // Stands in for a null store, so "$NAME" values can still resolve from the process environment
  // or `.env`.
  secrets::MemoryCredentialStore no_secrets;
  for (auto& [name, value] :
       resolve_env_values(store != nullptr ? *store : no_secrets, additions, project_id)) {
    block.set(name, std::move(value));
  }
  // Set last, so neither the inherited PATH nor one from the additions survives. Without a result,
  // whichever PATH is already in the block stays.
  if (auto path = runtime_first_path(runtime)) block.set("PATH", std::move(*path));
  return block.entries();
}

std::vector<std::string> package_child_env(const runtime_workspace::RuntimeEnv& runtime,
                                           std::string_view manager,
                                           const std::map<std::string, std::string>& command_env) {
  EnvBlock block;
  block.set_entries(inherited_environment());
  for (const auto& [name, value] : runtime.workspace.child_env(manager)) block.set(name, value);
  // Written as given: a value that begins with "$" is not looked up here, unlike in
  // program_child_env.
  for (const auto& [name, value] : command_env) block.set(name, value);
  if (auto path = runtime_first_path(runtime)) block.set("PATH", std::move(*path));
  return block.entries();
}

std::vector<std::string> build_mcp_child_env(secrets::CredentialStore& store,
                                             const McpServerConfig& config,
                                             const runtime_workspace::RuntimeEnv& env,
                                             std::optional<std::string_view> project_id) {
  EnvBlock block;
  // Set first here, so a PATH in the server's configured variables can replace it.
  if (auto path = runtime_first_path(env)) block.set("PATH", std::move(*path));
  // The real environment only: a `.env` must not choose a server's temporary folder, user or
  // profile folders.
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
    // Runs after the configured variables, so a secret found under the same name takes over. A
    // missing one is logged and skipped, and any earlier value remains.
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

}  // namespace tarn_agent::infra::child_env
