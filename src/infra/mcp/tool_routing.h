// What a model's call of an MCP tool gives back: the route key split into server id and tool
// name, and a tools/call result turned into one text for the model with fixed limits and fixed
// refusals for content that does not belong in a chat (binary data, oversized structured data).
// Pure functions; McpRegistry::route_tool_call drives them around the call.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agent/host_traits.h"

namespace tarn_agent::infra::mcp {

inline constexpr size_t kResultCharLimit = 32'000;

inline constexpr std::string_view kInvalidRouteOutput = "error: invalid MCP tool route";
inline constexpr std::string_view kInvalidRouteFailure = "invalid MCP tool route";
inline constexpr std::string_view kNotConnectedFailure = "MCP server is not connected";
inline constexpr std::string_view kInvalidArgumentsOutput = "error: invalid MCP tool arguments: ";
inline constexpr std::string_view kNotAnObjectOutput =
    "error: MCP tool arguments must be a JSON object";
inline constexpr std::string_view kNotAnObjectFailure = "MCP arguments were not an object";
inline constexpr std::string_view kTimedOutOutput = "error: MCP tool call timed out";
inline constexpr std::string_view kTimedOutFailure = "MCP tool call timed out";
inline constexpr std::string_view kCallFailedOutput = "error: MCP tool call failed: ";
inline constexpr std::string_view kNoContent = "(MCP tool returned no content)";
inline constexpr std::string_view kTruncated = "\n\u2026(MCP result truncated)";

// Server id and tool name, split at the first NUL; nullopt without one.
std::optional<std::pair<std::string, std::string>> split_route(std::string_view route);

// "error: MCP server '{id}' is not connected".
zor_core::agent::ToolCallResult not_connected(std::string_view server_id);

// The text of a tools/call result (its structured content, then its content items, joined by
// line feeds and cut at 32,000 characters); the failure repeats it when a part was refused or
// the server flagged the result with isError. A content item of a type MCP does not define
// makes it a failed call.
zor_core::agent::ToolCallResult mcp_call_result(const nlohmann::json& result);

}  // namespace tarn_agent::infra::mcp
