// The bodies of the small commands the table owns: projects, tool and round statistics, task
// deletion and enabling, the built-in tool list, the API key's presence and removal, the log
// lines and location. A store failure replies the store error's display text. Each runs on the
// calling thread; thread-safe through the state's own locks.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "main/command_table.h"

namespace tarn_agent::main::bodies {

BodyResult list_projects(const CommandContext& context, CommandArgs& args);
BodyResult get_tool_stats(const CommandContext& context, CommandArgs& args);
BodyResult reset_tool_stats(const CommandContext& context, CommandArgs& args);
BodyResult get_round_stats(const CommandContext& context, CommandArgs& args);
BodyResult reset_round_stats(const CommandContext& context, CommandArgs& args);
BodyResult delete_task(const CommandContext& context, CommandArgs& args);
BodyResult set_task_enabled(const CommandContext& context, CommandArgs& args);
BodyResult get_builtin_tools(const CommandContext& context, CommandArgs& args);
BodyResult api_key_registered(const CommandContext& context, CommandArgs& args);
BodyResult api_key_stored(const CommandContext& context, CommandArgs& args);
// Deletes the key, then rebuilds the client; a failed deletion skips the rebuild.
BodyResult clear_api_key(const CommandContext& context, CommandArgs& args);
// The log file's lines; when it yields none, the in-memory recent lines.
BodyResult load_logs(const CommandContext& context, CommandArgs& args);

// The pieces the bodies are made of, for their tests.
std::vector<std::string> log_lines_or_recent(const std::filesystem::path& log_file,
                                             const std::vector<std::string>& recent);

}  // namespace tarn_agent::main::bodies
