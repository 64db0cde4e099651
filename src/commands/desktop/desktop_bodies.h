// The command-table bodies of the desktop, help and log commands, over desktop_commands.h and
// the logging module. The help bodies need the application state; without one registered they
// end the process.
#pragma once

#include "main/command_table.h"

namespace tarn_agent::commands::desktop {

main::BodyResult list_fonts_body(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult open_terminal_body(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult reveal_path_body(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult open_log_location_body(const main::CommandContext& context,
                                        main::CommandArgs& args);
main::BodyResult log_file_path_body(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult list_help_sections_body(const main::CommandContext& context,
                                         main::CommandArgs& args);
main::BodyResult get_help_section_body(const main::CommandContext& context,
                                       main::CommandArgs& args);
main::BodyResult resolve_help_section_body(const main::CommandContext& context,
                                           main::CommandArgs& args);

}  // namespace tarn_agent::commands::desktop
