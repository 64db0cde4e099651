// The built-in tool rows and the session tool set.
//
// A built-in tool is one row of the agent's tool table (agent/tool_table.h), in the order tools
// are offered: each row has its name, its parameters schema (that of the tool's argument record
// type, from the record's field table), its capability gate, its group and whether a call needs
// the user's approval by default. From those rows, build_tool_table makes the ToolDefinition
// list one agent offers (built-in tools its tool list allows and whose gates pass, then its
// custom tools, then its MCP tools); to_tool_spec turns a definition into the ToolSpec of a chat
// request; tool_group_views groups a session's tools for the system prompt; and
// builtin_tool_catalogue lists every built-in tool for the user interface and the settings.
//
// No tool name is offered twice: an MCP tool replaces a built-in or custom tool of its name, and
// a custom tool named like an offered built-in tool (or like an earlier custom tool) is left out
// with a WARN, since a request with two functions of one name is refused by providers.
//
// Everything here is pure and builds new values on each call; nothing is cached. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "llm/types.h"
#include "tools/tool_records.h"

namespace zor_core::tools {

// The 14 switches that gate the built-in tools, in switch-index order (computed by the agent).
struct ToolCapabilities {
  bool subagents = false;
  bool work_root = false;
  bool exec = false;
  bool read_log = false;
  bool help = false;
  bool settings = false;
  bool local_settings = false;
  bool list_models = false;
  bool skills = false;
  bool web_search = false;
  bool fetch_url = false;
  bool handover = false;
  bool schedule = false;
  bool tool_history = false;

  static ToolCapabilities all_on();
};

// A row's gate: kAlways passes; every other code passes when the switch of the same name is on.
// kExec also needs work_root, kLocalSettings also needs settings.
enum class ToolGate : std::uint8_t {
  kAlways = 0,
  kSubagents = 1,
  kWorkRoot = 2,
  kExec = 3,
  kReadLog = 4,
  kHelp = 5,
  kSettings = 6,
  kLocalSettings = 7,
  kListModels = 8,
  kSkills = 9,
  kWebSearch = 10,
  kFetchUrl = 11,
  kHandover = 12,
  kSchedule = 13,
  kToolHistory = 14,
};

bool gate_passes(ToolGate gate, const ToolCapabilities& capabilities);

// The eight groups, in the order the system prompt lists them.
enum class ToolGroup : std::uint8_t {
  kCurrentTopic = 0,  // "今の話題"
  kHandover = 1,      // "要約と引き継ぎ"
  kLookBack = 2,      // "過去を引く"
  kPlan = 3,          // "計画"
  kWorkRoot = 4,      // "作業ルート内の作業"
  kExternal = 5,      // "外部情報"
  kApp = 6,           // "アプリ自身"
  kDelegation = 7,    // "委任とスキル"
};
inline constexpr int kToolGroupCount = 8;

std::string_view group_title(ToolGroup group);
// The group's guidance for the system prompt; none for kLookBack.
std::optional<std::string> group_guidance(ToolGroup group);
// The title under which custom and MCP tools are listed; it has no guidance.
inline constexpr std::string_view kAddedToolsTitle = "このセッションで追加されたツール";

struct ToolTableEntry {
  std::string_view name;
  nlohmann::json (*schema)() = nullptr;  // its argument record's root schema, description included
  ToolGate gate = ToolGate::kAlways;
  ToolGroup group = ToolGroup::kCurrentTopic;
  bool needs_approval = false;
};

// What a definition runs.
struct BuiltInKind {
  const ToolTableEntry* entry = nullptr;  // a row of the tool table
  bool operator==(const BuiltInKind&) const = default;
};
struct CustomKind {
  std::string path;
  std::vector<std::string> args;  // given before the model's arguments
  std::map<std::string, std::string> env;
  std::optional<std::string> cwd;
  bool pass_args = false;
  bool operator==(const CustomKind&) const = default;
};
struct McpKind {
  std::string route;
  bool operator==(const McpKind&) const = default;
};
using ToolKind = std::variant<BuiltInKind, CustomKind, McpKind>;

// One tool offered in a session. A built-in tool's description and parameters are not stored:
// to_tool_spec produces them from its schema operation.
struct ToolDefinition {
  std::string name;
  std::string description;    // custom and MCP tools
  nlohmann::json parameters;  // custom and MCP tools
  ToolKind kind;
  bool skip_approval = false;      // true: a call runs without asking the user
  std::optional<ToolGroup> group;  // built-in tools only

  bool is_builtin() const { return std::holds_alternative<BuiltInKind>(kind); }
};

// The definitions of one agent: the built-in rows in table order, then custom tools in tool-list
// order, then MCP tools in entry order. Does not fail; the rows must outlive the definitions.
std::vector<ToolDefinition> build_tool_table(std::span<const ToolTableEntry> builtins,
                                             const ToolCapabilities& capabilities,
                                             const std::vector<ToolDef>& tool_list,
                                             bool all_builtins,
                                             const std::vector<McpToolEntry>& mcp_tools);

// The definition of one MCP tool: its name, description and a copy of its input schema, kind
// Mcp with its route, its approval flag, no group.
ToolDefinition make_tool_spec(const McpToolEntry& entry);

// The ToolSpec a chat request carries: for a built-in tool its schema with the top-level
// "description" taken out as the description; for the others copies of what is stored.
llm::ToolSpec to_tool_spec(const ToolDefinition& definition);

// Takes the top-level "description" out of a schema; the text when it was a string, else empty.
// A value that is no object, or has no "description", is left unchanged.
std::string schema_description(nlohmann::json& schema);

// One group of a session's tools as the system prompt shows it.
struct ToolGroupView {
  std::string title;
  std::vector<std::string> tools;
  std::optional<std::string> guidance;
  bool operator==(const ToolGroupView&) const = default;
};

// Groups 0-7 that have tools, in group order, then the custom and MCP tools under
// kAddedToolsTitle when there are any; names in definition order. The app group's guidance
// leaves out its line on the help tool when that tool is not among the definitions.
std::vector<ToolGroupView> tool_group_views(const std::vector<ToolDefinition>& definitions);

struct BuiltinToolInfo {
  std::string name;
  std::string description;
  bool default_skip_approval = false;
  bool operator==(const BuiltinToolInfo&) const = default;
};

// Every row in table order, with its description and default approval.
std::vector<BuiltinToolInfo> builtin_tool_catalogue(std::span<const ToolTableEntry> builtins);

}  // namespace zor_core::tools
