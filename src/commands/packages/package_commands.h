// The package and runtime commands of the library and runtime settings panels. Jobs run inside
// the package-job frame (package_job.h); listings do not. Argument checks (name, version,
// project) come before the frame: they neither take the lock nor emit anything.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/packages/package_job.h"
#include "infra/packages/package_command.h"
#include "infra/packages/package_run.h"
#include "infra/runtime_workspace/runtime_env.h"
#include "infra/runtimes/runtime_detection.h"
#include "ipc/app_handle.h"
#include "util/result.h"

namespace tarn_agent::commands::packages {

inline constexpr std::string_view kScoopScriptMissing =
    "scoop が見つかりません。設定「ランタイム」の scoop の行から先に導入してください";
inline constexpr std::uint64_t kCargoInstallLimitSeconds = 1800;
inline constexpr std::uint64_t kRunLimitSeconds = 600;

using infra::packages::InstalledPackage;
using infra::packages::PackageKind;
using infra::packages::PackageManager;
using Rows = std::vector<InstalledPackage>;
using RuntimeRows = std::vector<infra::runtimes::DetectedRuntime>;

// The rows of the project (its manifests) or app-wide; fails only as find_project does.
PackageResult<Rows> list_packages(const PackageServices& services,
                                  const std::optional<std::string>& project_id);

// The library folder prepared (pnpm init / uv init), the install run (1800 s for cargo, else
// 600 s), then the list read again: "{pkg} を確認しました" when the package is in it, else
// "{pkg} は導入後の一覧に現れませんでした（インストールは完了していません）".
PackageResult<Rows> install_package(ipc::AppHandle& app, const PackageServices& services,
                                    PackageManager manager, PackageKind kind,
                                    std::string_view package,
                                    const std::optional<std::string>& project_id);
// The same with each manager run going through `run` (run_package_manager's signature), so that
// a caller can see the commands and their limits.
using ManagerRun = std::function<zor_core::Result<void, std::string>(
    const infra::packages::PackageCommand&, const infra::runtime_workspace::RuntimeEnv&,
    const infra::packages::LineSink&, std::uint64_t limit_seconds)>;
PackageResult<Rows> install_package(ipc::AppHandle& app, const PackageServices& services,
                                    PackageManager manager, PackageKind kind,
                                    std::string_view package,
                                    const std::optional<std::string>& project_id,
                                    const ManagerRun& run);
// The removal run (600 s), then "{pkg} が一覧に残っています（削除できていません）" when still
// listed.
PackageResult<Rows> uninstall_package(ipc::AppHandle& app, const PackageServices& services,
                                      PackageManager manager, PackageKind kind,
                                      std::string_view package,
                                      const std::optional<std::string>& project_id);

// The version checked as a package name, install_runtime as the job, then the refresh.
PackageResult<RuntimeRows> bootstrap_runtime(ipc::AppHandle& app, const PackageServices& services,
                                             std::string_view runtime, std::string_view version);
PackageResult<void> bootstrap_scoop(ipc::AppHandle& app, const PackageServices& services);
PackageResult<RuntimeRows> bootstrap_manager(ipc::AppHandle& app, const PackageServices& services,
                                             std::string_view manager);
PackageResult<RuntimeRows> uninstall_manager(ipc::AppHandle& app, const PackageServices& services,
                                             std::string_view manager);

}  // namespace tarn_agent::commands::packages
