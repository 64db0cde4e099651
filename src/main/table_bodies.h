// The bodies of the small commands the table owns: projects, tool and round statistics, task
// deletion and enabling, the built-in tool list, the API key's state, the keyring's unlock and the
// key's removal, the log
// lines and location. A store failure replies the store error's display text. Each runs on the
// calling thread; thread-safe through the services' own locks.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "commands/command.h"
#include "infra/secrets/secrets.h"

namespace tarn_agent::main::bodies {

using commands::BodyResult;
using commands::CommandContext;
using commands::Reply;

struct SetTaskEnabledArgs {
  std::string id;
  bool enabled = false;
  static const commands::ArgFields<SetTaskEnabledArgs>& fields() {
    static const commands::ArgFields<SetTaskEnabledArgs> table{
        commands::arg::text("id", &SetTaskEnabledArgs::id),
        commands::arg::flag("enabled", &SetTaskEnabledArgs::enabled)};
    return table;
  }
};

Reply<std::vector<zor_core::store::Project>> list_projects(zor_core::store::Store& store);
Reply<std::vector<zor_core::store::ToolStat>> get_tool_stats(zor_core::store::Store& store);
Reply<void> reset_tool_stats(zor_core::store::Store& store);
Reply<zor_core::store::RoundStats> get_round_stats(zor_core::store::Store& store);
Reply<void> reset_round_stats(zor_core::store::Store& store);
Reply<void> delete_task(zor_core::store::Store& store, const commands::IdArgs& args);
Reply<void> set_task_enabled(zor_core::store::Store& store, const SetTaskEnabledArgs& args);
Reply<std::vector<zor_core::tools::BuiltinToolInfo>> get_builtin_tools();
Reply<bool> api_key_registered(app::ModelConnection& model);
// Whether the key is in the keyring, or why that cannot be known; never prompts.
Reply<infra::secrets::SecretState> api_key_stored(infra::secrets::CredentialStore& credentials);
// The user asked to unlock the keyring: its one password prompt, then the key's state; a key
// that can be read now and has no client yet gets one (a failed build is the reply).
Reply<infra::secrets::SecretState> unlock_keyring(infra::secrets::CredentialStore& credentials,
                                                  app::ModelConnection& model,
                                                  app::GlobalSettings& settings,
                                                  session::Sessions& sessions);
// Deletes the key, then rebuilds the client; a failed deletion skips the rebuild.
Reply<void> clear_api_key(infra::secrets::CredentialStore& credentials, app::ModelConnection& model,
                          app::GlobalSettings& settings, session::Sessions& sessions);
// The log file's lines; when it yields none, the in-memory recent lines.
Reply<std::vector<std::string>> load_logs(const infra::DataPaths& paths,
                                          infra::logging::LogSink& log_sink);

// The pieces the bodies are made of, for their tests.
std::vector<std::string> log_lines_or_recent(const std::filesystem::path& log_file,
                                             const std::vector<std::string>& recent);

}  // namespace tarn_agent::main::bodies
