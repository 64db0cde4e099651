// The command-table bodies of the package and runtime commands: arguments read, the command
// run, the reply written (rows, tool definitions, detected runtimes or null).
#pragma once

#include "main/command_table.h"

namespace tarn_agent::commands::packages {

main::BodyResult list_packages_body(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult install_package_body(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult uninstall_package_body(const main::CommandContext& context,
                                        main::CommandArgs& args);
main::BodyResult bootstrap_scoop_body(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult bootstrap_manager_body(const main::CommandContext& context,
                                        main::CommandArgs& args);
main::BodyResult uninstall_manager_body(const main::CommandContext& context,
                                        main::CommandArgs& args);
main::BodyResult bootstrap_runtime_body(const main::CommandContext& context,
                                        main::CommandArgs& args);
main::BodyResult package_manager_tool_defs_body(const main::CommandContext& context,
                                                main::CommandArgs& args);
main::BodyResult package_tool_def_body(const main::CommandContext& context,
                                       main::CommandArgs& args);

}  // namespace tarn_agent::commands::packages
