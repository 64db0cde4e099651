// What is installed, asked afresh each time: the project's manifests (package.json, then
// pyproject.toml), or app-wide the uv and pnpm listings, the shared py project, cargo's install
// record and scoop's apps folder. Every reader is lenient: a missing, unreadable or malformed
// source gives no rows, and nothing here fails. Readers are pure functions of their input (and,
// for scoop, the disk); thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "infra/packages/package_command.h"
#include "infra/runtime_workspace/runtime_env.h"

namespace tarn_agent::infra::packages {

// The rows of the project folder, or app-wide when none is given (runs uv and pnpm quietly).
std::vector<InstalledPackage> list_installed_tools(
    const std::optional<std::filesystem::path>& project, const runtime_workspace::RuntimeEnv& env);

// `uv tool list --show-paths`: a tool line "name v1.2 (folder)" then "- program (path)" lines.
std::vector<InstalledPackage> parse_uv_tool_list(std::string_view text);
// `pnpm list -g --json`: one JSON array as a whole; each element's dependencies by name.
std::vector<InstalledPackage> parse_pnpm_list(std::string_view text);
// The first "dependencies" of the text, then its bracketed list (quote-aware), not TOML.
std::vector<InstalledPackage> parse_pyproject_dependencies(std::string_view text);
// dependencies, then devDependencies, stable-sorted by name.
std::vector<InstalledPackage> parse_package_json(std::string_view text);
// cargo's .crates.toml: "name version (source)" = ["program", ...], lists may span lines.
std::vector<InstalledPackage> parse_cargo_record(std::string_view text,
                                                 const std::filesystem::path& bin_dir);
// One row per app folder but scoop itself, with the manifest version and the shims that exist
// (suffix-less names here).
std::vector<InstalledPackage> scan_scoop_apps(const std::filesystem::path& apps,
                                              const std::filesystem::path& shims);

}  // namespace tarn_agent::infra::packages
