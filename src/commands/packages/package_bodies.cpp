/*
 * A thin layer between the command table and the package code: a body bundles the app's shared
 * objects into a PackageServices, hands the arguments on and turns the result into a Reply.
 * Results that carry a value go through reply(), which moves it out or gives the error to
 * package_failure. The manager and kind strings become typed values here, which relies on the
 * choice check made when the arguments are read.
 */
#include "commands/packages/package_bodies.h"

#include "commands/packages/package_commands.h"
#include "commands/packages/package_job.h"
#include "ipc/replies.h"

namespace tarn_agent::commands::packages {
namespace pk = infra::packages;

namespace {

// Taken by value so that the rows can be moved out of the result instead of copied; the error
// branch must come first, as value() is meant for a successful result.
template <typename T>
Reply<T> reply(PackageResult<T> result) {
  if (!result) return package_failure(result.error());
  return std::move(result).value();
}

// The choice kinds accept exactly the four and the two names.
PackageManager manager_of(const PackageArgs& args) {
  // Dereferenced without a test: the name must already have passed kPackageManagerChoice, so a
  // body may call this only with arguments read through PackageArgs::fields().
  return *pk::read_package_manager(args.manager);
}
PackageKind kind_of(const PackageArgs& args) { return *pk::read_package_kind(args.kind); }

}  // namespace

// Decided by kind alone, so the error's text plays no part; a Kind added without a case of its own
// ends as a fault.
CommandError package_failure(const PackageError& error) {
  switch (error.kind) {
    case PackageError::Kind::kProjectNotFound:
    case PackageError::Kind::kJobBusy:
      return refused(error);
    case PackageError::Kind::kFailed:
      break;
  }
  return fault(error);
}

// These names and those read_package_manager accepts must stay the same set: a name added here
// alone would pass the argument check and then leave manager_of with nothing to dereference.
const ipc::ChoiceKind kPackageManagerChoice{"PackageManager", {"pnpm", "uv", "cargo", "scoop"}};
const ipc::ChoiceKind kPackageKindChoice{"PackageKind", {"cli", "library"}};

Reply<std::vector<infra::packages::InstalledPackage>> list_packages_body(
    app::GlobalSettings& settings, app::Runtimes& runtimes, app::McpServers& mcp,
    zor_core::store::Store& store, const OptionalProjectIdArgs& args) {
  // The braces fill a PackageServices by position: settings, runtimes, mcp, store. The other
  // bodies rely on the same order.
  return reply(list_packages({settings, runtimes, mcp, store}, args.project_id));
}

Reply<std::vector<infra::packages::InstalledPackage>> install_package_body(
    const CommandContext& context, app::GlobalSettings& settings, app::Runtimes& runtimes,
    app::McpServers& mcp, zor_core::store::Store& store, const PackageArgs& args) {
  return reply(install_package(context.app, {settings, runtimes, mcp, store}, manager_of(args),
                               kind_of(args), args.package, args.project_id));
}

Reply<std::vector<infra::packages::InstalledPackage>> uninstall_package_body(
    const CommandContext& context, app::GlobalSettings& settings, app::Runtimes& runtimes,
    app::McpServers& mcp, zor_core::store::Store& store, const PackageArgs& args) {
  return reply(uninstall_package(context.app, {settings, runtimes, mcp, store}, manager_of(args),
                                 kind_of(args), args.package, args.project_id));
}

Reply<void> bootstrap_scoop_body(const CommandContext& context, app::GlobalSettings& settings,
                                 app::Runtimes& runtimes, app::McpServers& mcp,
                                 zor_core::store::Store& store) {
  auto done = bootstrap_scoop(context.app, {settings, runtimes, mcp, store});
  // Mapped by hand, since a void result has no value for reply() to move out.
  if (!done) return package_failure(done.error());
  return {};
}

Reply<std::vector<infra::runtimes::DetectedRuntime>> bootstrap_manager_body(
    const CommandContext& context, app::GlobalSettings& settings, app::Runtimes& runtimes,
    app::McpServers& mcp, zor_core::store::Store& store, const ManagerArgs& args) {
  // ManagerArgs holds plain text, not a choice, so the name skips manager_of and reaches
  // install_manager as the page sent it.
  return reply(bootstrap_manager(context.app, {settings, runtimes, mcp, store}, args.manager));
}

Reply<std::vector<infra::runtimes::DetectedRuntime>> uninstall_manager_body(
    const CommandContext& context, app::GlobalSettings& settings, app::Runtimes& runtimes,
    app::McpServers& mcp, zor_core::store::Store& store, const ManagerArgs& args) {
  return reply(uninstall_manager(context.app, {settings, runtimes, mcp, store}, args.manager));
}

Reply<std::vector<infra::runtimes::DetectedRuntime>> bootstrap_runtime_body(
    const CommandContext& context, app::GlobalSettings& settings, app::Runtimes& runtimes,
    app::McpServers& mcp, zor_core::store::Store& store, const RuntimeArgs& args) {
  // The version is checked as a package name inside bootstrap_runtime, before the job starts.
  return reply(
      bootstrap_runtime(context.app, {settings, runtimes, mcp, store}, args.runtime, args.version));
}

Reply<std::vector<zor_core::tools::ToolDef>> package_manager_tool_defs_body(
    app::GlobalSettings& settings, app::Runtimes& runtimes) {
  return package_manager_tool_defs(settings, runtimes);
}

Reply<zor_core::tools::ToolDef> package_tool_def_body(const PackageToolDefArgs& args) {
  // Only the given names are checked: every failure is a refusal.
  TRY(zor_core::tools::ToolDef def,
      refuse_on_error(package_tool_def(args.name, args.executable, args.description)));
  return def;
}

}  // namespace tarn_agent::commands::packages
