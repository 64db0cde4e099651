/*
 * Installs, finds and removes package managers and runtimes, reporting progress as lines to the
 * sink and failure as an error text. find_manager is the shared lookup that the installs rely on
 * before they run a command. After a command succeeds, the installed program is looked up again,
 * and only then is success reported. Nothing is rolled back when a later step fails. Managers
 * other than pnpm are only detected here, not installed.
 */
#include "infra/packages/bootstrap.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "infra/packages/package_command.h"
#include "infra/runtime_workspace/runtime_workspace.h"
#include "util/process.h"
#include "util/text.h"

namespace tarn_agent::infra::packages {
namespace fs = std::filesystem;
namespace ws = runtime_workspace;

namespace {

// Looks at the entry itself without following a link, so a link whose target is gone still counts
// as present and remove_pnpm can delete it. An entry that cannot be examined counts as absent.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

// Follows links, unlike entry_exists: a link to a regular file passes, a folder or a dangling link
// does not.
bool is_existing_file(std::string_view path) {
  struct stat info {};
  return ::stat(std::string(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_scoop_manager(std::string_view manager) {
  return manager == "uv" || manager == "pnpm" || manager == "cargo" || manager == "git";
}

zor_core::Result<ProgramPath, std::string> install_pnpm(const ws::RuntimeEnv& env,
                                                        const LineSink& sink) {
  const fs::path program = env.workspace.pnpm_dir() / "pnpm";
  if (resolve_executable(env.workspace.pnpm_dir(), "pnpm")) {
    sink("pnpm は導入済みです");
    return ProgramPath{ws::path_text(program)};
  }
  if (!find_manager(env, "npm")) return std::string(kNpmMissing);
  const fs::path prefix = pnpm_npm_prefix(env.workspace);
  TRY_VOID(run_package_manager(
      package_command("npm", {"install", "--global", "--prefix", ws::path_text(prefix),
                              std::string(kPnpmPackage)}),
      env, sink, kInstallLimitSeconds));
  const std::string missing =
      "pnpm の導入に失敗しました（" + ws::path_text(program) + " が見つかりません）";
  // npm's result is checked before the old entry in pnpm_dir() is touched, so a failed install
  // leaves that entry as it was.
  if (!resolve_executable(prefix / "bin", "pnpm")) return missing;
  // Linked, not copied: npm's launcher finds its package relative to where it really lies.
  std::error_code ec;
  fs::create_directories(program.parent_path(), ec);
  // create_symlink fails when something already lies at the path, so an old link has to go first.
  // Each call overwrites `ec`, so the test below sees only the outcome of the linking.
  fs::remove(program, ec);
  fs::create_symlink(prefix / "bin" / "pnpm", program, ec);
  if (ec || !resolve_executable(env.workspace.pnpm_dir(), "pnpm")) return missing;
  sink("pnpm を確認しました: " + ws::path_text(program));
  return ProgramPath{ws::path_text(program)};
}

// Removes the workspace's pnpm: its link in pnpm_dir(), then npm's folder that the link points
// into. pnpm_dir() itself stays: it is PNPM_HOME and holds what pnpm installed.
zor_core::Result<void, std::string> remove_pnpm(const ws::RuntimeEnv& env, const LineSink& sink) {
  const fs::path program = env.workspace.pnpm_dir() / "pnpm";
  const fs::path prefix = pnpm_npm_prefix(env.workspace);
  if (!entry_exists(program) && !entry_exists(prefix)) {
    sink("pnpm は導入されていません");
    return {};
  }
  // The link goes before the folder it points into, so stopping between the two leaves no dangling
  // link. remove_all on a link deletes the link and not its target. After a failure a second call
  // picks up whatever remains.
  for (const fs::path& entry : {program, prefix}) {
    if (!entry_exists(entry)) continue;
    const std::string text = ws::path_text(entry);
    sink(text + " を削除します");
    std::error_code ec;
    fs::remove_all(entry, ec);
    if (ec) return text + " を削除できません: " + ec.message();
  }
  sink("pnpm を削除しました");
  return {};
}

}  // namespace

std::optional<std::string> find_manager(const ws::RuntimeEnv& env, std::string_view name) {
  std::string program = ws::resolve_program(env, name);
  // Getting the bare name back means nothing was configured or found in the workspace: "uv" is
  // then searched on PATH, while "/opt/uv" is returned at once, without a check here that it
  // exists.
  if (program != name) return program;
  const char* path = std::getenv("PATH");
  if (auto found = zor_core::process::find_program(program, path ? path : "")) {
    return ws::path_text(*found);
  }
  return std::nullopt;
}

// Both install_pnpm and remove_pnpm take the folder from here; changing it would leave earlier
// installs where removal no longer looks.
fs::path pnpm_npm_prefix(const ws::RuntimeWorkspace& workspace) { return workspace.root() / "npm"; }

zor_core::Result<ProgramPath, std::string> install_runtime(std::string_view runtime,
                                                           std::string_view version,
                                                           const ws::RuntimeEnv& env,
                                                           const LineSink& sink) {
  // An error from building the command returns here, before any manager is looked up or run.
  TRY(PackageCommand command, runtime_install_command(runtime, version));
  if (!find_manager(env, command.program)) {
    return command.program + " が見つかりません。先に " + command.program + " を導入してください";
  }
  TRY_VOID(run_package_manager(command, env, sink, kInstallLimitSeconds));
  std::optional<std::string> executable;
  if (runtime == "python") {
    // The install run does not tell where Python went, so uv is asked. If that query fails,
    // `executable` stays empty and the call ends in the not-found message below.
    auto found =
        run_and_capture(package_command("uv", {"python", "find", std::string(version)}), env);
    if (found) {
      std::string_view rest(*found);
      // Only the first line that is not blank decides. For "\n /a/python3\n/b/python3" the empty
      // line is skipped and "/a/python3" is tested; "/b/python3" is not tried even when the first
      // is no file.
      for (;;) {
        size_t lf = rest.find('\n');
        std::string_view line = zor_core::text::trim(rest.substr(0, lf));
        if (!line.empty()) {
          if (is_existing_file(line)) executable = std::string(line);
          break;
        }
        // Has to come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and
        // repeat the same line forever.
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
      }
    }
  } else {
    // Every runtime name other than "python" that got a command is looked up as node.
    executable = resolve_executable(env.workspace.pnpm_dir(), "node");
  }
  if (!executable) {
    return std::string(runtime) + " " + std::string(version) +
           " の実行ファイルを導入後に見つけられませんでした";
  }
  sink(std::string(runtime) + " を確認しました: " + *executable);
  return ProgramPath{*executable};
}

zor_core::Result<ProgramPath, std::string> install_scoop(const ws::RuntimeEnv& env,
                                                         const LineSink& sink) {
  const fs::path script = env.workspace.scoop_script_path();
  // The script's presence is the whole test; it is not run to see whether it works.
  if (entry_exists(script)) {
    sink(std::string(kScoopAlreadyInstalled));
    return ProgramPath{ws::path_text(script)};
  }
  return std::string(kScoopWindowsOnly);
}

zor_core::Result<ProgramPath, std::string> install_manager(std::string_view manager,
                                                           const ws::RuntimeEnv& env,
                                                           const LineSink& sink) {
  if (manager == "scoop") return install_scoop(env, sink);
  if (manager == "uv" || manager == "cargo") {
    if (auto found = find_manager(env, manager)) {
      sink(std::string(manager) + " は導入済みです");
      return ProgramPath{*found};
    }
    return std::string(manager == "uv" ? kUvFromSystem : kCargoFromSystem);
  }
  if (manager == "pnpm") return install_pnpm(env, sink);
  // uv, cargo and pnpm have returned above, so of the names is_scoop_manager accepts only "git"
  // gets past this check to the shim test.
  if (!is_scoop_manager(manager)) {
    return std::string(manager) + " の本体はアプリから導入できません";
  }
  const fs::path shim = env.workspace.scoop_dir() / "shims" / std::string(manager);
  if (entry_exists(shim)) {
    sink(std::string(manager) + " は導入済みです");
    return ProgramPath{ws::path_text(shim)};
  }
  return std::string(kScoopWindowsOnly);
}

zor_core::Result<void, std::string> remove_manager(std::string_view manager,
                                                   const ws::RuntimeEnv& env,
                                                   const LineSink& sink) {
  // Must stay ahead of the is_scoop_manager test, which accepts "pnpm" as well and would answer
  // with a scoop error instead.
  if (manager == "pnpm") return remove_pnpm(env, sink);
  if (is_scoop_manager(manager)) {
    if (!entry_exists(env.workspace.scoop_script_path())) return std::string(kScoopMissing);
    return std::string(kScoopWindowsOnly);
  }
  if (manager != "scoop") return std::string(manager) + " はこの経路では削除できません";
  clean_user_path(env, sink);
  const fs::path dir = env.workspace.scoop_dir();
  if (!entry_exists(dir)) {
    sink(std::string(kScoopNotInstalled));
    return {};
  }
  const std::string dir_text = ws::path_text(dir);
  sink(dir_text + " を削除します");
  std::error_code ec;
  // A failure part-way leaves the folder partly deleted; as the folder still exists, another call
  // continues from there.
  fs::remove_all(dir, ec);
  if (ec) return dir_text + " を削除できません: " + ec.message();
  sink(std::string(kScoopRemoved));
  return {};
}

// remove_manager calls this before it checks for the scoop folder, so anything added here would
// also run when scoop is not installed.
void clean_user_path(const ws::RuntimeEnv&, const LineSink&) {}

}  // namespace tarn_agent::infra::packages
