#include "commands/conversations/agents_md_commands.h"

#include <filesystem>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "commands/conversations/agents_md.h"
#include "infra/file_locations.h"
#include "store/projects.h"

namespace tarn_agent::commands::conversations {

namespace fs = std::filesystem;
namespace store = zor_core::store;
using main::BodyResult;
using main::CommandArgs;
using main::CommandContext;
using main::ReplyJson;

namespace {

BodyResult reply(TextResult<infra::settings::AgentsMdReply> result) {
  if (!result) return std::move(result).error();
  return ReplyJson{infra::settings::write_agents_md_reply(*result)};
}

TextResult<fs::path> project_agents_md(const CommandContext& context,
                                       const std::string& project_id) {
  auto project = store::project_by_id(*context.state->store, project_id);
  if (!project) return project.error().display();
  return find_agents_md(project->root_path);
}

}  // namespace

BodyResult get_global_agents_md(const CommandContext&, CommandArgs&) {
  return reply(read_agents_md_file(infra::global_agents_md_path()));
}

BodyResult save_global_agents_md(const CommandContext&, CommandArgs& args) {
  return reply(save_agents_md_file(infra::global_agents_md_path(), args.text("content")));
}

BodyResult get_project_agents_md(const CommandContext& context, CommandArgs& args) {
  TRY(fs::path file, project_agents_md(context, args.text("projectId")));
  return reply(read_agents_md_file(file));
}

BodyResult save_project_agents_md(const CommandContext& context, CommandArgs& args) {
  TRY(fs::path file, project_agents_md(context, args.text("projectId")));
  return reply(save_agents_md_file(file, args.text("content")));
}

}  // namespace tarn_agent::commands::conversations
