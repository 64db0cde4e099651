// The command-table bodies of the package and runtime commands: arguments read, the command
// run, the reply written (rows, tool definitions, detected runtimes or null).
#pragma once

#include <optional>
#include <string>

#include "commands/command.h"
#include "commands/packages/package_job.h"

namespace tarn_agent::commands::packages {

// A package failure as the page receives it: a project that is not there and a job already
// running are refused; every other failure is a fault.
CommandError package_failure(const PackageError& error);

// The choices of the package arguments, as the package manager's own names.
extern const ipc::ChoiceKind kPackageManagerChoice;  // "pnpm", "uv", "cargo", "scoop"
extern const ipc::ChoiceKind kPackageKindChoice;     // "cli", "library"

struct PackageArgs {
  std::string manager;  // one of kPackageManagerChoice
  std::string kind;     // one of kPackageKindChoice
  std::string package;
  std::optional<std::string> project_id;
  static const ArgFields<PackageArgs>& fields() {
    static const ArgFields<PackageArgs> table{
        arg::choice("manager", kPackageManagerChoice, &PackageArgs::manager),
        arg::choice("kind", kPackageKindChoice, &PackageArgs::kind),
        arg::text("package", &PackageArgs::package),
        arg::optional_text("projectId", &PackageArgs::project_id)};
    return table;
  }
};

struct ManagerArgs {
  std::string manager;
  static const ArgFields<ManagerArgs>& fields() {
    static const ArgFields<ManagerArgs> table{arg::text("manager", &ManagerArgs::manager)};
    return table;
  }
};

struct RuntimeArgs {
  std::string runtime;
  std::string version;
  static const ArgFields<RuntimeArgs>& fields() {
    static const ArgFields<RuntimeArgs> table{arg::text("runtime", &RuntimeArgs::runtime),
                                              arg::text("version", &RuntimeArgs::version)};
    return table;
  }
};

struct PackageToolDefArgs {
  std::string name;
  std::string executable;
  std::string description;
  static const ArgFields<PackageToolDefArgs>& fields() {
    static const ArgFields<PackageToolDefArgs> table{
        arg::text("name", &PackageToolDefArgs::name),
        arg::text("executable", &PackageToolDefArgs::executable),
        arg::text("description", &PackageToolDefArgs::description)};
    return table;
  }
};

// A project id that names nothing, a busy package job and a tool definition the name rules
// refuse are refusals; a package manager or download that fails is a fault.
Reply<std::vector<infra::packages::InstalledPackage>> list_packages_body(
    app::GlobalSettings& settings, app::Runtimes& runtimes, app::McpServers& mcp,
    zor_core::store::Store& store, const OptionalProjectIdArgs& args);
Reply<std::vector<infra::packages::InstalledPackage>> install_package_body(
    const CommandContext& context, app::GlobalSettings& settings, app::Runtimes& runtimes,
    app::McpServers& mcp, zor_core::store::Store& store, const PackageArgs& args);
Reply<std::vector<infra::packages::InstalledPackage>> uninstall_package_body(
    const CommandContext& context, app::GlobalSettings& settings, app::Runtimes& runtimes,
    app::McpServers& mcp, zor_core::store::Store& store, const PackageArgs& args);
Reply<void> bootstrap_scoop_body(const CommandContext& context, app::GlobalSettings& settings,
                                 app::Runtimes& runtimes, app::McpServers& mcp,
                                 zor_core::store::Store& store);
Reply<std::vector<infra::runtimes::DetectedRuntime>> bootstrap_manager_body(
    const CommandContext& context, app::GlobalSettings& settings, app::Runtimes& runtimes,
    app::McpServers& mcp, zor_core::store::Store& store, const ManagerArgs& args);
Reply<std::vector<infra::runtimes::DetectedRuntime>> uninstall_manager_body(
    const CommandContext& context, app::GlobalSettings& settings, app::Runtimes& runtimes,
    app::McpServers& mcp, zor_core::store::Store& store, const ManagerArgs& args);
Reply<std::vector<infra::runtimes::DetectedRuntime>> bootstrap_runtime_body(
    const CommandContext& context, app::GlobalSettings& settings, app::Runtimes& runtimes,
    app::McpServers& mcp, zor_core::store::Store& store, const RuntimeArgs& args);
Reply<std::vector<zor_core::tools::ToolDef>> package_manager_tool_defs_body(
    app::GlobalSettings& settings, app::Runtimes& runtimes);
Reply<zor_core::tools::ToolDef> package_tool_def_body(const PackageToolDefArgs& args);

}  // namespace tarn_agent::commands::packages
