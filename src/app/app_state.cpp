#include "app/app_state.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

#include "app/chat_client.h"
#include "infra/mcp/registry.h"
#include "infra/runtime_workspace/runtime_env.h"
#include "infra/secrets/secrets.h"
#include "infra/settings/settings_file.h"
#include "infra/web/page_cache.h"
#include "search/help/help_index.h"
#include "store/projects.h"
#include "store/vault_startup.h"
#include "tools/documents/office.h"
#include "util/env_overlay.h"
#include "util/log.h"
#include "util/text.h"

namespace tarn_agent::app {
namespace store = zor_core::store;
namespace log = zor_core::log;
namespace llm = zor_core::llm;

namespace {
constexpr const char* kInitialProjectTarget = "tarn_agent::infra::initial_project";
constexpr const char* kStateTarget = "tarn_agent::infra::app_state";
constexpr const char* kInitialProjectName = "tarn-agent";
constexpr const char* kWorkspaceFolder = "workspace";
constexpr const char* kModelVariable = "ZOR_LLM_MODEL";

constexpr const char* kWorkspaceFailed = "初期ワークスペースの作成に失敗";
constexpr const char* kProjectListFailed =
    "プロジェクト一覧の取得に失敗（初期プロジェクトを作らない）";
constexpr const char* kProjectCreated = "初期プロジェクトを作成";
constexpr const char* kProjectCreateFailed = "初期プロジェクトの作成に失敗";
constexpr const char* kWorkRootSaveFailed = "初期プロジェクトの作業場所の保存に失敗";
}  // namespace

AppState::AppState(infra::DataPaths data_paths, std::shared_ptr<store::Store> store_handle,
                   std::shared_ptr<infra::logging::LogSink> sink,
                   std::shared_ptr<infra::secrets::CredentialStore> credential_store)
    : AppState(std::move(data_paths), std::move(store_handle), std::move(sink),
               std::move(credential_store), AppStateParts{}) {}

AppState::AppState(infra::DataPaths data_paths, std::shared_ptr<store::Store> store_handle,
                   std::shared_ptr<infra::logging::LogSink> sink,
                   std::shared_ptr<infra::secrets::CredentialStore> credential_store,
                   AppStateParts parts)
    : paths(std::move(data_paths)),
      store(std::move(store_handle)),
      client("client lock", std::move(parts.client)),
      active_model("active_model lock", std::move(parts.active_model)),
      settings("settings lock", std::move(parts.settings)),
      log_sink(std::move(sink)),
      sound_tx(std::move(parts.sound_tx)),
      session_cwds("session_cwds lock"),
      confirmed_facts("confirmed_facts lock"),
      mcp_registry(std::make_shared<infra::mcp::McpRegistry>(credential_store)),
      project_mcp("project_mcp lock"),
      web_page_cache(std::make_shared<infra::web::WebPageCache>()),
      context_window_cache("context_window_cache lock"),
      help_index(std::move(parts.help_index)),
      documents(zor_core::tools::office_document_reader()),
      detected_runtimes("detected_runtimes lock"),
      credentials(std::move(credential_store)) {}

// The session threads use every member: they are joined before any goes.
AppState::~AppState() { sessions.shut_down(std::chrono::steady_clock::time_point::max()); }

std::shared_ptr<llm::OpenAiCompatClient> llm_client(AppState& state) { return state.client.copy(); }

void set_llm_client(AppState& state, std::shared_ptr<llm::OpenAiCompatClient> client) {
  // The old handle is released outside the lock.
  std::shared_ptr<llm::OpenAiCompatClient> old =
      state.client.with([&](auto& slot) { return std::exchange(slot, std::move(client)); });
}

void retire_sessions(AppState& state) { state.sessions.empty_session_map(); }

zor_core::Result<void, std::string> refresh_llm_client(AppState& state) {
  return refresh_llm_client(state, build_llm_client);
}

zor_core::Result<void, std::string> refresh_llm_client(AppState& state,
                                                       const LlmClientBuilder& build) {
  struct Inputs {
    std::string model;
    std::string base_url;
    bool requires_auth;
    std::string provider;
  };
  Inputs in = state.settings.with([](const infra::settings::Settings& s) {
    return Inputs{s.model, s.base_url, s.requires_auth, s.provider};
  });
  std::string model = in.model.empty() ? default_model_for(in.provider) : in.model;
  const std::string key = infra::secrets::read_api_key(*state.credentials).value_or("");
  if (in.requires_auth && key.empty()) {
    set_llm_client(state, nullptr);
    return {};
  }
  auto client = build(std::move(model), key, in.base_url, in.requires_auth, in.provider);
  if (!client) return client.error();
  set_llm_client(state, std::move(client).value());
  retire_sessions(state);
  return {};
}

zor_core::Result<infra::TryLock::Held, std::string> take_package_job(AppState& state) {
  std::optional<infra::TryLock::Held> held = state.package_job_lock.try_take();
  if (!held) return std::string(kPackageJobBusy);
  return std::move(*held);
}

void reconnect_mcp_servers(AppState& state, const std::string& project_id) {
  std::optional<ProjectMcpScope> scope = state.project_mcp.with([&](auto& scopes) {
    std::optional<ProjectMcpScope> taken;
    auto it = scopes.find(project_id);
    if (it == scopes.end()) return taken;
    taken = std::move(it->second);
    scopes.erase(it);
    return taken;
  });
  if (!scope || !scope->registry) return;
  infra::mcp::connect_mcp_servers(*scope->registry, {}, infra::runtime_workspace::RuntimeEnv{},
                                  std::nullopt);
}

std::shared_ptr<infra::mcp::McpRegistry> mcp_registry_for(
    AppState& state, const std::optional<store::Project>& project, bool local_mcp_or_runtime,
    const infra::settings::Settings& settings) {
  if (!project || !local_mcp_or_runtime) return state.mcp_registry;
  auto reused =
      state.project_mcp.with([&](auto& scopes) -> std::shared_ptr<infra::mcp::McpRegistry> {
        auto it = scopes.find(project->id);
        if (it == scopes.end() || !it->second.registry) return nullptr;
        if (it->second.servers != settings.mcp_servers) return nullptr;
        if (it->second.runtime_paths != settings.runtime_paths) return nullptr;
        return it->second.registry;
      });
  if (reused) return reused;
  auto registry = std::make_shared<infra::mcp::McpRegistry>(state.credentials);
  infra::mcp::connect_mcp_servers(*registry, settings.mcp_servers,
                                  infra::runtime_workspace::build_runtime_env(settings),
                                  project->id);
  // The replaced scope goes outside the lock: dropping its registry may stop its servers.
  ProjectMcpScope replaced = state.project_mcp.with([&](auto& scopes) {
    return std::exchange(scopes[project->id],
                         ProjectMcpScope{settings.mcp_servers, registry, settings.runtime_paths});
  });
  return registry;
}

infra::settings::SettingsResult<infra::settings::EffectiveSettings> effective_project_settings(
    AppState& state, std::string_view conversation_id) {
  return infra::settings::effective_project_settings(state.paths, *state.store,
                                                     state.settings.copy(), conversation_id);
}

std::optional<store::Project> project_root_of(AppState& state, std::string_view conversation_id) {
  return infra::settings::project_root_of(*state.store, conversation_id);
}

zor_core::Result<store::Vault, std::string> open_vault_mirror(const std::filesystem::path& vault) {
  std::error_code error;
  for (const char* folder : {"issues", "conversations"}) {
    std::filesystem::create_directories(vault / folder, error);
    if (error) return error.message();
  }
  return store::Vault{vault};
}

std::string startup_model(const infra::settings::Settings& settings) {
  if (const auto value = zor_core::env::lookup(kModelVariable)) {
    const std::string& model = *value;
    if (zor_core::text::is_valid_utf8(model)) {
      // An empty id is what the user set; requests will carry it, so say so once.
      if (model.empty()) {
        log::warn(kStateTarget, "ZOR_LLM_MODEL is set but empty: requests carry an empty model id");
      }
      return model;
    }
  }
  if (settings.remember_last_model && !settings.model.empty()) return settings.model;
  return default_model_for(settings.provider);
}

void ensure_initial_project(store::Store& store, infra::settings::Settings& settings,
                            const infra::DataPaths& paths) {
  const std::filesystem::path root = paths.data_dir() / kWorkspaceFolder;
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) {
    log::warn(kInitialProjectTarget, kWorkspaceFailed,
              {log::text("path", root.string()), log::text("error", error.message())});
    return;
  }
  const std::string root_text = root.string();
  auto projects = store::all_projects(store);
  if (!projects) {
    log::warn(kInitialProjectTarget, kProjectListFailed,
              {log::text("error", projects.error().display())});
  } else if (projects->empty()) {
    auto project = store::insert_project(store, kInitialProjectName, root_text);
    if (project) {
      log::info(kInitialProjectTarget, kProjectCreated,
                {log::text("id", project->id), log::text("root", root_text)});
    } else {
      log::warn(kInitialProjectTarget, kProjectCreateFailed,
                {log::text("error", project.error().display())});
    }
  }
  if (!settings.work_roots.empty()) return;
  settings.work_roots = {root_text};
  if (auto saved = infra::settings::save_settings_to_disk(paths, settings); !saved) {
    log::warn(kInitialProjectTarget, kWorkRootSaveFailed, {log::text("error", saved.error())});
  }
}

void ensure_initial_project(AppState& state) {
  state.settings.with([&](infra::settings::Settings& settings) {
    ensure_initial_project(*state.store, settings, state.paths);
  });
}

zor_core::Result<std::unique_ptr<AppState>, std::string> build_app_state(
    const infra::DataPaths& paths, std::shared_ptr<infra::logging::LogSink> log_sink,
    std::shared_ptr<infra::secrets::CredentialStore> credentials) {
  const std::filesystem::path vault = paths.vault_dir();
  const std::filesystem::path db_path = paths.store_db_path();
  std::error_code error;
  std::filesystem::create_directories(db_path.parent_path(), error);
  if (error) return error.message();
  if (auto mirror = open_vault_mirror(vault); !mirror) return mirror.error();
  // Opens the database with the mirror, migrates it and refills an empty vault from it.
  auto opened = store::open_store_and_vault(db_path, vault);
  if (!opened) return opened.error().display();
  auto shared_store = std::make_shared<store::Store>(std::move(opened).value());

  AppStateParts parts;
  parts.settings = infra::settings::load_settings(paths);
  parts.active_model = startup_model(parts.settings);
  const std::string key = infra::secrets::read_api_key(*credentials).value_or("");
  if (!parts.settings.requires_auth || !key.empty()) {
    auto client = build_llm_client(parts.active_model, key, parts.settings.base_url,
                                   parts.settings.requires_auth, parts.settings.provider);
    if (!client) return client.error();
    parts.client = std::move(client).value();
  }
  const std::filesystem::path help_db = paths.help_db_path();
  if (std::filesystem::exists(help_db, error)) {
    if (auto index = zor_core::search::HelpIndex::open(help_db)) parts.help_index = *index;
  }
  return std::make_unique<AppState>(paths, std::move(shared_store), std::move(log_sink),
                                    std::move(credentials), std::move(parts));
}

}  // namespace tarn_agent::app
