// The tool records the agent is given: the settings' tool-list entry (ToolDef), the pre-use hook
// (PreUseHook) and one MCP tool of a connected server (McpToolEntry). Plain values; their JSON
// form belongs to the settings codec and the MCP registry.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zor_core::tools {

// One entry of the settings' tool list: without `path` a permission for the built-in tool of
// that name, with `path` a custom tool that runs a program. Fields in declaration order.
struct ToolDef {
  std::string name;
  std::string description;
  bool skip_approval = false;
  std::optional<std::string> path;  // the program of a custom tool
  std::vector<std::string> args;    // fixed program arguments
  bool pass_args = false;           // also pass the model's "args" to the program
  std::map<std::string, std::string> env;
  std::optional<std::string> cwd;
  friend bool operator==(const ToolDef&, const ToolDef&) = default;
};

// One entry of the settings' pre-use hook list: a pattern tested on each tool call before it
// runs, and what a match does ("deny" blocks the call).
struct PreUseHook {
  std::string regex;
  std::string application;
  friend bool operator==(const PreUseHook&, const PreUseHook&) = default;
};

// One MCP tool as a chat turn offers it to the agent.
struct McpToolEntry {
  std::string route;  // server id, U+0000, the tool's name on the server
  std::string name;   // the name the model sees, unique among the entries
  std::string description;
  nlohmann::json input_schema;
  bool skip_approval = false;  // the server's skip_approval_all
  friend bool operator==(const McpToolEntry&, const McpToolEntry&) = default;
};

}  // namespace zor_core::tools
