#include "commands/desktop/desktop_bodies.h"

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "commands/desktop/desktop_commands.h"
#include "infra/logging.h"
#include "util/json_write.h"
#include "util/panic.h"
#include "util/text.h"

namespace tarn_agent::commands::desktop {
using main::BodyResult;
using main::ReplyJson;

namespace {

ReplyJson reply(const nlohmann::ordered_json& value) {
  return ReplyJson{zor_core::json::write_compact(value)};
}

std::shared_ptr<zor_core::search::HelpIndex> help_index_of(const main::CommandContext& context) {
  app::AppState* state = context.app.state();
  if (!state) zor_core::panic("AppState is not registered");
  return state->help_index;
}

}  // namespace

BodyResult list_fonts_body(const main::CommandContext&, main::CommandArgs&) {
  TRY(std::vector<std::string> fonts, list_fonts());
  return reply(nlohmann::ordered_json(fonts));
}

BodyResult open_terminal_body(const main::CommandContext&, main::CommandArgs& args) {
  TRY_VOID(open_terminal(args.text("path")));
  return ReplyJson{"null"};
}

BodyResult reveal_path_body(const main::CommandContext&, main::CommandArgs& args) {
  // Not the agent's path guard: the page shows folders the user picked (the skills folder, a
  // project root) wherever they lie, and reveal_path never opens or runs what it is given.
  TRY_VOID(reveal_path(std::filesystem::path(args.text("path"))));
  return ReplyJson{"null"};
}

BodyResult open_log_location_body(const main::CommandContext&, main::CommandArgs&) {
  TRY_VOID(reveal_path(infra::logging::log_path()));
  return ReplyJson{"null"};
}

BodyResult log_file_path_body(const main::CommandContext&, main::CommandArgs&) {
  return reply(
      nlohmann::ordered_json(zor_core::text::lossy_utf8(infra::logging::log_path().string())));
}

BodyResult list_help_sections_body(const main::CommandContext& context, main::CommandArgs&) {
  const auto index = help_index_of(context);
  TRY(std::vector<HelpSectionEntry> entries, list_help_sections(index.get()));
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& entry : entries) list.push_back({{"id", entry.id}, {"title", entry.title}});
  return reply(list);
}

BodyResult get_help_section_body(const main::CommandContext& context, main::CommandArgs& args) {
  const auto index = help_index_of(context);
  TRY(std::optional<zor_core::search::HelpSection> section,
      get_help_section(index.get(), args.text("id")));
  if (!section) return ReplyJson{"null"};
  return reply({{"id", section->id}, {"title", section->title}, {"text", section->text}});
}

BodyResult resolve_help_section_body(const main::CommandContext& context, main::CommandArgs& args) {
  const auto index = help_index_of(context);
  TRY(std::optional<std::string> id, resolve_help_section(index.get(), args.text("query")));
  if (!id) return ReplyJson{"null"};
  return reply(nlohmann::ordered_json(*id));
}

}  // namespace tarn_agent::commands::desktop
