// The command-table bodies of the desktop, help and log commands, over desktop_commands.h and
// the logging module. The help bodies read the tools' help index (absent: their own texts).
#pragma once

#include <string>

#include "commands/command.h"
#include "commands/desktop/desktop_commands.h"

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
Reply<std::vector<std::string>> list_fonts_body();
Reply<void> open_terminal_body(const PathArgs& args);
Reply<void> reveal_path_body(const PathArgs& args);
Reply<void> open_log_location_body(const infra::DataPaths& paths);
Reply<std::string> log_file_path_body(const infra::DataPaths& paths);
Reply<std::vector<HelpSectionEntry>> list_help_sections_body(app::ToolResources& tools);
Reply<std::optional<zor_core::help::HelpSection>> get_help_section_body(app::ToolResources& tools,
                                                                        const IdArgs& args);
Reply<std::optional<std::string>> resolve_help_section_body(app::ToolResources& tools,
                                                            const HelpQueryArgs& args);

}  // namespace tarn_agent::commands::desktop
