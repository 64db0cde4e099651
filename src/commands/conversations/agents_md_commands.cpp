#include "commands/conversations/agents_md_commands.h"

#include <filesystem>
#include <string>
#include <utility>

#include "commands/conversations/agents_md.h"
#include "infra/file_locations.h"
#include "infra/settings/settings_file.h"
#include "program/app_state.h"
#include "store/projects.h"
#include "util/log.h"

namespace tarn_agent::commands::conversations {

namespace fs = std::filesystem;
namespace store = zor_core::store;

namespace {

constexpr std::string_view kTarget = "tarn_agent::commands::conversations";

// The file's own failures (unreadable, unwritable) are faults.
Reply<infra::settings::AgentsMdReply> reply(TextResult<infra::settings::AgentsMdReply> result) {
  if (!result) return fault(std::move(result).error());
  return std::move(result).value();
}

// A file outside the project's root is refused.
zor_core::Result<fs::path, CommandError> project_agents_md(zor_core::store::Store& db,
                                                           const std::string& project_id) {
  auto project = store::project_by_id(db, project_id);
  if (!project) return store_failure(project.error());
  return refuse_on_error(find_agents_md(project->root_path));
}

}  // namespace

Reply<infra::settings::AgentsMdReply> get_global_agents_md(const infra::DataPaths& paths) {
  return reply(read_agents_md_file(paths.global_agents_md_path()));
}

Reply<infra::settings::AgentsMdReply> save_global_agents_md(infra::settings::TrustRecord& trust,
                                                            const ContentArgs& args) {
  auto saved = save_agents_md_file(trust.paths().global_agents_md_path(), args.content);
  // What the user writes here is the user's own, in a working-folder vault too.
  // Saved but not trusted, the file is held back again at the next start: the WARN says why.
  if (saved) {
    if (auto trusted = infra::settings::trust_vault_agents_md(trust); !trusted) {
      zor_core::log::warn(kTarget, infra::settings::kVaultTrustNotSaved,
                          {zor_core::log::text("error", trusted.error())});
    }
  }
  return reply(std::move(saved));
}

Reply<infra::settings::AgentsMdReply> get_project_agents_md(zor_core::store::Store& db,
                                                            const ProjectIdArgs& args) {
  TRY(fs::path file, project_agents_md(db, args.project_id));
  return reply(read_agents_md_file(file));
}

Reply<infra::settings::AgentsMdReply> save_project_agents_md(zor_core::store::Store& db,
                                                             const ProjectContentArgs& args) {
  TRY(fs::path file, project_agents_md(db, args.project_id));
  return reply(save_agents_md_file(file, args.content));
}

}  // namespace tarn_agent::commands::conversations
