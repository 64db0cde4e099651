#include "commands/packages/package_bodies.h"

#include "commands/packages/package_commands.h"
#include "commands/packages/package_job.h"
#include "ipc/replies.h"

namespace tarn_agent::commands::packages {
namespace pk = infra::packages;
using main::BodyResult;
using main::ReplyJson;

namespace {

template <typename T>
BodyResult reply(zor_core::Result<T, std::string> result) {
  if (!result) return result.error();
  return ReplyJson{ipc::reply_text(*result)};
}

// The table's choice kinds accept exactly the four and the two names.
PackageManager manager_of(main::CommandArgs& args) {
  return *pk::read_package_manager(args.choice("manager"));
}
PackageKind kind_of(main::CommandArgs& args) { return *pk::read_package_kind(args.choice("kind")); }

}  // namespace

BodyResult list_packages_body(const main::CommandContext& context, main::CommandArgs& args) {
  return reply(list_packages(*context.state, args.optional_text("projectId")));
}

BodyResult install_package_body(const main::CommandContext& context, main::CommandArgs& args) {
  return reply(install_package(context.app, manager_of(args), kind_of(args), args.text("package"),
                               args.optional_text("projectId")));
}

BodyResult uninstall_package_body(const main::CommandContext& context, main::CommandArgs& args) {
  return reply(uninstall_package(context.app, manager_of(args), kind_of(args), args.text("package"),
                                 args.optional_text("projectId")));
}

BodyResult bootstrap_scoop_body(const main::CommandContext& context, main::CommandArgs&) {
  auto done = bootstrap_scoop(context.app);
  if (!done) return done.error();
  return ReplyJson{"null"};
}

BodyResult bootstrap_manager_body(const main::CommandContext& context, main::CommandArgs& args) {
  return reply(bootstrap_manager(context.app, args.text("manager")));
}

BodyResult uninstall_manager_body(const main::CommandContext& context, main::CommandArgs& args) {
  return reply(uninstall_manager(context.app, args.text("manager")));
}

BodyResult bootstrap_runtime_body(const main::CommandContext& context, main::CommandArgs& args) {
  return reply(bootstrap_runtime(context.app, args.text("runtime"), args.text("version")));
}

BodyResult package_manager_tool_defs_body(const main::CommandContext& context, main::CommandArgs&) {
  return ReplyJson{ipc::reply_text(package_manager_tool_defs(*context.state))};
}

BodyResult package_tool_def_body(const main::CommandContext&, main::CommandArgs& args) {
  return reply(
      package_tool_def(args.text("name"), args.text("executable"), args.text("description")));
}

}  // namespace tarn_agent::commands::packages
