// The AGENTS.md commands of the settings screen: read and save the global file (the vault's
// AGENTS.md) and a project's file (found by find_agents_md). Replies are {"path","content"}
// with what the file holds; failures are the store's, the root's or the system's text, and a
// project file outside its root is refused before anything is read or written. Each runs on the
// calling thread; thread-safe.
#pragma once

#include <string>

#include "commands/command.h"
#include "infra/settings/trust_record.h"

namespace tarn_agent::commands::conversations {

struct ContentArgs {
  std::string content;
  static const ArgFields<ContentArgs>& fields() {
    static const ArgFields<ContentArgs> table{arg::text("content", &ContentArgs::content)};
    return table;
  }
};

struct ProjectContentArgs {
  std::string project_id;
  std::string content;
  static const ArgFields<ProjectContentArgs>& fields() {
    static const ArgFields<ProjectContentArgs> table{
        arg::text("projectId", &ProjectContentArgs::project_id),
        arg::text("content", &ProjectContentArgs::content)};
    return table;
  }
};

Reply<infra::settings::AgentsMdReply> get_global_agents_md(const infra::DataPaths& paths);
Reply<infra::settings::AgentsMdReply> save_global_agents_md(infra::settings::TrustRecord& trust,
                                                            const ContentArgs& args);
Reply<infra::settings::AgentsMdReply> get_project_agents_md(zor_core::store::Store& db,
                                                            const ProjectIdArgs& args);
Reply<infra::settings::AgentsMdReply> save_project_agents_md(zor_core::store::Store& db,
                                                             const ProjectContentArgs& args);

}  // namespace tarn_agent::commands::conversations
