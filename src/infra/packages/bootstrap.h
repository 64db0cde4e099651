// Putting runtimes and package managers into the runtime workspace. Python comes through uv and
// Node.js through pnpm, each the one runtime detection finds: configured, else the workspace's,
// else the system's on PATH. pnpm itself is installed into the workspace with npm; uv and cargo
// come from the system's own package manager, and scoop, which has no Linux form, keeps its
// checks and then fails with kScoopWindowsOnly, so nothing is downloaded, unpacked or run for it.
// Each function is one job body (run inside the package-job frame); thread-safe.
#pragma once

#include <filesystem>
#include <optional>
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
inline constexpr std::string_view kUvFromSystem =
    "uv はこのシステムのパッケージマネージャで導入してください（例: pipx install uv）";
inline constexpr std::string_view kCargoFromSystem =
    "cargo はこのシステムのパッケージマネージャで導入してください（例: rustup）";
inline constexpr std::string_view kNpmMissing = "npm が見つかりません。先に npm を導入してください";
// pnpm 11 and later refuse global installs unless their own bin folder is on PATH.
inline constexpr std::string_view kPnpmPackage = "pnpm@10";
inline constexpr std::uint64_t kInstallLimitSeconds = 1800;

// The program a bootstrap put in place (a distinct type, since the errors are texts too).
struct ProgramPath {
  std::string text;
};

// The program runtime detection would report for `name`: the configured or workspace program
// (resolve_program), else the one found on this process's PATH; none when neither exists.
std::optional<std::string> find_manager(const runtime_workspace::RuntimeEnv& env,
                                        std::string_view name);

// Where npm puts the workspace's pnpm (its --prefix); the program is linked into pnpm_dir().
std::filesystem::path pnpm_npm_prefix(const runtime_workspace::RuntimeWorkspace& workspace);

// The runtime's manager found by find_manager (else "{m} が見つかりません。先に {m} を導入して
// ください" before anything runs), its install run (1800 s), then its executable: python from the
// first non-empty line of `uv python find <v>` (an existing file), node as
// resolve_executable(pnpm_dir, "node"). Emits "{r} を確認しました: {path}" and returns the path.
zor_core::Result<ProgramPath, std::string> install_runtime(std::string_view runtime,
                                                           std::string_view version,
                                                           const runtime_workspace::RuntimeEnv& env,
                                                           const LineSink& sink);

// "scoop は導入済みです" when the scoop script exists, else kScoopWindowsOnly.
zor_core::Result<ProgramPath, std::string> install_scoop(const runtime_workspace::RuntimeEnv& env,
                                                         const LineSink& sink);

// scoop: install_scoop. uv, cargo: "{m} は導入済みです" when find_manager finds it, else
// kUvFromSystem / kCargoFromSystem, before anything runs. pnpm: "pnpm は導入済みです" when the
// workspace has it; else `npm install --global --prefix <pnpm_npm_prefix> pnpm@10` (1800 s) with
// the npm find_manager finds (none: kNpmMissing), the program linked into pnpm_dir(), then
// "pnpm を確認しました: {path}" ("pnpm の導入に失敗しました（{path} が見つかりません）" when it is
// not there). git: "git は導入済みです" when scoop/shims/git exists, else kScoopWindowsOnly. Any
// other name: "{m} の本体はアプリから導入できません".
zor_core::Result<ProgramPath, std::string> install_manager(std::string_view manager,
                                                           const runtime_workspace::RuntimeEnv& env,
                                                           const LineSink& sink);

// scoop: the scoop folder deleted with its lines. pnpm: the workspace's pnpm (its link in
// pnpm_dir() and the pnpm_npm_prefix folder), each announced "{path} を削除します" and then
// "pnpm を削除しました" ("{path} を削除できません: {error}" on failure, what went stays gone;
// "pnpm は導入されていません" when neither is there). uv, cargo, git: kScoopMissing when the scoop
// script is absent, else kScoopWindowsOnly. Any other: "{m} はこの経路では削除できません".
zor_core::Result<void, std::string> remove_manager(std::string_view manager,
                                                   const runtime_workspace::RuntimeEnv& env,
                                                   const LineSink& sink);

// The app never edits a user PATH here: runs nothing and emits nothing.
void clean_user_path(const runtime_workspace::RuntimeEnv& env, const LineSink& sink);

}  // namespace tarn_agent::infra::packages
