// The one application state: where the files are, the store, the chat client, the model in use,
// the sessions and their side tables, the global settings, the MCP registries, a few caches, the
// log sink, the sound channel and the credential store. Built once at start-up by build_app_state,
// handed to the window shell and never dropped while the process runs.
//
// Every member that changes has a lock of its own (Locked<T>), held only to read, copy, insert,
// remove or clear; no operation holds two at once, so there is no order among them. The one
// nesting is inside the session map (its map lock, then a session's cancel-slot lock). A lock
// whose holder threw stays poisoned and its next taker ends the process (exit 101). Shared
// handles are reference-counted so a task can keep one after the lock that gave it out is
// released. The threads that use the state are in the README's thread map.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "agent/core.h"
#include "infra/data_paths.h"
#include "infra/locked.h"
#include "infra/logging.h"
#include "infra/runtimes/runtime_detection.h"
#include "infra/secrets/credential_store.h"
#include "infra/settings/local_settings.h"
#include "infra/settings/settings.h"
#include "llm/openai_compat.h"
#include "session/adapters/approval.h"
#include "session/session.h"
#include "store/db.h"
#include "store/vault.h"
#include "tools/documents/cache.h"
#include "util/result.h"
#include "util/sync.h"

namespace zor_core::search {
class HelpIndex;
}
namespace tarn_agent::infra::mcp {
class McpRegistry;
}
namespace tarn_agent::infra::web {
class WebPageCache;
}
namespace tarn_agent::infra::sound {
// The sending side of the sound thread's request channel.
class SoundRequestSender;
}  // namespace tarn_agent::infra::sound

namespace tarn_agent::app {

inline constexpr const char* kPackageJobBusy =
    "ほかの導入処理が実行中です。完了してからもう一度試してください";

// A project's own MCP servers: made by a chat start or a task run when the project's settings
// change the server list or the runtime paths, dropped by reconnect_mcp_servers.
struct ProjectMcpScope {
  std::vector<infra::settings::McpServerConfig> servers;
  std::shared_ptr<infra::mcp::McpRegistry> registry;
  std::map<std::string, std::string> runtime_paths;
};

// The skills a conversation's agent had injected at the end of its last turn.
using ConfirmedFacts = std::vector<zor_core::agent::InjectedSkill>;
// (base URL as stored in the settings, model id) -> probed token count, a failure as none.
using ContextWindowCache =
    std::map<std::pair<std::string, std::string>, std::optional<std::uint64_t>>;

// What build_app_state hands the state besides the store, the sink and the credentials.
struct AppStateParts {
  infra::settings::Settings settings{};
  std::string active_model{};
  std::shared_ptr<zor_core::llm::OpenAiCompatClient> client{};
  std::shared_ptr<infra::sound::SoundRequestSender> sound_tx{};
  std::shared_ptr<zor_core::search::HelpIndex> help_index{};
};

class AppState {
 public:
  // Default settings, no client, no help index, no sound channel (tests and tools).
  AppState(infra::DataPaths paths, std::shared_ptr<zor_core::store::Store> store,
           std::shared_ptr<infra::logging::LogSink> log_sink,
           std::shared_ptr<infra::secrets::CredentialStore> credentials);
  AppState(infra::DataPaths paths, std::shared_ptr<zor_core::store::Store> store,
           std::shared_ptr<infra::logging::LogSink> log_sink,
           std::shared_ptr<infra::secrets::CredentialStore> credentials, AppStateParts parts);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Declaration order is release order.
  const infra::DataPaths paths;  // every file of the data folder and the vault is found here
  const std::shared_ptr<zor_core::store::Store> store;
  infra::Locked<std::shared_ptr<zor_core::llm::OpenAiCompatClient>> client;  // null: no client
  infra::Locked<std::string> active_model;
  session::SessionMap sessions;  // locks itself; emptied only through retire_sessions
  infra::Locked<infra::settings::Settings> settings;
  const std::shared_ptr<infra::logging::LogSink> log_sink;           // the ring has a lock inside
  const std::shared_ptr<infra::sound::SoundRequestSender> sound_tx;  // null: no sound thread
  // "<conversation id>/<call id>" -> the waiting call; locks itself.
  session::PendingApprovals approvals;
  infra::Locked<std::map<std::string, std::string>> session_cwds;  // conversation id -> folder
  infra::Locked<std::map<std::string, ConfirmedFacts>> confirmed_facts;  // conversation id -> facts
  const std::shared_ptr<infra::mcp::McpRegistry> mcp_registry;
  infra::Locked<std::map<std::string, ProjectMcpScope>> project_mcp;  // project id -> scope
  const std::shared_ptr<infra::web::WebPageCache> web_page_cache;
  infra::Locked<ContextWindowCache> context_window_cache;
  const std::shared_ptr<zor_core::search::HelpIndex> help_index;  // null: absent
  // The one document reader (and its cache) every agent of the process is handed.
  const std::shared_ptr<zor_core::tools::DocumentReader> documents;
  infra::Locked<std::optional<std::vector<infra::runtimes::RuntimeInfo>>> detected_runtimes;
  infra::TryLock package_job_lock;  // see take_package_job
  const std::shared_ptr<infra::secrets::CredentialStore> credentials;
};

// The current chat client, or null when none could be built (no key where one is required).
std::shared_ptr<zor_core::llm::OpenAiCompatClient> llm_client(AppState& state);
void set_llm_client(AppState& state, std::shared_ptr<zor_core::llm::OpenAiCompatClient> client);

// Rebuilds the client from the settings' model (or the provider's default), base URL,
// requires_auth and provider with the stored key. requires_auth with no key: no client, success.
// A failed build returns its text and keeps the old client. A new client lets every session go
// (retire_sessions); active_model is not touched.
zor_core::Result<void, std::string> refresh_llm_client(AppState& state);
// The same with the client builder given (build_llm_client's signature).
using LlmClientBuilder =
    std::function<zor_core::Result<std::shared_ptr<zor_core::llm::OpenAiCompatClient>, std::string>(
        std::string model, std::string api_key, std::string_view base_url, bool requires_auth,
        std::string_view provider)>;
zor_core::Result<void, std::string> refresh_llm_client(AppState& state,
                                                       const LlmClientBuilder& build);

// Called after a successful client rebuild or settings save so each conversation's next turn
// gets a session with the new values: idle sessions go, busy ones are retired after their turn
// (still reachable by cancel_turn and session_status until then).
void retire_sessions(AppState& state);

// Holds the package and runtime job lock without waiting, or kPackageJobBusy.
zor_core::Result<infra::TryLock::Held, std::string> take_package_job(AppState& state);

// Drops the project's MCP scope and stops its servers (waiting for that); no scope: nothing.
void reconnect_mcp_servers(AppState& state, const std::string& project_id);

// The MCP registry a new session of a conversation uses. Without a project, or when its overrides
// touch neither mcp_servers nor runtime_paths: the global registry, nothing connected. Otherwise
// the project's scope when its servers (every field, in order) and runtime paths equal those of
// `settings`; else a new registry connected from `settings` (outside every lock, waiting for the
// servers), which then replaces the project's scope. Never fails: a server that does not start
// is an error status inside the registry.
std::shared_ptr<infra::mcp::McpRegistry> mcp_registry_for(
    AppState& state, const std::optional<zor_core::store::Project>& project,
    bool local_mcp_or_runtime, const infra::settings::Settings& settings);

// The global settings (a copy) with the conversation's project overrides in force.
infra::settings::SettingsResult<infra::settings::EffectiveSettings> effective_project_settings(
    AppState& state, std::string_view conversation_id);
std::optional<zor_core::store::Project> project_root_of(AppState& state,
                                                        std::string_view conversation_id);

// Creates <vault>/issues and <vault>/conversations and gives the mirror of the vault folder.
zor_core::Result<zor_core::store::Vault, std::string> open_vault_mirror(
    const std::filesystem::path& vault);

// The start-up model: ZOR_LLM_MODEL when set (an empty value counts, logged once at WARN), else
// the settings' model when remember_last_model is on and it is not empty, else the provider's
// default.
std::string startup_model(const infra::settings::Settings& settings);

// Opens the store and its vault (refilled from the database when empty), loads the settings,
// chooses the model, builds the chat client, opens help.db read-only when it exists and makes
// the state, all in the folders of `paths`. The error is the failing step's text; the initial
// project is ensure_initial_project's.
zor_core::Result<std::unique_ptr<AppState>, std::string> build_app_state(
    const infra::DataPaths& paths, std::shared_ptr<infra::logging::LogSink> log_sink,
    std::shared_ptr<infra::secrets::CredentialStore> credentials);

// When the store has no project, adds "tarn-agent" rooted at <data folder>/workspace (created);
// an empty work_roots becomes that folder and is saved. Holds the settings lock throughout;
// every failure is logged at WARN.
void ensure_initial_project(AppState& state);
// The same on a store and settings record held by the caller, in the folders of `paths`.
void ensure_initial_project(zor_core::store::Store& store, infra::settings::Settings& settings,
                            const infra::DataPaths& paths);

}  // namespace tarn_agent::app
