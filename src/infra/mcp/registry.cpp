/*
 * Keeps the running servers of a scope and serves tool calls through them. A connect run empties
 * the connection map, stops the old clients, resets the statuses and starts the listed servers in
 * turn. Tool entries and status lists are copied out under a read lock, and a tool call goes from
 * route to client to reply. Clients are cancelled with no map lock held, because their end
 * callback takes those locks itself.
 */
#include "infra/mcp/registry.h"

#include <algorithm>
#include <set>

#include "infra/mcp/mcp_client.h"
#include "infra/mcp/tool_routing.h"
#include "util/json/text_reader.h"
#include "util/log.h"
#include "util/text.h"

namespace tarn_agent::infra::mcp {
namespace {

using zor_core::agent::ToolCallResult;
using zor_core::tools::McpToolEntry;

// Cancels the client and waits for its reader to end; callers still holding the client see
// every request fail from now on.
void stop_connection(McpConnection& connection) {
  // A default or moved-from connection has no client and nothing to cancel.
  if (connection.client) connection.client->cancel();
}

std::string duplicate_server_text(const std::string& id) {
  return "MCP server ID '" + id + "' is duplicated";
}

}  // namespace

McpRegistry::~McpRegistry() {
  // Runs while the maps and mutexes still exist, since members are destroyed after this body. It
  // takes no lock: cancel waits for the reader, and an end callback that needs connections_mu_
  // would then wait for this thread.
  for (auto& [id, connection] : connections_) stop_connection(connection);
}

std::map<std::string, McpServerStatus> McpRegistry::statuses() const {
  zor_core::ReaderLock lock(statuses_mu_);
  return statuses_;
}

// Replaces the whole status, so an error text or tool count from an earlier stage does not linger.
void McpRegistry::record(McpServerStatus status) {
  zor_core::WriterLock lock(statuses_mu_);
  std::string id = status.id;
  statuses_[id] = std::move(status);
}

void connect_mcp_servers(McpRegistry& registry, const std::vector<McpServerConfig>& servers,
                         const runtime_workspace::RuntimeEnv& env,
                         const std::optional<std::string>& project_id, std::stop_token stop) {
  zor_core::MutexLock run(registry.connect_mu_);

  std::map<std::string, McpConnection> old;
  {
    zor_core::WriterLock lock(registry.connections_mu_);
    // Taking the map out first makes new tool calls find no server, and makes the end callbacks of
    // the old clients find no entry, so stopping them records no "error".
    old.swap(registry.connections_);
  }
  for (auto& [id, connection] : old) stop_connection(connection);
  old.clear();

  {
    zor_core::WriterLock lock(registry.statuses_mu_);
    // Clearing drops servers that left the list. Disabled servers get their "stopped" entry here
    // too, and it is the one they keep.
    registry.statuses_.clear();
    for (const auto& server : servers) {
      registry.statuses_[server.id] = McpServerStatus::stopped(server.id);
    }
  }

  std::set<std::string> seen;
  for (const auto& server : servers) {
    // One status and one connection per id: a second server of an id would run unseen behind
    // the first one's status. The settings save refuses such a list; other paths may not.
    if (!seen.insert(server.id).second) {
      zor_core::log::warn(kLogTarget, kConnectionFailed,
                          {zor_core::log::text("server_id", server.id),
                           zor_core::log::text("error", duplicate_server_text(server.id))});
      continue;
    }
    // The ID already counts as seen, so a disabled server also blocks a later enabled one with the
    // same ID.
    if (!server.enabled) continue;
    registry.record(McpServerStatus::connecting(server.id));
    auto started =
        start_mcp_server(*registry.store_, server, env, project_id, registry.limits_.start, stop);
    if (started.has_value()) {
      // The status and the client pointer are taken now because the connection is moved into the
      // map below.
      McpServerStatus status = McpServerStatus::ready(server.id, *started);
      std::shared_ptr<McpClient> client = started->client;
      std::optional<McpConnection> replaced;
      {
        zor_core::WriterLock lock(registry.connections_mu_);
        auto [it, inserted] = registry.connections_.try_emplace(server.id);
        // An entry already present is moved out, so that its client is cancelled only after the
        // write lock is released.
        if (!inserted) replaced = std::move(it->second);
        it->second = std::move(*started);
      }
      if (replaced) stop_connection(*replaced);
      // Recorded before the end callback is registered; in the other order this "ready" could
      // overwrite the callback's "error".
      registry.record(std::move(status));
      // A server that ends on its own becomes "error" with the reason. The registry outlives
      // the callback: every client is cancelled, and its reader joined, before the registry goes.
      client->on_ended([&registry, id = server.id, raw = client.get()](const std::string& reason) {
        {
          zor_core::ReaderLock lock(registry.connections_mu_);
          auto it = registry.connections_.find(id);
          if (it == registry.connections_.end() || it->second.client.get() != raw) return;
        }
        registry.record(McpServerStatus::failed(id, reason));
      });
    } else {
      zor_core::log::warn(kLogTarget, kConnectionFailed,
                          {zor_core::log::text("server_id", server.id),
                           zor_core::log::text("error", started.error())});
      registry.record(McpServerStatus::failed(server.id, started.error()));
    }
  }
}

std::vector<McpServerStatus> mcp_status_list(
    const std::vector<McpServerConfig>& servers,
    const std::map<std::string, McpServerStatus>& statuses) {
  std::vector<McpServerStatus> out;
  out.reserve(servers.size());
  // The views point into the strings of servers, which outlive this set.
  std::set<std::string_view> seen;
  for (const auto& server : servers) {
    if (!seen.insert(server.id).second) continue;
    auto it = statuses.find(server.id);
    out.push_back(it != statuses.end() ? it->second : McpServerStatus::stopped(server.id));
  }
  return out;
}

std::vector<McpServerStatus> mcp_status_list(const std::vector<McpServerConfig>& servers,
                                             const McpRegistry& registry) {
  zor_core::ReaderLock lock(registry.statuses_mu_);
  return mcp_status_list(servers, registry.statuses_);
}

std::vector<McpToolEntry> mcp_tool_entries(const McpRegistry& registry) {
  std::vector<McpToolEntry> entries;
  {
    // Everything needed is copied under the lock; sorting and naming work on the copies after it
    // is released.
    zor_core::ReaderLock lock(registry.connections_mu_);
    for (const auto& [id, connection] : registry.connections_) {
      for (const McpTool& tool : connection.tools) {
        McpToolEntry entry;
        entry.route = id;
        // Appended as a char, since the literal "\0" would add nothing. A server ID that passed
        // validation holds no NUL, so the first NUL in a route marks the end of the ID.
        entry.route += '\0';
        entry.route += tool.tool_name;
        entry.name = tool.name;
        entry.description = tool.description;
        entry.input_schema = tool.input_schema;
        entry.skip_approval = connection.skip_approval_all;
        entries.push_back(std::move(entry));
      }
    }
  }
  // Sorting comes before naming because the first entry keeps the plain name. Servers "a" and "a_"
  // both offer tool "x" as "mcp__a__x"; the route of "a" sorts first, so the tool of "a_" becomes
  // "mcp__a__x_2".
  std::stable_sort(entries.begin(), entries.end(),
                   [](const McpToolEntry& a, const McpToolEntry& b) { return a.route < b.route; });
  std::set<std::string> taken;
  for (McpToolEntry& entry : entries) entry.name = unique_tool_name(entry.name, taken);
  return entries;
}

std::string unique_tool_name(std::string_view name, std::set<std::string>& used) {
  const std::string base(zor_core::text::take_chars(name, kToolNameLimit));
  if (used.insert(base).second) return base;
  for (size_t n = 2;; ++n) {
    const std::string suffix = "_" + std::to_string(n);
    // Each try cuts the original base again, so suffixes do not pile up. For a base of 64
    // characters, "_2" leaves 62 of them and "_10" leaves 61. The loop ends because the set is
    // finite and each n gives a different candidate.
    std::string candidate(zor_core::text::take_chars(base, kToolNameLimit - suffix.size()));
    candidate += suffix;
    if (used.insert(candidate).second) return candidate;
  }
}

ToolCallResult McpRegistry::route_tool_call(std::string_view route, std::string_view arguments,
                                            std::stop_token stop) {
  auto split = split_route(route);
  if (!split) return {std::string(kInvalidRouteOutput), std::string(kInvalidRouteFailure)};
  // These are references into split, which must stay alive until the call is done.
  auto& [server_id, tool_name] = *split;

  std::shared_ptr<McpClient> client;
  {
    zor_core::ReaderLock lock(connections_mu_);
    auto it = connections_.find(server_id);
    if (it == connections_.end()) return not_connected(server_id);
    // The copied pointer keeps the client alive once the lock is gone. Holding the lock through
    // the call would make a connect run wait for it, up to call_limit.
    client = it->second.client;
  }

  // Parsed after the lookup, so a call to an absent server reports that even when its arguments
  // are malformed too.
  auto parsed = zor_core::json::parse_value(arguments);
  if (!parsed.has_value()) {
    std::string message = parsed.error().display();
    return {std::string(kInvalidArgumentsOutput) + message, message};
  }
  if (!parsed->is_object()) {
    return {std::string(kNotAnObjectOutput), std::string(kNotAnObjectFailure)};
  }

  // The deadline is a point in time counted from here, so lookup and parsing do not use up the
  // limit.
  auto reply = client->call_tool(tool_name, std::move(*parsed),
                                 std::chrono::steady_clock::now() + limits_.call_limit, stop);
  if (!reply.has_value()) {
    if (reply.error().kind == McpClientError::Kind::kTimedOut) {
      return {std::string(kTimedOutOutput), std::string(kTimedOutFailure)};
    }
    return {std::string(kCallFailedOutput) + reply.error().message, reply.error().message};
  }
  return mcp_call_result(*reply);
}

McpServerStatus test_mcp_server_once(secrets::CredentialStore& store, const McpServerConfig& config,
                                     const runtime_workspace::RuntimeEnv& env,
                                     const McpStartOptions& options, std::stop_token stop) {
  // Started without a project. On failure there is no connection to stop, as the start cleans up
  // after itself.
  auto started = start_mcp_server(store, config, env, std::nullopt, options, stop);
  if (!started.has_value()) return McpServerStatus::failed(config.id, started.error());
  // Read from the connection before it is stopped.
  McpServerStatus status = McpServerStatus::ready(config.id, *started);
  stop_connection(*started);
  return status;
}

}  // namespace tarn_agent::infra::mcp
