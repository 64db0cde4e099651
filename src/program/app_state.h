// The one application state: the aggregate of the narrow services that start-up builds once
// (build_app_state) and main hands out by reference. The window shell keeps it for the whole run;
// commands, sessions and background tasks get the services they use, never the aggregate.
//
// Each service says what its locks guard. No operation holds two of them at once, so there is no
// order among them. The one nesting is inside the session map (its map lock, then a session's
// cancel-slot lock). A lock whose holder threw stays poisoned and its next taker ends the process
// (exit 101). Shared handles are reference-counted so a task can keep one after the lock that gave
// it out is released. The threads that use the state are in the README's thread map.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>

#include "app/dotenv_gate.h"
#include "app/global_settings.h"
#include "app/mcp_servers.h"
#include "app/model_connection.h"
#include "app/runtimes.h"
#include "app/settings_save.h"
#include "app/tool_resources.h"
#include "infra/data_paths.h"
#include "infra/logging.h"
#include "infra/secrets/credential_store.h"
#include "infra/settings/settings.h"
#include "infra/settings/trust_record.h"
#include "llm/openai_compat.h"
#include "session/sessions.h"
#include "session/turn_services.h"
#include "store/db.h"
#include "store/vault.h"
#include "util/result.h"

namespace tarn_agent::infra::sound {
// The sending side of the sound thread's request channel.
class SoundRequestSender;
}  // namespace tarn_agent::infra::sound

namespace tarn_agent::program {

// What build_app_state hands the state besides the store, the sink and the credentials.
struct AppStateParts {
  infra::settings::Settings settings{};
  std::string active_model{};
  std::shared_ptr<zor_core::llm::OpenAiCompatClient> client{};
  std::shared_ptr<infra::sound::SoundRequestSender> sound_tx{};
  std::shared_ptr<zor_core::help::HelpIndex> help_index{};
  app::DotenvOutcome dotenv{};  // the start's `.env`, for its gate
  // The trust record the settings were loaded with (it keeps what the load held back); null:
  // a new one over the state's paths.
  std::shared_ptr<infra::settings::TrustRecord> trust{};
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

  const infra::DataPaths paths;  // every file of the data folder and the vault is found here
  const std::shared_ptr<zor_core::store::Store> store;
  const std::shared_ptr<infra::logging::LogSink> log_sink;  // the ring has a lock inside
  const std::shared_ptr<infra::secrets::CredentialStore> credentials;
  const std::shared_ptr<infra::sound::SoundRequestSender> sound_tx;  // null: no sound thread
  // What the user trusted of the files a repository may bring (trust_record.h); shared with the
  // start-up load that filled it before the state was built.
  const std::shared_ptr<infra::settings::TrustRecord> trust;
  app::DotenvGate dotenv;  // whether the programs the agent starts get the `.env` values
  app::GlobalSettings settings;
  app::ModelConnection model;
  app::McpServers mcp;
  app::ToolResources tools;
  app::Runtimes runtimes;
  // Joined first (the destructor): the session threads use every other service.
  session::Sessions sessions;
  // What a turn and a save of the global settings reach, referring to the members above.
  const session::TurnServices turn_services;
  const app::SettingsSaveTargets settings_save;
};

// The service of type T that the aggregate holds; a type that is not one of its services does
// not build. The command table hands these to the bodies that name them.
template <typename T>
inline constexpr bool kIsService =
    std::is_same_v<T, infra::DataPaths> || std::is_same_v<T, zor_core::store::Store> ||
    std::is_same_v<T, infra::logging::LogSink> ||
    std::is_same_v<T, infra::secrets::CredentialStore> || std::is_same_v<T, app::GlobalSettings> ||
    std::is_same_v<T, app::ModelConnection> || std::is_same_v<T, app::McpServers> ||
    std::is_same_v<T, app::ToolResources> || std::is_same_v<T, app::Runtimes> ||
    std::is_same_v<T, session::Sessions> || std::is_same_v<T, session::TurnServices> ||
    std::is_same_v<T, app::SettingsSaveTargets> ||
    std::is_same_v<T, infra::settings::TrustRecord> || std::is_same_v<T, app::DotenvGate>;

template <typename T>
requires kIsService<T>
auto& service_of(AppState& state) {
  if constexpr (std::is_same_v<T, infra::DataPaths>) {
    return state.paths;
  } else if constexpr (std::is_same_v<T, zor_core::store::Store>) {
    return *state.store;
  } else if constexpr (std::is_same_v<T, infra::logging::LogSink>) {
    return *state.log_sink;
  } else if constexpr (std::is_same_v<T, infra::secrets::CredentialStore>) {
    return *state.credentials;
  } else if constexpr (std::is_same_v<T, app::GlobalSettings>) {
    return state.settings;
  } else if constexpr (std::is_same_v<T, app::ModelConnection>) {
    return state.model;
  } else if constexpr (std::is_same_v<T, app::McpServers>) {
    return state.mcp;
  } else if constexpr (std::is_same_v<T, app::ToolResources>) {
    return state.tools;
  } else if constexpr (std::is_same_v<T, app::Runtimes>) {
    return state.runtimes;
  } else if constexpr (std::is_same_v<T, session::Sessions>) {
    return state.sessions;
  } else if constexpr (std::is_same_v<T, session::TurnServices>) {
    return state.turn_services;
  } else if constexpr (std::is_same_v<T, infra::settings::TrustRecord>) {
    return *state.trust;
  } else if constexpr (std::is_same_v<T, app::DotenvGate>) {
    return state.dotenv;
  } else {
    return state.settings_save;
  }
}

// Creates <vault>/issues and <vault>/conversations and gives the mirror of the vault folder.
zor_core::Result<zor_core::store::Vault, std::string> open_vault_mirror(
    const std::filesystem::path& vault);

// The start-up model: ZOR_LLM_MODEL when set (an empty value counts, logged once at WARN), else
// the settings' model when remember_last_model is on and it is not empty, else the provider's
// default.
std::string startup_model(const infra::settings::Settings& settings);

// When the chat client gets the stored key: read now, or later by load_startup_key (the
// program's start, whose window must not wait on a locked keyring). Later leaves a provider that
// needs a key without a client, one that does not with a client without a key, and begins
// model.startup_key.
enum class KeyRead { kNow, kLater };

// Makes the data folder its owner's only (0700; a failure is a WARN), opens the store (0600) and
// its vault (refilled from the database when empty), loads the settings (into a new trust
// record, kept by the state), chooses the model,
// builds the chat client, opens help.db read-only when it exists and makes the state, all in the
// folders of `paths`; `dotenv` is the start's `.env`, given to its gate.
// The error is the failing step's text; the initial project is ensure_initial_project's.
zor_core::Result<std::unique_ptr<AppState>, std::string> build_app_state(
    const infra::DataPaths& paths, std::shared_ptr<infra::logging::LogSink> log_sink,
    std::shared_ptr<infra::secrets::CredentialStore> credentials, KeyRead key = KeyRead::kNow,
    app::DotenvOutcome dotenv = {});

// When the store has no project, adds "tarn-agent" rooted at <data folder>/workspace (created);
// an empty work_roots becomes that folder and is saved. The store is called with no lock held,
// the settings lock is held only to set and save work_roots; every failure is logged at WARN.
void ensure_initial_project(AppState& state);
// The same on a store and settings record held by the caller, in the folders of trust.paths().
void ensure_initial_project(zor_core::store::Store& store, infra::settings::Settings& settings,
                            infra::settings::TrustRecord& trust);

}  // namespace tarn_agent::program
