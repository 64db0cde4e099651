/*
 * Builds the status values for each stage of a server's life and derives the names under which
 * tools are offered. Both halves of a tool name pass through the same cleaning step before they
 * are joined and cut to the limit.
 */
#include "infra/mcp/mcp_records.h"

#include "util/text.h"

namespace tarn_agent::infra::mcp {
namespace {

bool is_name_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// One "_" per character, however many bytes it takes.
std::string sanitized(std::string_view text) {
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    // decode_next moves pos past the character it reads; the loop has no other step.
    char32_t c = zor_core::text::decode_next(text, pos);
    out += is_name_char(c) ? static_cast<char>(c) : '_';
  }
  size_t first = out.find_first_not_of('_');
  // Empty text, or text made only of "_", leaves nothing; without this return, substr would throw
  // on npos.
  if (first == std::string::npos) return {};
  // "__a_b_" has first 2 and last 4, so 3 characters are kept: "a_b".
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

}  // namespace

std::string_view mcp_server_state_text(McpServerState state) {
  switch (state) {
    case McpServerState::kStopped:
      return "stopped";
    case McpServerState::kConnecting:
      return "connecting";
    case McpServerState::kReady:
      return "ready";
    case McpServerState::kError:
      return "error";
  }
  // Reached only for a value outside the enumerators.
  return "stopped";
}

McpServerStatus McpServerStatus::stopped(std::string id) {
  return McpServerStatus{.id = std::move(id), .state = McpServerState::kStopped};
}
McpServerStatus McpServerStatus::connecting(std::string id) {
  return McpServerStatus{.id = std::move(id), .state = McpServerState::kConnecting};
}
McpServerStatus McpServerStatus::ready(std::string id, const McpConnection& connection) {
  return McpServerStatus{.id = std::move(id),
                         .state = McpServerState::kReady,
                         .server_name = connection.server_name,
                         .server_version = connection.server_version,
                         .tool_count = connection.tools.size()};
}
McpServerStatus McpServerStatus::failed(std::string id, std::string error) {
  return McpServerStatus{
      .id = std::move(id), .state = McpServerState::kError, .error = std::move(error)};
}

std::string mcp_tool_route_name(std::string_view server_id, std::string_view tool_name) {
  // Server "s" with tool "x.y" gives "mcp__s__x_y", and so does tool "x y": different tools can
  // share a name here, and callers must tell them apart.
  std::string name = "mcp__" + sanitized(server_id) + "__" + sanitized(tool_name);
  if (name.size() > kToolNameLimit) name.resize(kToolNameLimit);
  return name;
}

}  // namespace tarn_agent::infra::mcp
