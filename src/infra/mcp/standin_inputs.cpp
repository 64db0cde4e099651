/*
 * Prepares what an MCP server's child process starts with and the names its tools go by.
 * build_runtime_env gathers program folders, runtime_first_path joins them in front of the
 * inherited PATH, and mcp_child_env lays an allow-list of this process's variables and the
 * server's own settings over that. validate_mcp_config is a separate step: mcp_child_env repeats
 * none of its checks, so it has to run first. The state and route-name helpers only turn values
 * into text and share no state with the rest.
 */
#include "infra/mcp/standin_inputs.h"

#include <cstdlib>
#include <system_error>

#include "infra/data_dir.h"
#include "util/text.h"

namespace tarn_agent::infra::runtime_workspace {

// A blank configured path counts as not configured and falls through, while a managed entry is
// returned as it stands. Getting the name itself back means neither map had an answer.
// build_runtime_env leaves `managed` empty, so for its result only the configured path can win.
std::string resolve_program(const RuntimeEnv& env, std::string_view name) {
  std::string key(name);
  if (auto it = env.runtime_paths.find(key);
      it != env.runtime_paths.end() && !zor_core::text::is_blank(it->second)) {
    return it->second;
  }
  if (auto it = env.managed.find(key); it != env.managed.end()) return it->second;
  return key;
}

std::vector<std::filesystem::path> runtime_path_dirs() {
  // The order here becomes the search order in the child's PATH, so a program present in two of
  // these folders is taken from the earlier one.
  std::filesystem::path root = app_data_dir() / "runtime";
  return {root / "pnpm", root / "uv" / "bin", root / "cargo" / "bin", root / "scoop" / "shims",
          root / "py" / ".venv" / "bin"};
}

void ensure_runtime_workspace() {
  std::filesystem::path root = app_data_dir() / "runtime";
  for (const char* dir :
       {"scoop/shims", "pnpm", "uv/tools", "uv/bin", "uv/python", "cargo/bin", "py"}) {
    // A folder that cannot be made is skipped and the others are still tried; callers get no sign
    // of it. Folders that already exist are no error, so repeated calls are harmless.
    std::error_code ignored;
    std::filesystem::create_directories(root / dir, ignored);
  }
}

RuntimeEnv build_runtime_env(const std::map<std::string, std::string>& runtime_paths) {
  RuntimeEnv env;
  env.runtime_paths = runtime_paths;
  auto add = [&env](const std::filesystem::path& dir) {
    // Normalising first lets "/a/./b" and "/a/b" count as one folder. It works on the text alone,
    // so two paths that meet through a symlink both stay. A repeated folder keeps its first place.
    std::filesystem::path normal = dir.lexically_normal();
    for (const auto& known : env.path_dirs) {
      if (known == normal) return;
    }
    env.path_dirs.push_back(normal);
  };
  // Workspace folders go in before the configured programs' folders and therefore rank ahead of
  // them in PATH.
  for (const auto& dir : runtime_path_dirs()) add(dir);
  for (const auto& [name, path] : runtime_paths) {
    // "/opt/node/bin/node" adds "/opt/node/bin"; a bare "node" has no parent and adds nothing.
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) add(parent);
  }
  return env;
}

}  // namespace tarn_agent::infra::runtime_workspace

namespace tarn_agent::infra::mcp {
namespace {

// Plain ASCII ranges, so the answer does not change with the locale and bytes of multi-byte
// characters are refused.
bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// An unset variable and one that is not valid UTF-8 both give nullopt; a variable set to nothing
// gives an empty string. mcp_child_env relies on that difference.
std::optional<std::string> app_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || !zor_core::text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// The variables a child inherits by name; others reach it only through the server's env settings.
// PATH is absent because runtime_first_path builds it. Lookups are case-sensitive on POSIX, hence
// both spellings of SystemRoot.
constexpr const char* kAllowList[] = {"SystemRoot",
                                      "SYSTEMROOT",
                                      "TEMP",
                                      "TMP",
                                      "COMSPEC",
                                      "APPDATA",
                                      "LOCALAPPDATA",
                                      "HOMEDRIVE",
                                      "HOMEPATH",
                                      "USERPROFILE",
                                      "HOME",
                                      "USER",
                                      "LOGNAME",
                                      "LANG",
                                      "LC_ALL",
                                      "TMPDIR",
                                      "XDG_RUNTIME_DIR",
                                      "XDG_CONFIG_HOME",
                                      "XDG_DATA_HOME",
                                      "XDG_CACHE_HOME"};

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
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new state is not handled.
  return "stopped";
}

nlohmann::ordered_json mcp_server_status_json(const McpServerStatus& status) {
  auto optional = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  // ordered_json keeps insertion order, so the order of these assignments is the key order in the
  // output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = status.id;
  out["state"] = mcp_server_state_text(status.state);
  out["server_name"] = optional(status.server_name);
  out["server_version"] = optional(status.server_version);
  out["tool_count"] = status.tool_count;
  out["error"] = optional(status.error);
  return out;
}

// Returns the text of the first problem found, or nullopt when the config passes. The ID is
// checked first and is quoted in its own message; later messages quote the display name instead.
std::optional<std::string> validate_mcp_config(const settings::McpServerConfig& config) {
  if (zor_core::text::is_blank(config.id)) return "MCP server ID is empty";
  for (char c : config.id) {
    if (!is_id_char(c)) {
      return "MCP server ID '" + config.id + "' may only contain letters, numbers, '_' and '-'";
    }
  }
  if (zor_core::text::is_blank(config.command)) {
    return "MCP server '" + config.name + "' has no command";
  }
  // Arguments and environment entries reach a program as C strings, which end at the first NUL, so
  // the rest of such a value would be lost.
  bool nul = has_nul(config.command) || has_nul(config.cwd);
  for (const auto& arg : config.args) nul = nul || has_nul(arg);
  if (nul) return "MCP server '" + config.name + "' contains a NUL byte";
  for (const auto& [name, value] : config.env) {
    if (has_nul(name) || has_nul(value)) {
      return "MCP server '" + config.name + "' env contains a NUL byte";
    }
  }
  for (const auto& key : config.secret_env) {
    if (has_nul(key) || zor_core::text::is_blank(key)) {
      return "MCP server '" + config.name + "' secret_env contains an invalid key";
    }
  }
  return std::nullopt;
}

std::optional<std::string> runtime_first_path(const runtime_workspace::RuntimeEnv& env) {
  if (env.path_dirs.empty()) return std::nullopt;
  std::string joined;
  for (const auto& dir : env.path_dirs) {
    std::string text = dir.string();
    // PATH has no way to escape ':', so one such folder would be read as two. The whole result is
    // given up, and mcp_child_env then sets no PATH of its own.
    if (text.find(':') != std::string::npos) return std::nullopt;
    if (!joined.empty()) joined += ':';
    joined += text;
  }
  // With folders /d/pnpm and /d/uv/bin and PATH=/usr/bin the result is
  // "/d/pnpm:/d/uv/bin:/usr/bin", so workspace programs win over the system's.
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    joined += ':';
    joined += path;
  }
  return joined;
}

std::vector<std::string> mcp_child_env(const settings::McpServerConfig& config,
                                       const runtime_workspace::RuntimeEnv& env,
                                       const std::optional<std::string>& /*project_id*/) {
  // Later layers overwrite earlier ones: PATH, then the allow-list, then config.env. The map also
  // guarantees one entry for each name, in sorted order.
  std::map<std::string, std::string> vars;
  if (auto path = runtime_first_path(env)) vars["PATH"] = *path;
  for (const char* name : kAllowList) {
    if (auto value = app_variable(name)) vars[name] = *value;
  }
  for (const auto& [name, value] : config.env) {
    // An empty setting does not clear a variable; the value from an earlier layer stays.
    if (value.empty()) continue;
    // "$NAME" is replaced only as a whole value: "$FOO" looks up FOO, while "a$FOO" is passed on
    // literally. When FOO is unset or empty the setting is dropped and an earlier layer's value
    // stays.
    if (value.front() == '$') {
      auto found = app_variable(value.substr(1));
      if (found && !found->empty()) vars[name] = *found;
      continue;
    }
    vars[name] = value;
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

std::string mcp_tool_route_name(std::string_view server_id, std::string_view tool_name) {
  auto sanitise = [](std::string_view text) {
    std::string out;
    // Works by code point, so a multi-byte character becomes one '_': tool "résumé list" on server
    // "docs" gives "mcp__docs__r_sum__list". Different names can end up the same, as "a.b" and "a
    // b" do.
    for (char32_t c : zor_core::text::to_u32(text)) {
      bool keep = c < 0x80 && is_id_char(static_cast<char>(c));
      out += keep ? static_cast<char>(c) : '_';
    }
    // Outer underscores are trimmed, so "_x_" becomes "x", and a name with nothing else left
    // becomes empty.
    size_t first = out.find_first_not_of('_');
    if (first == std::string::npos) return std::string();
    return out.substr(first, out.find_last_not_of('_') - first + 1);
  };
  std::string name = "mcp__" + sanitise(server_id) + "__" + sanitise(tool_name);
  // The name is pure ASCII by now, so cutting at 64 bytes cannot split a character.
  if (name.size() > 64) name.resize(64);
  return name;
}

}  // namespace tarn_agent::infra::mcp
