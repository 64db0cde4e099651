// The command-table bodies of the desktop, help and log commands, over desktop_commands.h and
// the logging module. The help bodies need the application state; without one registered they
// end the process (state_of).
#pragma once

#include <string>

#include "commands/command.h"

namespace tarn_agent::commands::desktop {

struct PathArgs {
  std::string path;
  static const ArgFields<PathArgs>& fields() {
    static const ArgFields<PathArgs> table{arg::text("path", &PathArgs::path)};
    return table;
  }
};

struct HelpQueryArgs {
  std::string query;
  static const ArgFields<HelpQueryArgs>& fields() {
    static const ArgFields<HelpQueryArgs> table{arg::text("query", &HelpQueryArgs::query)};
    return table;
  }
};

// Failures of the desktop services (a missing program, D-Bus, the help index) are faults.
BodyResult list_fonts_body(const CommandContext& context);
BodyResult open_terminal_body(const CommandContext& context, const PathArgs& args);
BodyResult reveal_path_body(const CommandContext& context, const PathArgs& args);
BodyResult open_log_location_body(const CommandContext& context);
BodyResult log_file_path_body(const CommandContext& context);
BodyResult list_help_sections_body(const CommandContext& context);
BodyResult get_help_section_body(const CommandContext& context, const IdArgs& args);
BodyResult resolve_help_section_body(const CommandContext& context, const HelpQueryArgs& args);

}  // namespace tarn_agent::commands::desktop
