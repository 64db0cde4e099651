// The MCP server record the checks and the start read. It belongs to the settings record;
// until that lands this is the smallest stand-in with its fields.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tarn_agent::infra::mcp {

struct McpServerConfig {
  std::string id;
  std::string name;
  bool enabled = true;
  std::string command;
  std::vector<std::string> args{};
  std::string cwd{};  // empty: none
  bool skip_approval_all = false;
  std::map<std::string, std::string> env{};
  std::vector<std::string> secret_env{};
};

}  // namespace tarn_agent::infra::mcp
