/*
 * Installs and removes packages, package managers and runtimes, and lists what is installed.
 * Arguments are checked and the project id is turned into a folder first; the work then runs as a
 * lambda inside run_package_job, which hands it the environment and the line sink. Whether a
 * package went in or out is judged by listing the packages again, not by the manager's run alone.
 * After a manager or runtime has changed, refresh_runtime_state follows the finished job and its
 * rows are the reply.
 */
#include "commands/packages/package_commands.h"

#include <filesystem>

#include "commands/command.h"
#include "commands/packages/package_job.h"
#include "infra/packages/bootstrap.h"
#include "infra/packages/installed_list.h"
#include "infra/packages/package_run.h"
#include "infra/runtime_workspace/runtime_workspace.h"

namespace tarn_agent::commands::packages {
namespace fs = std::filesystem;
namespace ws = infra::runtime_workspace;
namespace pk = infra::packages;

namespace {

// The error_code overload keeps a path that cannot be examined from throwing; such a path counts
// as absent.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

}  // namespace

PackageResult<Rows> list_packages(const PackageServices& services,
                                  const std::optional<std::string>& project_id) {
  // No project id gives an empty folder, which makes the listing app-wide; an unknown id ends the
  // command here.
  TRY(std::optional<fs::path> folder, find_project(services.store, project_id));
  return pk::list_installed_tools(folder,
                                  runtime_env_of(services.runtimes.workspace, services.settings));
}

PackageResult<Rows> install_package(ipc::AppHandle& app, const PackageServices& services,
                                    PackageManager manager, PackageKind kind,
                                    std::string_view package,
                                    const std::optional<std::string>& project_id) {
  // Calls the overload below with the real runner, so both share one sequence of steps.
  return install_package(
      app, services, manager, kind, package, project_id,
      [](const pk::PackageCommand& command, const ws::RuntimeEnv& env, const pk::LineSink& sink,
         std::uint64_t limit) { return pk::run_package_manager(command, env, sink, limit); });
}

PackageResult<Rows> install_package(ipc::AppHandle& app, const PackageServices& services,
                                    PackageManager manager, PackageKind kind,
                                    std::string_view package,
                                    const std::optional<std::string>& project_id,
                                    const ManagerRun& run) {
  TRY(pk::ValidName valid, failed_on_error(pk::validate_package_name(package)));
  // An owned copy of the checked text; the job captures it by reference and uses it for the
  // command, the list check and the messages.
  const std::string name = valid.text;
  TRY(std::optional<fs::path> folder, find_project(services.store, project_id));
  return run_package_job<Rows>(
      app, services,
      [&](const ws::RuntimeEnv& env,
          const pk::LineSink& sink) -> zor_core::Result<Rows, std::string> {
        // Built before anything is run: if no command can be made, the job ends without having
        // initialised a folder.
        TRY(pk::PackageCommand command,
            pk::build_install_args(env.workspace, manager, kind, name, folder));
        // Checked on disk in each scoop job, so a scoop installed a moment ago is found without
        // any refresh.
        if (manager == PackageManager::kScoop && !entry_exists(env.workspace.scoop_script_path())) {
          return std::string(kScoopScriptMissing);
        }
        // Only a library needs a project to be added to. Without a project folder the workspace's
        // py_dir serves, for pnpm as well as uv, and an init runs just when the manifest is
        // lacking, so an existing one is left alone.
        if (kind == PackageKind::kLibrary) {
          const fs::path dir = folder ? *folder : env.workspace.py_dir();
          if (manager == PackageManager::kPnpm && pk::lacks_package_json(dir)) {
            TRY_VOID(run(pk::pnpm_init_command(dir), env, sink, kRunLimitSeconds));
          } else if (manager == PackageManager::kUv && pk::lacks_pyproject(dir)) {
            TRY_VOID(run(pk::uv_init_command(dir), env, sink, kRunLimitSeconds));
          }
        }
        // The limit holds for each run, not for the whole job: a pnpm library in a new folder may
        // take 600 s for the init and another 600 s for the install, while a cargo install gets
        // 1800 s.
        const std::uint64_t limit =
            manager == PackageManager::kCargo ? kCargoInstallLimitSeconds : kRunLimitSeconds;
        TRY_VOID(run(command, env, sink, limit));
        // Read with the same folder and env as the install, so a package that landed elsewhere
        // does not count as installed.
        Rows rows = pk::list_installed_tools(folder, env);
        if (!pk::package_listed(rows, manager, kind, name)) {
          return name + " は導入後の一覧に現れませんでした（インストールは完了していません）";
        }
        sink(name + " を確認しました");
        return rows;
      });
}

PackageResult<Rows> uninstall_package(ipc::AppHandle& app, const PackageServices& services,
                                      PackageManager manager, PackageKind kind,
                                      std::string_view package,
                                      const std::optional<std::string>& project_id) {
  TRY(pk::ValidName valid, failed_on_error(pk::validate_package_name(package)));
  const std::string name = valid.text;
  TRY(std::optional<fs::path> folder, find_project(services.store, project_id));
  return run_package_job<Rows>(
      app, services,
      [&](const ws::RuntimeEnv& env,
          const pk::LineSink& sink) -> zor_core::Result<Rows, std::string> {
        TRY(pk::PackageCommand command,
            pk::build_uninstall_args(env.workspace, manager, kind, name, folder));
        TRY_VOID(pk::run_package_manager(command, env, sink, kRunLimitSeconds));
        // The manager may report success and still leave the package, so the rows decide: the name
        // still being listed turns the job into a failure, else these same rows are the reply.
        Rows rows = pk::list_installed_tools(folder, env);
        if (pk::package_listed(rows, manager, kind, name)) {
          return name + " が一覧に残っています（削除できていません）";
        }
        return rows;
      });
}

PackageResult<RuntimeRows> bootstrap_runtime(ipc::AppHandle& app, const PackageServices& services,
                                             std::string_view runtime, std::string_view version) {
  TRY(pk::ValidName checked, failed_on_error(pk::validate_package_name(version)));
  // The fresh state below finds the program again.
  TRY_VOID(run_package_job<pk::ProgramPath>(
      app, services, [&](const ws::RuntimeEnv& env, const pk::LineSink& sink) {
        // Uses the checked text, not the raw version; capturing by reference is fine because the
        // job has run by the time this statement ends.
        return pk::install_runtime(runtime, checked.text, env, sink);
      }));
  // Reached only when the job succeeded, and outside its frame, so reconnecting servers does not
  // hold the package-job lock.
  return refresh_runtime_state(services);
}

PackageResult<void> bootstrap_scoop(ipc::AppHandle& app, const PackageServices& services) {
  // Scoop reports where it went; nothing here keeps it.
  TRY_VOID(run_package_job<pk::ProgramPath>(
      app, services, [](const ws::RuntimeEnv& env, const pk::LineSink& sink) {
        return pk::install_scoop(env, sink);
      }));
  // No refresh here, unlike after the other bootstraps: the reply carries no runtime rows.
  return {};
}

PackageResult<RuntimeRows> bootstrap_manager(ipc::AppHandle& app, const PackageServices& services,
                                             std::string_view manager) {
  // The fresh state below finds the program again.
  TRY_VOID(run_package_job<pk::ProgramPath>(
      app, services, [&](const ws::RuntimeEnv& env, const pk::LineSink& sink) {
        return pk::install_manager(manager, env, sink);
      }));
  return refresh_runtime_state(services);
}

PackageResult<RuntimeRows> uninstall_manager(ipc::AppHandle& app, const PackageServices& services,
                                             std::string_view manager) {
  // remove_manager yields no value to pass on, so the job is typed bool and its true means no more
  // than "finished".
  TRY_VOID(run_package_job<bool>(app, services,
                                 [&](const ws::RuntimeEnv& env, const pk::LineSink& sink)
                                     -> zor_core::Result<bool, std::string> {
                                   TRY_VOID(pk::remove_manager(manager, env, sink));
                                   return true;
                                 }));
  // The env is built anew here, so the rows and the server connections reflect the state after the
  // removal.
  return refresh_runtime_state(services);
}

}  // namespace tarn_agent::commands::packages
