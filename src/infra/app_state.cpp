/*
 * Assembles the state the program runs on and keeps its chat client replaceable. Start-up goes in
 * a fixed order: folders, store, first project, state object, client. A folder, store or client
 * error ends it with a text, while trouble with the first project is only logged. Afterwards the
 * client slot is the one part that changes, through a getter and a setter that share its mutex.
 */
#include "infra/app_state.h"

#include <system_error>
#include <utility>

#include "infra/data_dir.h"
#include "infra/secrets/secrets.h"
#include "infra/vault_paths.h"
#include "store/projects.h"
#include "store/vault.h"
#include "util/log.h"

namespace tarn_agent::infra {
namespace store = zor_core::store;
namespace log = zor_core::log;

namespace {
constexpr const char* kInitialProjectTarget = "tarn_agent::infra::initial_project";
constexpr const char* kInitialProjectName = "tarn-agent";
constexpr const char* kWorkspaceFolder = "workspace";
}  // namespace

AppState::AppState(std::shared_ptr<store::Store> store_handle,
                   std::shared_ptr<logging::LogSink> sink,
                   std::shared_ptr<secrets::CredentialStore> credential_store)
    : store(std::move(store_handle)),
      log_sink(std::move(sink)),
      credentials(std::move(credential_store)) {}

std::shared_ptr<zor_core::llm::OpenAiCompatClient> llm_client(AppState& state) {
  // The lock covers only the pointer copy. A caller keeps its client alive through that copy even
  // when the slot is replaced meanwhile.
  std::lock_guard lock(state.client_mu_);
  return state.client_;
}

void set_llm_client(AppState& state, std::shared_ptr<zor_core::llm::OpenAiCompatClient> client) {
  std::lock_guard lock(state.client_mu_);
  state.client_ = std::move(client);
}

zor_core::Result<void, std::string> refresh_llm_client(AppState& state) {
  const std::optional<std::string> key = secrets::read_api_key(*state.credentials);
  // A missing or empty key counts as success with an empty slot, so start-up works before a key is
  // entered.
  if (!key || key->empty()) {
    set_llm_client(state, nullptr);
    return {};
  }
  auto client = zor_core::llm::new_openai_client(zor_core::llm::llm_config_new(*key));
  // Returns before the slot is touched, so a failed rebuild keeps the earlier client.
  if (!client) return client.error().display();
  set_llm_client(state, std::move(client).value());
  return {};
}

void ensure_initial_project(store::Store& store, const std::filesystem::path& data_dir) {
  auto projects = store::all_projects(store);
  if (!projects) {
    log::warn(kInitialProjectTarget, "cannot list projects",
              {log::text("error", projects.error().display())});
    return;
  }
  // Any existing project ends the work here, so later starts add no second one.
  if (!projects->empty()) return;
  const std::filesystem::path root = data_dir / kWorkspaceFolder;
  std::error_code error;
  // The folder comes before the row, so a failure here leaves no project that points to a missing
  // folder.
  std::filesystem::create_directories(root, error);
  if (error) {
    log::warn(kInitialProjectTarget, "cannot create the workspace folder",
              {log::text("path", root.string()), log::text("error", error.message())});
    return;
  }
  auto project = store::insert_project(store, kInitialProjectName, root.string());
  if (!project) {
    log::warn(kInitialProjectTarget, "cannot add the initial project",
              {log::text("error", project.error().display())});
    return;
  }
  log::info(kInitialProjectTarget, "initial project created", {log::text("path", root.string())});
}

zor_core::Result<std::unique_ptr<AppState>, std::string> build_app_state(
    std::shared_ptr<logging::LogSink> log_sink,
    std::shared_ptr<secrets::CredentialStore> credentials) {
  const std::filesystem::path data_dir = app_data_dir();
  const std::filesystem::path db_path = store_db_path();
  std::error_code error;
  std::filesystem::create_directories(data_dir, error);
  // Both calls share one error code, and a successful second call would clear the first one's
  // failure.
  if (!error) std::filesystem::create_directories(db_path.parent_path(), error);
  if (error) return error.message();
  auto opened = store::open_store_and_vault(db_path, vault_dir());
  if (!opened) return opened.error().display();
  auto shared = std::make_shared<store::Store>(std::move(opened).value());
  // Must run before the store pointer is moved into the state below.
  ensure_initial_project(*shared, data_dir);
  auto state =
      std::make_unique<AppState>(std::move(shared), std::move(log_sink), std::move(credentials));
  TRY_VOID(refresh_llm_client(*state));
  return state;
}

}  // namespace tarn_agent::infra
