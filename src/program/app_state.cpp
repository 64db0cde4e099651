/*
 * Builds the program's shared state at startup and gives a fresh installation its first project.
 * The build goes from folders to the store, then the trust record, the settings, the model and the
 * client, since each of these steps needs results of earlier ones. The finished parts are moved
 * into one AppState on the heap. Making the first project is a separate step that works either on
 * a finished state or on a bare store with its settings.
 */
#include "program/app_state.h"

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "app/chat_client.h"
#include "help/help_index.h"
#include "infra/own_variables.h"
#include "infra/secrets/secrets.h"
#include "infra/settings/settings_file.h"
#include "store/projects.h"
#include "store/vault_startup.h"
#include "util/file_replace.h"
#include "util/log.h"
#include "util/text.h"

namespace tarn_agent::program {
namespace store = zor_core::store;
namespace log = zor_core::log;
namespace llm = zor_core::llm;

namespace {
constexpr const char* kInitialProjectTarget = "tarn_agent::infra::initial_project";
constexpr const char* kStateTarget = "tarn_agent::infra::app_state";
constexpr const char* kInitialProjectName = "tarn-agent";
// Lies in the data folder and serves both as the root of the initial project and as the default
// work root.
constexpr const char* kWorkspaceFolder = "workspace";

constexpr const char* kWorkspaceFailed = "初期ワークスペースの作成に失敗";
constexpr const char* kProjectListFailed =
    "プロジェクト一覧の取得に失敗（初期プロジェクトを作らない）";
constexpr const char* kProjectCreated = "初期プロジェクトを作成";
constexpr const char* kProjectCreateFailed = "初期プロジェクトの作成に失敗";
constexpr const char* kWorkRootSaveFailed = "初期プロジェクトの作業場所の保存に失敗";
}  // namespace

// For callers with no prepared parts: the trust record is made from the paths, and the state
// starts without a client handed in.
AppState::AppState(infra::DataPaths data_paths, std::shared_ptr<store::Store> store_handle,
                   std::shared_ptr<infra::logging::LogSink> sink,
                   std::shared_ptr<infra::secrets::CredentialStore> credential_store)
    : AppState(std::move(data_paths), std::move(store_handle), std::move(sink),
               std::move(credential_store), AppStateParts{}) {}

// Members are initialised in the order the class declares them, not the order written here. That
// order must put paths before trust, trust before dotenv and credentials before mcp, because each
// later one reads the earlier. The callback in settings_save captures this, so the object must
// stay at its address while the callback can run.
AppState::AppState(infra::DataPaths data_paths, std::shared_ptr<store::Store> store_handle,
                   std::shared_ptr<infra::logging::LogSink> sink,
                   std::shared_ptr<infra::secrets::CredentialStore> credential_store,
                   AppStateParts parts)
    : paths(std::move(data_paths)),
      store(std::move(store_handle)),
      log_sink(std::move(sink)),
      credentials(std::move(credential_store)),
      sound_tx(std::move(parts.sound_tx)),
      trust(parts.trust ? std::move(parts.trust)
                        : std::make_shared<infra::settings::TrustRecord>(paths)),
      dotenv(std::move(parts.dotenv), *trust),
      settings(std::move(parts.settings)),
      model(std::move(parts.client), std::move(parts.active_model)),
      mcp(credentials),
      tools(std::move(parts.help_index)),
      runtimes(infra::runtime_workspace::RuntimeWorkspace(paths.runtime_root())),
      turn_services{paths, store, credentials,        settings, model,
                    mcp,   tools, runtimes.workspace, sessions, *trust},
      settings_save{paths,
                    settings,
                    model,
                    *credentials,
                    [this] { session::retire_sessions(sessions); },
                    mcp,
                    runtimes.workspace,
                    *trust} {}

// The session threads use every member: they are joined before any goes.
AppState::~AppState() { sessions.map.shut_down(std::chrono::steady_clock::time_point::max()); }

// Makes the two folders with access for the owner only and stops at the first that fails, leaving
// one already made in place. The database is not touched here.
zor_core::Result<store::Vault, std::string> open_vault_mirror(const std::filesystem::path& vault) {
  for (const char* folder : {"issues", "conversations"}) {
    if (auto made = zor_core::files::create_owner_only_folders(vault / folder); !made) {
      return made.error().message();
    }
  }
  return store::Vault{vault};
}

// The variable wins over the remembered model, which wins over the provider's default. With the
// variable at "x" and "y" remembered the result is "x"; without the variable it is "y", or the
// default when remembering is off. A value that is not valid UTF-8 is passed over without a
// message.
std::string startup_model(const infra::settings::Settings& settings) {
  if (const auto value = infra::own_variable(infra::OwnVariable::kModel)) {
    const std::string& model = *value;
    if (zor_core::text::is_valid_utf8(model)) {
      // An empty id is what the user set; requests will carry it, so say so once.
      if (model.empty()) {
        log::warn(kStateTarget, "ZOR_LLM_MODEL is set but empty: requests carry an empty model id");
      }
      return model;
    }
  }
  // An empty remembered model counts as none, unlike an empty variable, which is used as it is.
  if (settings.remember_last_model && !settings.model.empty()) return settings.model;
  return app::default_model_for(settings.provider);
}

namespace {

// Makes the workspace folder and, when the store has no project, the initial one rooted there;
// the folder's text, or nothing when it could not be made.
std::optional<std::string> initial_project(store::Store& store, const infra::DataPaths& paths) {
  const std::filesystem::path root = paths.data_dir() / kWorkspaceFolder;
  std::error_code error;
  // A folder that already exists is no error, so this can run at each start.
  std::filesystem::create_directories(root, error);
  if (error) {
    log::warn(kInitialProjectTarget, kWorkspaceFailed,
              {log::text("path", root.string()), log::text("error", error.message())});
    return std::nullopt;
  }
  const std::string root_text = root.string();
  // A failed listing must not be taken for an empty store, or an initial project could be added
  // beside existing ones.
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
  // Returned even when the project could not be listed or inserted: the folder exists and can
  // still be the work root.
  return root_text;
}

void adopt_work_root(infra::settings::Settings& settings, const std::string& root_text,
                     infra::settings::TrustRecord& trust) {
  // Work roots already chosen are kept; only an empty list gets the default.
  if (!settings.work_roots.empty()) return;
  settings.work_roots = {root_text};
  // A failed save is only logged. The root stays in the settings in memory, so this run can use
  // it.
  if (auto saved = infra::settings::save_settings_to_disk(trust, settings); !saved) {
    log::warn(kInitialProjectTarget, kWorkRootSaveFailed, {log::text("error", saved.error())});
  }
}

}  // namespace

// Changes the given settings directly and takes no lock, so the caller must see to it that nothing
// else uses them meanwhile.
void ensure_initial_project(store::Store& store, infra::settings::Settings& settings,
                            infra::settings::TrustRecord& trust) {
  if (auto root = initial_project(store, trust.paths())) adopt_work_root(settings, *root, trust);
}

void ensure_initial_project(AppState& state) {
  // The store is called with no lock held; the settings lock covers the default work root and
  // its save only.
  const std::optional<std::string> root = initial_project(*state.store, state.paths);
  if (!root) return;
  // The test for an empty list runs inside the update too, so work roots set since the folder was
  // made are not overwritten.
  state.settings.update(
      [&](infra::settings::Settings& settings) { adopt_work_root(settings, *root, *state.trust); });
}

// Failing to make the folders, open the store or build a client ends the start with an error.
// Failing to narrow the folder's permissions, read the key or open the help index does not: the
// state is then built without that part.
zor_core::Result<std::unique_ptr<AppState>, std::string> build_app_state(
    const infra::DataPaths& paths, std::shared_ptr<infra::logging::LogSink> log_sink,
    std::shared_ptr<infra::secrets::CredentialStore> credentials, KeyRead key_read,
    app::DotenvOutcome dotenv) {
  const std::filesystem::path vault = paths.vault_dir();
  const std::filesystem::path db_path = paths.store_db_path();
  std::error_code error;
  // The data folder holds the store, the trust records, the tasks and the logs: its owner's only.
  std::filesystem::create_directories(paths.data_dir(), error);
  if (error) return error.message();
  // Replaces the mode instead of adding to it: a folder at 0755 ends at 0700.
  std::filesystem::permissions(paths.data_dir(), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, error);
  if (error) {
    log::warn(kStateTarget, "the data folder could not be made its owner's only",
              {log::text("path", paths.data_dir().string()), log::text("error", error.message())});
    error.clear();
  }
  std::filesystem::create_directories(db_path.parent_path(), error);
  if (error) return error.message();
  // Only success matters here; the returned vault is dropped, and the store is opened from the
  // path below.
  if (auto mirror = open_vault_mirror(vault); !mirror) return mirror.error();
  // Opens the database with the mirror, migrates it and refills an empty vault from it.
  auto opened = store::open_store_and_vault(db_path, vault);
  if (!opened) return opened.error().display();
  auto shared_store = std::make_shared<store::Store>(std::move(opened).value());

  AppStateParts parts;
  parts.dotenv = std::move(dotenv);
  // The same record loads the settings here and later goes into the state, so both work with one
  // object.
  parts.trust = std::make_shared<infra::settings::TrustRecord>(paths);
  parts.trust->keep_owner_only();
  parts.settings = infra::settings::load_settings(*parts.trust);
  parts.active_model = startup_model(parts.settings);
  // The key is read now only if the caller asks for it and the provider needs one; otherwise the
  // credential store is left alone here.
  const bool read_key = key_read == KeyRead::kNow && parts.settings.requires_auth;
  const std::string key = read_key ? infra::secrets::read_api_key(*credentials).value_or("") : "";
  // Three cases: no authentication needed builds a client with an empty key, a key that was read
  // builds one with it, and a needed but absent key leaves the client empty while the start goes
  // on.
  if (!parts.settings.requires_auth || !key.empty()) {
    auto client = app::build_llm_client(parts.active_model, key, parts.settings.base_url,
                                        parts.settings.requires_auth, parts.settings.provider);
    if (!client) return client.error();
    parts.client = std::move(client).value();
  }
  const std::filesystem::path help_db = paths.help_db_path();
  // With the error argument a failed lookup counts as no file instead of throwing.
  if (std::filesystem::exists(help_db, error)) {
    if (auto index = zor_core::help::HelpIndex::open(help_db)) parts.help_index = *index;
  }
  // The credentials are moved only here, after the key read above has used them.
  auto state = std::make_unique<AppState>(paths, std::move(shared_store), std::move(log_sink),
                                          std::move(credentials), std::move(parts));
  // Called on the finished state because it acts on the state's own model, and done even when the
  // settings need no authentication.
  if (key_read == KeyRead::kLater) state->model.startup_key.begin();
  return state;
}

}  // namespace tarn_agent::program
