/*
 * Adapts the desktop, help and log functions to the reply type of the command table. Each fallible
 * call goes through fault_on_error, and TRY or TRY_VOID returns its fault at once, so the lines
 * after it see a success. The help bodies pass the index on as a raw pointer that may be null,
 * which the functions below them answer with an empty result.
 */
#include "commands/desktop/desktop_bodies.h"

#include <nlohmann/json.hpp>

#include "commands/desktop/desktop_commands.h"
#include "infra/logging.h"
#include "program/app_state.h"
#include "util/json_write.h"
#include "util/text.h"

namespace tarn_agent::commands::desktop {

Reply<std::vector<std::string>> list_fonts_body() {
  TRY(std::vector<std::string> fonts, fault_on_error(list_fonts()));
  return fonts;
}

Reply<void> open_terminal_body(const PathArgs& args) {
  TRY_VOID(fault_on_error(open_terminal(args.path)));
  return {};
}

Reply<void> reveal_path_body(const PathArgs& args) {
  // Not the agent's path guard: the page shows folders the user picked (the skills folder, a
  // project root) wherever they lie, and reveal_path never opens or runs what it is given.
  TRY_VOID(fault_on_error(reveal_path(std::filesystem::path(args.path))));
  return {};
}

Reply<void> open_log_location_body(const infra::DataPaths& paths) {
  // The log path takes the same route as a page path: the file manager is asked to show it, and
  // the log itself is not opened.
  TRY_VOID(fault_on_error(reveal_path(paths.log_path())));
  return {};
}

Reply<std::string> log_file_path_body(const infra::DataPaths& paths) {
  return Reply<std::string>::text(zor_core::text::lossy_utf8(paths.log_path().string()));
}

Reply<std::vector<HelpSectionEntry>> list_help_sections_body(app::ToolResources& tools) {
  const auto& index = tools.help_index;
  // Without an index this is an empty list, not a fault.
  TRY(std::vector<HelpSectionEntry> entries, fault_on_error(list_help_sections(index.get())));
  return entries;
}

Reply<std::optional<zor_core::help::HelpSection>> get_help_section_body(app::ToolResources& tools,
                                                                        const IdArgs& args) {
  const auto& index = tools.help_index;
  TRY(std::optional<zor_core::help::HelpSection> section,
      fault_on_error(get_help_section(index.get(), args.id)));
  // A missing section is a successful null reply; a fault is kept for an index that failed to
  // answer.
  if (!section) return std::nullopt;
  return section;
}

Reply<std::optional<std::string>> resolve_help_section_body(app::ToolResources& tools,
                                                            const HelpQueryArgs& args) {
  const auto& index = tools.help_index;
  TRY(std::optional<std::string> id, fault_on_error(resolve_help_section(index.get(), args.query)));
  // No hit is a null reply too, so the page can tell "nothing found" from a failed search.
  if (!id) return std::nullopt;
  return id;
}

}  // namespace tarn_agent::commands::desktop
