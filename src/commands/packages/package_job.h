// The frame around every command that changes the runtime workspace, and what the package
// commands share: one job at a time (the package-job lock, tried and never waited on), the
// runtime environment of the current settings, the event sink that forwards each line as a
// `runtime:install` event, and the "失敗: " line of a failed job; the refresh after a manager or
// runtime change; the project lookup; the tool definitions of the managers and of one installed
// program. Thread-safe; the lock is held only while a job runs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "infra/packages/package_run.h"
#include "infra/runtime_workspace/runtime_env.h"
#include "infra/runtimes/runtime_detection.h"
#include "ipc/app_handle.h"
#include "program/app_state.h"
#include "session/adapters/session_adapters.h"
#include "tools/tool_records.h"
#include "util/result.h"

namespace tarn_agent::commands::packages {

inline constexpr std::string_view kJobBusyText = app::kPackageJobBusy;
inline constexpr std::string_view kFailedPrefix = "失敗: ";
inline constexpr std::string_view kProjectNotFoundText = "プロジェクトが見つかりません: ";
inline constexpr std::string_view kNoExecutable =
    "実行ファイルのパスが分からないためツール化できません";
inline constexpr std::string_view kRuntimeInstallEvent = "runtime:install";

// Why a package or runtime command failed; display() is the page's text.
struct PackageError {
  enum class Kind {
    kProjectNotFound,  // detail: the id asked for
    kJobBusy,          // another job holds the lock
    kFailed,           // a check, a run, the listing or the store said no; detail: its text
  };
  Kind kind = Kind::kFailed;
  std::string detail;

  static PackageError project_not_found(std::string id) {
    return {Kind::kProjectNotFound, std::move(id)};
  }
  static PackageError job_busy() { return {Kind::kJobBusy, {}}; }
  static PackageError failed(std::string text) { return {Kind::kFailed, std::move(text)}; }
  std::string display() const;
  bool operator==(const PackageError&) const = default;
};
template <typename T>
using PackageResult = zor_core::Result<T, PackageError>;

// A callee's text failure as kFailed.
template <typename T>
PackageResult<T> failed_on_error(zor_core::Result<T, std::string>&& result) {
  if (!result) return PackageError::failed(std::move(result).error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

// Emits `runtime:install` with {"line": line}: the session host's, shared with the agent's runs.
using session::emit_runtime_install;

// What a package or runtime job reaches: the settings in force (its runtime environment), the
// runtimes (the job lock, the detection), the MCP servers restarted after a runtime change and the
// store (the projects' folders).
struct PackageServices {
  app::GlobalSettings& settings;
  app::Runtimes& runtimes;
  app::McpServers& mcp;
  zor_core::store::Store& store;
};

// The runtime environment of the current settings (built under the settings lock).
infra::runtime_workspace::RuntimeEnv runtime_env_of(
    const infra::runtime_workspace::RuntimeWorkspace& workspace, app::GlobalSettings& settings);

// Runs `job` alone: when another job holds the lock, job_busy() at once with nothing emitted.
// Otherwise the job gets the environment and the event sink; the lock is released on every
// path, and then a failure is emitted as "失敗: " + its text and returned as kFailed.
template <typename T>
using PackageJob = std::function<zor_core::Result<T, std::string>(
    const infra::runtime_workspace::RuntimeEnv&, const infra::packages::LineSink&)>;

PackageResult<void> run_package_job_void(ipc::AppHandle& app, const PackageServices& services,
                                         const PackageJob<bool>& job);

template <typename T>
PackageResult<T> run_package_job(ipc::AppHandle& app, const PackageServices& services,
                                 const PackageJob<T>& job) {
  std::optional<T> value;
  auto ran = run_package_job_void(
      app, services,
      [&](const infra::runtime_workspace::RuntimeEnv& env,
          const infra::packages::LineSink& sink) -> zor_core::Result<bool, std::string> {
        auto result = job(env, sink);
        if (!result) return result.error();
        value = std::move(*result);
        return true;
      });
  if (!ran) return ran.error();
  return std::move(*value);
}

// Restarts the global registry's servers with a fresh environment, stops every project
// registry (they reconnect on their next turn), then detects the runtimes anew.
std::vector<infra::runtimes::DetectedRuntime> refresh_runtime_state(
    const PackageServices& services);

// No id: no folder. Otherwise the root of the project with exactly that id, else
// project_not_found(id); a store error is kFailed with its text.
PackageResult<std::optional<std::filesystem::path>> find_project(
    zor_core::store::Store& store, const std::optional<std::string>& project_id);

// The tool definition of one package manager and its resolved program. scoop's runs /bin/sh to
// answer kScoopWindowsOnly (on standard error, exit code 1), whatever it is given.
zor_core::tools::ToolDef package_manager_tool(
    const infra::runtime_workspace::RuntimeWorkspace& workspace, std::string_view manager,
    std::string_view program);
std::vector<zor_core::tools::ToolDef> manager_tool_defs(
    const std::vector<std::string_view>& managers, const infra::runtime_workspace::RuntimeEnv& env);
// pnpm, uv, cargo and scoop, in this order.
std::vector<zor_core::tools::ToolDef> package_manager_tool_defs(app::GlobalSettings& settings,
                                                                const app::Runtimes& runtimes);
// A custom tool for one installed program: kNoExecutable when the executable is blank, then the
// name check's messages.
zor_core::Result<zor_core::tools::ToolDef, std::string> package_tool_def(
    std::string_view name, std::string_view executable, std::string_view description);

}  // namespace tarn_agent::commands::packages
