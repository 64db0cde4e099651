#include "main/table_bodies.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "app/app_state.h"
#include "infra/logging.h"
#include "infra/secrets/secrets.h"
#include "infra/settings/settings_codec.h"
#include "infra/vault_paths.h"
#include "ipc/replies.h"
#include "store/projects.h"
#include "store/stats.h"
#include "store/tasks.h"
#include "tools/registry.h"
#include "util/json_write.h"

namespace tarn_agent::main::bodies {
namespace store = zor_core::store;

namespace {

app::AppState& state_of(const CommandContext& context) { return *context.state; }
store::Store& store_of(const CommandContext& context) { return *state_of(context).store; }

template <typename T>
BodyResult reply(const store::StoreResult<T>& result) {
  if (!result) return result.error().display();
  return ReplyJson{ipc::reply_text(*result)};
}

BodyResult reply_null(const store::StoreResult<void>& result) {
  if (!result) return result.error().display();
  return ReplyJson{"null"};
}

}  // namespace

BodyResult list_projects(const CommandContext& context, CommandArgs&) {
  return reply(store::all_projects(store_of(context)));
}

BodyResult get_tool_stats(const CommandContext& context, CommandArgs&) {
  return reply(store::tool_usage_summary(store_of(context)));
}

BodyResult reset_tool_stats(const CommandContext& context, CommandArgs&) {
  return reply_null(store::clear_tool_usage_stats(store_of(context)));
}

BodyResult get_round_stats(const CommandContext& context, CommandArgs&) {
  return reply(store::round_stats_summary(store_of(context)));
}

BodyResult reset_round_stats(const CommandContext& context, CommandArgs&) {
  return reply_null(store::clear_round_stats(store_of(context)));
}

BodyResult delete_task(const CommandContext& context, CommandArgs& args) {
  return reply_null(store::delete_task_row(store_of(context), args.text("id")));
}

BodyResult set_task_enabled(const CommandContext& context, CommandArgs& args) {
  return reply_null(store::enable_task(store_of(context), args.text("id"), args.flag("enabled")));
}

BodyResult get_builtin_tools(const CommandContext&, CommandArgs&) {
  return ReplyJson{ipc::reply_text(zor_core::tools::builtin_tool_catalogue())};
}

BodyResult api_key_registered(const CommandContext& context, CommandArgs&) {
  return ReplyJson{app::llm_client(state_of(context)) ? "true" : "false"};
}

// The provider tabs show the stored key itself: a provider that sends no key has a client
// without one.
BodyResult api_key_stored(const CommandContext& context, CommandArgs&) {
  return ReplyJson{infra::secrets::read_api_key(*state_of(context).credentials) ? "true" : "false"};
}

BodyResult clear_api_key(const CommandContext& context, CommandArgs&) {
  if (auto deleted = infra::secrets::delete_api_key(*state_of(context).credentials); !deleted) {
    return deleted.error().display();
  }
  TRY_VOID(app::refresh_llm_client(state_of(context)));
  return ReplyJson{"null"};
}

std::vector<std::string> log_lines_or_recent(const std::filesystem::path& log_file,
                                             const std::vector<std::string>& recent) {
  std::vector<std::string> lines = infra::logging::read_log_file(log_file);
  if (lines.empty()) return recent;
  return lines;
}

BodyResult load_logs(const CommandContext& context, CommandArgs&) {
  const app::AppState& state = state_of(context);
  std::vector<std::string> recent;
  if (state.log_sink) recent = infra::logging::recent_log_lines(*state.log_sink);
  return ReplyJson{zor_core::json::write_compact(
      nlohmann::ordered_json(log_lines_or_recent(infra::logging::log_path(), recent)))};
}

}  // namespace tarn_agent::main::bodies
