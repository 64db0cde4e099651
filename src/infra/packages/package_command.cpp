/*
 * Builds the program, arguments, folder and environment of package manager runs without starting
 * them. Installs and removals share build_args, which first asks check_install_target whether
 * manager, kind and project fit together and returns its message as the error if they do not.
 * Names are checked and compared by separate functions that callers combine with the builders.
 * Only the manifest checks and resolve_executable look at the disk.
 */
#include "infra/packages/package_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "infra/runtime_workspace/runtime_workspace.h"
#include "util/text.h"

namespace tarn_agent::infra::packages {
namespace fs = std::filesystem;
namespace ws = runtime_workspace;

std::string_view package_name_text(PackageManager manager) {
  switch (manager) {
    case PackageManager::kPnpm:
      return "pnpm";
    case PackageManager::kUv:
      return "uv";
    case PackageManager::kCargo:
      return "cargo";
    case PackageManager::kScoop:
      return "scoop";
  }
  // Each enumerator returns above; this line serves only a value outside the enum.
  return "pnpm";
}

std::string_view package_kind_text(PackageKind kind) {
  return kind == PackageKind::kCli ? "cli" : "library";
}

// Compares with package_name_text, so reading and writing share one set of names. A new manager
// must be added to this list as well, or its text will not be read back.
std::optional<PackageManager> read_package_manager(std::string_view text) {
  for (PackageManager m : {PackageManager::kPnpm, PackageManager::kUv, PackageManager::kCargo,
                           PackageManager::kScoop}) {
    if (package_name_text(m) == text) return m;
  }
  return std::nullopt;
}

std::optional<PackageKind> read_package_kind(std::string_view text) {
  if (text == "cli") return PackageKind::kCli;
  if (text == "library") return PackageKind::kLibrary;
  return std::nullopt;
}

PackageCommand package_command(std::string_view program, std::vector<std::string> args) {
  return PackageCommand{std::string(program), std::move(args), std::nullopt, {}};
}

// PowerShell hands everything after the -File path to the script, so its own options must come
// first and args last.
PackageCommand scoop_command(const ws::RuntimeWorkspace& workspace, std::vector<std::string> args) {
  std::vector<std::string> all{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File",
                               ws::path_text(workspace.scoop_script_path())};
  all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return PackageCommand{"powershell", std::move(all), std::nullopt, workspace.scoop_env()};
}

// For libraries the manager decides; for CLI tools only the project matters. Without a project a
// pnpm library is refused and a uv library passes, while a CLI tool with a project is refused for
// each manager.
std::optional<std::string> check_install_target(PackageManager manager, PackageKind kind,
                                                bool has_project) {
  if (kind == PackageKind::kLibrary) {
    switch (manager) {
      case PackageManager::kPnpm:
        if (!has_project) return std::string(kNodeLibraryNeedsProject);
        return std::nullopt;
      case PackageManager::kUv:
        return std::nullopt;
      case PackageManager::kCargo:
        return std::string(kCargoNoLibrary);
      case PackageManager::kScoop:
        return std::string(kScoopNoLibrary);
    }
  }
  if (has_project) return std::string(kCliNoProject);
  return std::nullopt;
}

namespace {

// Installs and removals differ only in the verb, so one function keeps their targets the same.
// package is used as given: validate_package_name is a separate step that belongs before this one.
zor_core::Result<PackageCommand, std::string> build_args(const ws::RuntimeWorkspace& workspace,
                                                         bool install, PackageManager manager,
                                                         PackageKind kind, std::string_view package,
                                                         const std::optional<fs::path>& project) {
  if (auto refused = check_install_target(manager, kind, project.has_value())) return *refused;
  const std::string pkg(package);
  // The fallback to py_dir matters only for uv libraries. A pnpm library without a project was
  // refused above, and the other branches do not use dir.
  const fs::path dir = project ? *project : workspace.py_dir();
  const bool cli = kind == PackageKind::kCli;
  switch (manager) {
    case PackageManager::kPnpm: {
      if (cli) return package_command("pnpm", {install ? "add" : "remove", "--global", pkg});
      PackageCommand command = package_command("pnpm", {install ? "add" : "remove", pkg});
      // pnpm finds its project through the working directory, whereas uv below is told the folder
      // with --project.
      command.cwd = dir;
      return command;
    }
    case PackageManager::kUv:
      if (cli) return package_command("uv", {"tool", install ? "install" : "uninstall", pkg});
      return package_command("uv",
                             {install ? "add" : "remove", "--project", ws::path_text(dir), pkg});
    // Libraries for cargo and scoop were refused above, so from here on the kind is CLI and needs
    // no test.
    case PackageManager::kCargo:
      if (install) return package_command("cargo", {"install", "--locked", pkg});
      return package_command("cargo", {"uninstall", pkg});
    case PackageManager::kScoop:
      return scoop_command(workspace, {install ? "install" : "uninstall", pkg});
  }
  return std::string(kCargoNoLibrary);
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

}  // namespace

zor_core::Result<PackageCommand, std::string> build_install_args(
    const ws::RuntimeWorkspace& workspace, PackageManager manager, PackageKind kind,
    std::string_view package, const std::optional<fs::path>& project) {
  return build_args(workspace, true, manager, kind, package, project);
}

zor_core::Result<PackageCommand, std::string> build_uninstall_args(
    const ws::RuntimeWorkspace& workspace, PackageManager manager, PackageKind kind,
    std::string_view package, const std::optional<fs::path>& project) {
  return build_args(workspace, false, manager, kind, package, project);
}

PackageCommand uv_init_command(const fs::path& folder) {
  return package_command("uv", {"init", "--bare", "--project", ws::path_text(folder)});
}

// pnpm init writes package.json into the current folder, so the folder is passed as cwd and not as
// an argument.
PackageCommand pnpm_init_command(const fs::path& folder) {
  PackageCommand command = package_command("pnpm", {"init"});
  command.cwd = folder;
  return command;
}

bool lacks_pyproject(const fs::path& folder) { return !entry_exists(folder / "pyproject.toml"); }
bool lacks_package_json(const fs::path& folder) { return !entry_exists(folder / "package.json"); }

zor_core::Result<PackageCommand, std::string> runtime_install_command(std::string_view runtime,
                                                                      std::string_view version) {
  if (runtime == "node") {
    return package_command("pnpm", {"env", "use", "--global", std::string(version)});
  }
  if (runtime == "python")
    return package_command("uv", {"python", "install", std::string(version)});
  return std::string(runtime) + std::string(kRuntimeNotInstallable);
}

zor_core::Result<ValidName, std::string> validate_package_name(std::string_view name) {
  const std::string_view trimmed = zor_core::text::trim(name);
  if (trimmed.empty()) return std::string(kNameEmpty);
  // A leading hyphen would make the manager read the name as an option. The test runs on the
  // trimmed text, so " -g" is refused too.
  if (trimmed.front() == '-') return std::string(kNameLeadingHyphen);
  size_t pos = 0;
  while (pos < trimmed.size()) {
    if (zor_core::text::is_white_space(zor_core::text::decode_next(trimmed, pos))) {
      return std::string(kNameHasSpace);
    }
  }
  return ValidName{std::string(trimmed)};
}

std::string normalize_package_name(std::string_view name) {
  std::string_view text = name;
  const size_t at = text.rfind('@');
  if (at != std::string_view::npos && at != 0) text = text.substr(0, at);
  // Requirement texts are cut at the first operator or bracket: "requests[socks]>=2" gives
  // "requests".
  const size_t cut = text.find_first_of("!<=>[~");
  if (cut != std::string_view::npos) text = text.substr(0, cut);
  std::string out = zor_core::text::to_lower_ascii(zor_core::text::trim(text));
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

bool package_listed(const std::vector<InstalledPackage>& rows, PackageManager manager,
                    PackageKind kind, std::string_view name) {
  // Both sides are normalised, so a request for "My_Tool@2" matches a row named "my-tool".
  // Versions play no part in the match.
  const std::string wanted = normalize_package_name(name);
  for (const InstalledPackage& row : rows) {
    if (row.manager == manager && row.kind == kind && normalize_package_name(row.name) == wanted) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> resolve_executable(const fs::path& folder, std::string_view name) {
  const fs::path candidate = folder / std::string(name);
  struct stat info {};
  if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Any one of the three execute bits is enough; whether the current user may run the file is not
  // tested.
  if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) return std::nullopt;
  return ws::path_text(candidate);
}

}  // namespace tarn_agent::infra::packages
