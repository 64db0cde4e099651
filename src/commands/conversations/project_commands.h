// The project commands: create, change and delete projects, tell whether a project's root lies
// inside the work roots, and read and save its settings file (.tarn-agent/settings.local.json).
//
// Roots are stored canonical (links resolved, absolute), as UTF-8 with invalid bytes replaced,
// never as typed. Order of effects: the store or file change first, then the session map
// (update, save), then the release of the project's MCP registry, then the reply; a delete
// releases the registry first, deletes, and then empties the session map so that no session
// runs on with the deleted project's settings. Failures are the store's, the root's or the
// settings files' texts, unchanged. Thread-safe: the store and the state's members lock for
// themselves, and no two locks are held together.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "main/command_table.h"

namespace tarn_agent::commands::conversations {

// True when the project root (canonical when it resolves, else as stored) lies within one of
// the work roots (each canonical when it resolves), compared by whole components.
bool root_within_work_roots(const std::string& stored_root,
                            const std::vector<std::string>& work_roots);

main::BodyResult create_project(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult update_project(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult delete_project(const main::CommandContext& context, main::CommandArgs& args);
main::BodyResult check_project_root_accessible(const main::CommandContext& context,
                                               main::CommandArgs& args);
main::BodyResult get_project_local_settings(const main::CommandContext& context,
                                            main::CommandArgs& args);
main::BodyResult save_project_local_settings(const main::CommandContext& context,
                                             main::CommandArgs& args);

}  // namespace tarn_agent::commands::conversations
