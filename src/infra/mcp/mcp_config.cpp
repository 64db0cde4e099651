/*
 * Checks one server configuration and yields success or the text of the first check it fails. The
 * checks return one by one, so a bad ID hides a bad command or key after it. Messages about the ID
 * quote the ID itself; the later ones quote config.name.
 */
#include "infra/mcp/mcp_config.h"

#include <algorithm>
#include <string_view>

#include "util/text.h"

namespace tarn_agent::infra::mcp {
namespace {

namespace text = zor_core::text;

constexpr std::string_view kIdEmpty = "MCP server ID is empty";

std::string id_chars_text(const std::string& id) {
  return "MCP server ID '" + id + "' may only contain letters, numbers, '_' and '-'";
}
std::string no_command_text(const std::string& name) {
  return "MCP server '" + name + "' has no command";
}
std::string nul_text(const std::string& name) {
  return "MCP server '" + name + "' contains a NUL byte";
}
std::string env_nul_text(const std::string& name) {
  return "MCP server '" + name + "' env contains a NUL byte";
}
std::string secret_key_text(const std::string& name) {
  return "MCP server '" + name + "' secret_env contains an invalid key";
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

zor_core::Result<void, std::string> validate_mcp_config(const McpServerConfig& config) {
  if (text::is_blank(config.id)) return std::string(kIdEmpty);
  // Must follow the blank check: all_of is true for an empty string. An ID such as " ab" is not
  // blank but fails here, because a space is no ID character.
  if (!std::all_of(config.id.begin(), config.id.end(), is_id_char)) {
    return id_chars_text(config.id);
  }
  if (text::is_blank(config.command)) return no_command_text(config.name);
  // A std::string can hold a NUL in its middle, but a process receives C strings, which end at the
  // first NUL, so the rest would be lost.
  if (has_nul(config.command)) return nul_text(config.name);
  if (std::any_of(config.args.begin(), config.args.end(), has_nul)) return nul_text(config.name);
  if (has_nul(config.cwd)) return nul_text(config.name);
  for (const auto& [name, value] : config.env) {
    if (has_nul(name) || has_nul(value)) return env_nul_text(config.name);
  }
  for (const std::string& key : config.secret_env) {
    if (has_nul(key) || text::is_blank(key)) return secret_key_text(config.name);
  }
  return {};
}

}  // namespace tarn_agent::infra::mcp
