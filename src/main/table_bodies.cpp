#include "main/table_bodies.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "app/app_state.h"
#include "infra/data_paths.h"
#include "infra/logging.h"
#include "infra/secrets/secrets.h"
#include "infra/settings/settings_codec.h"
#include "ipc/replies.h"
#include "store/projects.h"
#include "store/stats.h"
#include "store/tasks.h"
#include "tools/registry.h"
#include "util/json_write.h"

namespace tarn_agent::main::bodies {
namespace store = zor_core::store;
using commands::reply;
using commands::reply_null;
using commands::state_of;
using commands::store_of;

Reply<std::vector<zor_core::store::Project>> list_projects(const CommandContext& context) {
  return reply(store::all_projects(store_of(context)));
}

Reply<std::vector<zor_core::store::ToolStat>> get_tool_stats(const CommandContext& context) {
  return reply(store::tool_usage_summary(store_of(context)));
}

Reply<void> reset_tool_stats(const CommandContext& context) {
  return reply_null(store::clear_tool_usage_stats(store_of(context)));
}

Reply<zor_core::store::RoundStats> get_round_stats(const CommandContext& context) {
  return reply(store::round_stats_summary(store_of(context)));
}

Reply<void> reset_round_stats(const CommandContext& context) {
  return reply_null(store::clear_round_stats(store_of(context)));
}

Reply<void> delete_task(const CommandContext& context, const commands::IdArgs& args) {
  return reply_null(store::delete_task_row(store_of(context), args.id));
}

Reply<void> set_task_enabled(const CommandContext& context, const SetTaskEnabledArgs& args) {
  return reply_null(store::enable_task(store_of(context), args.id, args.enabled));
}

Reply<std::vector<zor_core::tools::BuiltinToolInfo>> get_builtin_tools(const CommandContext&) {
  return zor_core::tools::builtin_tool_catalogue();
}

Reply<bool> api_key_registered(const CommandContext& context) {
  return app::llm_client(state_of(context)) != nullptr;
}

// The provider tabs show the stored key itself: a provider that sends no key has a client
// without one.
Reply<bool> api_key_stored(const CommandContext& context) {
  return infra::secrets::read_api_key(*state_of(context).credentials).has_value();
}

Reply<void> clear_api_key(const CommandContext& context) {
  if (auto deleted = infra::secrets::delete_api_key(*state_of(context).credentials); !deleted) {
    return commands::fault(deleted.error().display());
  }
  TRY_VOID(commands::fault_on_error(app::refresh_llm_client(state_of(context))));
  return {};
}

std::vector<std::string> log_lines_or_recent(const std::filesystem::path& log_file,
                                             const std::vector<std::string>& recent) {
  std::vector<std::string> lines = infra::logging::read_log_file(log_file);
  if (lines.empty()) return recent;
  return lines;
}

Reply<std::vector<std::string>> load_logs(const CommandContext& context) {
  const app::AppState& state = state_of(context);
  std::vector<std::string> recent;
  if (state.log_sink) recent = infra::logging::recent_log_lines(*state.log_sink);
  return log_lines_or_recent(state.paths.log_path(), recent);
}

}  // namespace tarn_agent::main::bodies
