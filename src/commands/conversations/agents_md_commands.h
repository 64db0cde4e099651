// The AGENTS.md commands of the settings screen: read and save the global file (the vault's
// AGENTS.md) and a project's file (found by find_agents_md). Replies are {"path","content"}
// with what the file holds; failures are the store's, the root's or the system's text, and a
// project file outside its root is refused before anything is read or written. Each runs on the
// calling thread; thread-safe.
#pragma once

#include "main/command_table.h"

namespace tarn_agent::commands::conversations {

main::BodyResult get_global_agents_md(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult save_global_agents_md(const main::CommandContext& context,
                                       main::CommandArgs& args);
main::BodyResult get_project_agents_md(const main::CommandContext& context,
                                       main::CommandArgs& args);
main::BodyResult save_project_agents_md(const main::CommandContext& context,
                                        main::CommandArgs& args);

}  // namespace tarn_agent::commands::conversations
