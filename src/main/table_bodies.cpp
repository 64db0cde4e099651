/*
 * Implements the small command bodies that mostly pass one service result on as a reply. The
 * statistics, project and task bodies make a single store call each. The key bodies share the
 * credential store and the model connection: they change the keyring first and rebuild the client
 * afterwards, handing the rebuild a callback that retires the sessions. The log body prefers the
 * file over the lines in memory.
 */
#include "main/table_bodies.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "agent/tool_table.h"
#include "infra/data_paths.h"
#include "infra/logging.h"
#include "infra/secrets/secrets.h"
#include "infra/settings/settings_codec.h"
#include "ipc/replies.h"
#include "program/app_state.h"
#include "store/projects.h"
#include "store/stats.h"
#include "store/tasks.h"
#include "tools/registry.h"
#include "util/json_write.h"

namespace tarn_agent::main::bodies {
namespace store = zor_core::store;
using commands::reply;
using commands::reply_null;

Reply<std::vector<zor_core::store::Project>> list_projects(store::Store& db) {
  return reply(store::all_projects(db));
}

Reply<std::vector<zor_core::store::ToolStat>> get_tool_stats(store::Store& db) {
  return reply(store::tool_usage_summary(db));
}

Reply<void> reset_tool_stats(store::Store& db) {
  return reply_null(store::clear_tool_usage_stats(db));
}

Reply<zor_core::store::RoundStats> get_round_stats(store::Store& db) {
  return reply(store::round_stats_summary(db));
}

Reply<void> reset_round_stats(store::Store& db) { return reply_null(store::clear_round_stats(db)); }

// The id goes to the store as it was sent; only its presence and string type were checked while
// the arguments were read.
Reply<void> delete_task(store::Store& db, const commands::IdArgs& args) {
  return reply_null(store::delete_task_row(db, args.id));
}

// The flag is the wanted state, not a toggle, so a repeated call asks for the same result.
Reply<void> set_task_enabled(store::Store& db, const SetTaskEnabledArgs& args) {
  return reply_null(store::enable_task(db, args.id, args.enabled));
}

Reply<std::vector<zor_core::tools::BuiltinToolInfo>> get_builtin_tools() {
  return zor_core::agent::builtin_tool_catalogue();
}

// Answers once the start-up's key read has (a locked keyring answers after its prompt); without
// a client, a keyring that could not be read is the answer.
Reply<bool> api_key_registered(app::ModelConnection& model) {
  // The wait comes before the client lookup so that the answer reflects the finished key read. A
  // read error counts only without a client: error and client give true, no error and no client
  // give false.
  auto unreadable = model.startup_key.wait();
  const bool ready = app::llm_client(model) != nullptr;
  if (unreadable && !ready) return commands::fault(std::move(*unreadable));
  return ready;
}

// The provider tabs show the stored key itself: a provider that sends no key has a client
// without one. Shown whenever a tab is, so it never prompts.
Reply<infra::secrets::SecretState> api_key_stored(infra::secrets::CredentialStore& credentials) {
  return infra::secrets::api_key_state(credentials);
}

Reply<infra::secrets::SecretState> unlock_keyring(infra::secrets::CredentialStore& credentials,
                                                  app::ModelConnection& model,
                                                  app::GlobalSettings& settings,
                                                  session::Sessions& sessions) {
  // A failed unlock is replied as a state value, not as an error, and ends here without touching
  // the client.
  if (auto opened = credentials.unlock(); !opened) return infra::secrets::state_of(opened.error());
  const infra::secrets::SecretState state = infra::secrets::api_key_state(credentials);
  // A key the start could not read is there now: the chat gets its client.
  if (state == infra::secrets::SecretState::kStored && app::llm_client(model) == nullptr) {
    // Skipped when a client exists, so unlocking again does not retire sessions in use.
    TRY_VOID(commands::fault_on_error(app::refresh_llm_client(
        model, settings, credentials, [&sessions] { session::retire_sessions(sessions); })));
  }
  return state;
}

Reply<void> clear_api_key(infra::secrets::CredentialStore& credentials, app::ModelConnection& model,
                          app::GlobalSettings& settings, session::Sessions& sessions) {
  // Deletion comes first, so the rebuild cannot pick the old key up again. If the rebuild then
  // fails, the reply is an error although the key is already deleted.
  if (auto deleted = infra::secrets::delete_api_key(credentials); !deleted) {
    return commands::fault(deleted.error().display());
  }
  TRY_VOID(commands::fault_on_error(app::refresh_llm_client(
      model, settings, credentials, [&sessions] { session::retire_sessions(sessions); })));
  return {};
}

std::vector<std::string> log_lines_or_recent(const std::filesystem::path& log_file,
                                             const std::vector<std::string>& recent) {
  std::vector<std::string> lines = infra::logging::read_log_file(log_file);
  // The sources are never mixed: 3 file lines and 50 recent ones give the 3, and no file lines
  // give the 50.
  if (lines.empty()) return recent;
  return lines;
}

Reply<std::vector<std::string>> load_logs(const infra::DataPaths& paths,
                                          infra::logging::LogSink& log_sink) {
  return log_lines_or_recent(paths.log_path(), infra::logging::recent_log_lines(log_sink));
}

}  // namespace tarn_agent::main::bodies
