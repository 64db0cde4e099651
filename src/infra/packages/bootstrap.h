// Putting runtimes and package managers into the runtime workspace. Python comes through uv and
// Node.js through pnpm, whichever is configured or lies in the workspace. The managers
// themselves would come through scoop, which has no Linux form: those steps keep their checks
// and then fail with kScoopWindowsOnly, so nothing is downloaded, unpacked or run for them.
// Each function is one job body (run inside the package-job frame); thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "infra/packages/package_run.h"
#include "infra/runtime_workspace/runtime_env.h"
#include "util/result.h"

namespace tarn_agent::infra::packages {

inline constexpr std::string_view kScoopWindowsOnly =
    "scoop は Windows 専用のため、このシステムでは使えません";
inline constexpr std::string_view kScoopAlreadyInstalled = "scoop は導入済みです";
inline constexpr std::string_view kScoopNotInstalled = "scoop は導入されていません";
inline constexpr std::string_view kScoopMissing = "scoop が見つかりません";
inline constexpr std::string_view kScoopRemoved = "scoop を削除しました";
inline constexpr std::uint64_t kInstallLimitSeconds = 1800;

// The program a bootstrap put in place (a distinct type, since the errors are texts too).
struct ProgramPath {
  std::string text;
};

// The runtime's install run (1800 s), then its executable: python from the first non-empty line
// of `uv python find <v>` (an existing file), node as resolve_executable(pnpm_dir, "node").
// Emits "{r} を確認しました: {path}" and returns the path.
zor_core::Result<ProgramPath, std::string> install_runtime(std::string_view runtime,
                                                           std::string_view version,
                                                           const runtime_workspace::RuntimeEnv& env,
                                                           const LineSink& sink);

// "scoop は導入済みです" when the scoop script exists, else kScoopWindowsOnly.
zor_core::Result<ProgramPath, std::string> install_scoop(const runtime_workspace::RuntimeEnv& env,
                                                         const LineSink& sink);

// scoop: install_scoop. uv, pnpm, cargo, git: "{m} は導入済みです" when scoop/shims/<m> exists,
// else kScoopWindowsOnly. Any other name: "{m} の本体はアプリから導入できません".
zor_core::Result<ProgramPath, std::string> install_manager(std::string_view manager,
                                                           const runtime_workspace::RuntimeEnv& env,
                                                           const LineSink& sink);

// scoop: the scoop folder deleted with its lines. uv, pnpm, cargo, git: kScoopMissing when the
// scoop script is absent, else kScoopWindowsOnly. Any other: "{m} はこの経路では削除できません".
zor_core::Result<void, std::string> remove_manager(std::string_view manager,
                                                   const runtime_workspace::RuntimeEnv& env,
                                                   const LineSink& sink);

// The app never edits a user PATH here: runs nothing and emits nothing.
void clean_user_path(const runtime_workspace::RuntimeEnv& env, const LineSink& sink);

}  // namespace tarn_agent::infra::packages
