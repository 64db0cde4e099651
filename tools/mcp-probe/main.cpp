// mcp-probe: connects a fresh MCP registry with one server and prints what the application
// would see: the status list as JSON, the tool names offered to the model and, when a tool is
// named, what a call of it gives the model. A developer program, not installed.
//
//   mcp-probe [--data DIR] CONFIG_JSON [TOOL ARGS_JSON]
//
// DIR stands in for LOCALAPPDATA (the runtime workspace is created under it); CONFIG_JSON is one
// server's settings record; TOOL is the tool's name on the server. Exit 0 when the server is
// ready and the call (if any) did not fail, 1 otherwise, 2 on a usage error.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "infra/data_paths.h"
#include "infra/mcp/registry.h"
#include "infra/runtime_workspace/runtime_workspace.h"
#include "infra/secrets/libsecret_credential_store.h"
#include "util/json/text_reader.h"

namespace {

namespace mcp = tarn_agent::infra::mcp;
using nlohmann::json;
using tarn_agent::infra::mcp::McpServerConfig;

constexpr const char* kUsage = "usage: mcp-probe [--data DIR] CONFIG_JSON [TOOL ARGS_JSON]\n";

constexpr const char* kHelp =
    "Connects one MCP server as the application would and prints its status, its tools and,\n"
    "when a tool is named, what calling it gives the model.\n"
    "\n"
    "  CONFIG_JSON  one server's settings record (id, name, command, args, env, ...)\n"
    "  TOOL         the tool's name on the server, to call it once\n"
    "  ARGS_JSON    the arguments of that call\n"
    "  --data DIR   use DIR as LOCALAPPDATA (the runtime workspace is made under it)\n"
    "  --help       print this text\n"
    "\n"
    "Exit codes: 0 ready and the call did not fail, 1 otherwise, 2 usage error.\n";

int usage(const std::string& why) {
  std::cerr << kUsage;
  if (!why.empty()) std::cerr << "mcp-probe: " << why << "\n";
  return 2;
}

// A status as the command replies write it: six keys in order, absent values null.
nlohmann::ordered_json status_json(const mcp::McpServerStatus& status) {
  auto optional = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  return {{"id", status.id},
          {"state", mcp::mcp_server_state_text(status.state)},
          {"server_name", optional(status.server_name)},
          {"server_version", optional(status.server_version)},
          {"tool_count", status.tool_count},
          {"error", optional(status.error)}};
}

// The keyed form of the settings record: every key optional, wrong types refused.
bool read_config(const json& value, McpServerConfig& config, std::string& error) {
  if (!value.is_object()) {
    error = "CONFIG_JSON is not an object";
    return false;
  }
  try {
    config.id = value.value("id", "");
    config.name = value.value("name", "");
    config.enabled = value.value("enabled", false);
    config.command = value.value("command", "");
    config.args = value.value("args", std::vector<std::string>{});
    config.cwd = value.value("cwd", "");
    config.skip_approval_all = value.value("skip_approval_all", false);
    config.env = value.value("env", std::map<std::string, std::string>{});
    config.secret_env = value.value("secret_env", std::vector<std::string>{});
  } catch (const json::exception& e) {
    error = std::string("CONFIG_JSON: ") + e.what();
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  namespace workspace = tarn_agent::infra::runtime_workspace;
  using tarn_agent::infra::DataPaths;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    std::cout << kUsage << "\n" << kHelp;
    return 0;
  }
  std::error_code no_cwd;
  DataPaths paths = DataPaths::from_environment(std::filesystem::current_path(no_cwd));
  if (!args.empty() && args[0] == "--data") {
    if (args.size() < 2) return usage("--data needs a folder");
    paths = DataPaths::in(std::filesystem::path(args[1]) / tarn_agent::infra::kAppIdentifier);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 1 && args.size() != 3) return usage("");
  auto parsed = zor_core::json::parse_value(args[0]);
  if (!parsed.has_value()) return usage("CONFIG_JSON: " + parsed.error().display());
  McpServerConfig config;
  std::string error;
  if (!read_config(*parsed, config, error)) return usage(error);

  const workspace::RuntimeWorkspace runtime(paths.runtime_root());
  runtime.ensure();
  auto env = workspace::build_runtime_env(runtime, std::map<std::string, std::string>{});
  mcp::McpRegistry registry(
      std::make_shared<tarn_agent::infra::secrets::LibsecretCredentialStore>());
  mcp::connect_mcp_servers(registry, {config}, env, std::nullopt);

  auto list = mcp::mcp_status_list({config}, registry);
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& status : list) out.push_back(status_json(status));
  std::cout << out.dump() << "\n";
  for (const auto& entry : mcp::mcp_tool_entries(registry)) std::cout << entry.name << "\n";
  bool ok = list.size() == 1 && list[0].state == mcp::McpServerState::kReady;

  if (args.size() == 3) {
    std::string route = config.id;
    route += '\0';
    route += args[1];
    auto result = registry.route_tool_call(route, args[2], {});
    std::cout << result.output << "\n";
    if (result.failure) {
      std::cerr << "failure: " << *result.failure << "\n";
      ok = false;
    }
  }
  return ok ? 0 : 1;
}
