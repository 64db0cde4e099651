// The package managers the runtime workspace drives (pnpm, uv, cargo, scoop), the two kinds of
// package, one manager invocation (PackageCommand) and the pure rules around them: which manager
// may put which kind where (with the user's messages), the exact argument lists of installs,
// removals, folder initialisations and runtime installs, the package-name check and the
// installed-list match. Starting the child is package_manager_command (package_run.h).
// Everything here is a pure builder or a single file lookup; thread-safe.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/runtime_workspace/runtime_workspace.h"
#include "util/result.h"

namespace tarn_agent::infra::packages {

enum class PackageManager { kPnpm, kUv, kCargo, kScoop };
enum class PackageKind { kCli, kLibrary };

inline constexpr std::string_view kNodeLibraryNeedsProject =
    "Node のライブラリはプロジェクトへ導入してください（共有置き場に入れても                 "
    "スクリプトから読み込めません）";
inline constexpr std::string_view kCargoNoLibrary =
    "cargo はライブラリの導入に対応していません（CLI のみ）";
inline constexpr std::string_view kScoopNoLibrary =
    "scoop はアプリ（CLI）の導入のみで、ライブラリは扱いません";
inline constexpr std::string_view kCliNoProject =
    "CLI ツールはアプリ全体で 1 つです。プロジェクトを指定せずに導入してください";
inline constexpr std::string_view kNameEmpty = "パッケージ名を入力してください";
inline constexpr std::string_view kNameLeadingHyphen =
    "パッケージ名を `-` で始めることはできません";
inline constexpr std::string_view kNameHasSpace = "パッケージ名に空白は使えません";
inline constexpr std::string_view kRuntimeNotInstallable =
    " はワークスペースへ導入できません（python / node のみ）";

// "pnpm", "uv", "cargo", "scoop"; "cli", "library".
std::string_view package_name_text(PackageManager manager);
std::string_view package_kind_text(PackageKind kind);
// Exactly those texts (case-sensitive), else none.
std::optional<PackageManager> read_package_manager(std::string_view text);
std::optional<PackageKind> read_package_kind(std::string_view text);

struct PackageCommand {
  std::string program;  // as written; resolved only at start
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;  // none: the workspace root
  std::map<std::string, std::string> env;    // on top of the inherited environment
  friend bool operator==(const PackageCommand&, const PackageCommand&) = default;
};

PackageCommand package_command(std::string_view program, std::vector<std::string> args);
// powershell -NoProfile -ExecutionPolicy Bypass -File <scoop script> <args>, with scoop_env.
PackageCommand scoop_command(const runtime_workspace::RuntimeWorkspace& workspace,
                             std::vector<std::string> args);

// Which manager may install which kind where; the first rule that applies gives its message.
// The same rules guard removals.
std::optional<std::string> check_install_target(PackageManager manager, PackageKind kind,
                                                bool has_project);

// After the rules: the install / removal command. A library goes into the project folder, or
// into the shared py project when none is given (uv only; pnpm needs a project).
zor_core::Result<PackageCommand, std::string> build_install_args(
    const runtime_workspace::RuntimeWorkspace& workspace, PackageManager manager, PackageKind kind,
    std::string_view package, const std::optional<std::filesystem::path>& project);
zor_core::Result<PackageCommand, std::string> build_uninstall_args(
    const runtime_workspace::RuntimeWorkspace& workspace, PackageManager manager, PackageKind kind,
    std::string_view package, const std::optional<std::filesystem::path>& project);

PackageCommand uv_init_command(const std::filesystem::path& folder);    // uv init --bare --project
PackageCommand pnpm_init_command(const std::filesystem::path& folder);  // pnpm init, in folder
// True when the manifest cannot be found (any lookup failure counts as missing).
bool lacks_pyproject(const std::filesystem::path& folder);
bool lacks_package_json(const std::filesystem::path& folder);

// "node": pnpm env use --global <v>; "python": uv python install <v>; any other name (matched
// exactly) is refused with the name + kRuntimeNotInstallable.
zor_core::Result<PackageCommand, std::string> runtime_install_command(std::string_view runtime,
                                                                      std::string_view version);

// A package name that passed the check (a distinct type, since the errors are texts too).
struct ValidName {
  std::string text;  // trimmed
};
// The name trimmed, or one of kNameEmpty, kNameLeadingHyphen, kNameHasSpace (any Unicode white
// space inside, the ideographic space included).
zor_core::Result<ValidName, std::string> validate_package_name(std::string_view name);
// The bare name for list matching: version after a non-leading last "@" cut, then everything
// from the first of "!<=>[~", trimmed, lower-cased (ASCII), "_" read as "-".
std::string normalize_package_name(std::string_view name);

// One installed tool or library as its source gives it (fields in the order of its JSON form).
struct InstalledPackage {
  PackageManager manager = PackageManager::kPnpm;
  PackageKind kind = PackageKind::kCli;
  std::string name;
  std::optional<std::string> version;
  std::vector<std::string> executables;  // full paths; empty when the source names none
  friend bool operator==(const InstalledPackage&, const InstalledPackage&) = default;
};

// Some row has the same manager and kind and the same normalised name.
bool package_listed(const std::vector<InstalledPackage>& rows, PackageManager manager,
                    PackageKind kind, std::string_view name);

// The program file `name` directly in `folder`: the suffix-less name only (the Windows suffixes
// have no meaning here), when it is a regular file (links followed) with an execute bit.
std::optional<std::string> resolve_executable(const std::filesystem::path& folder,
                                              std::string_view name);

}  // namespace tarn_agent::infra::packages
